// zqnoded [--corosync] [ROOT]: the node process of one host of a cluster (foreground). It serves the node's
// programs on the socket under ROOT (default $ZQ_ROOT), supervises the node's resource managers
// and links to the other hosts' node processes; "zqdomain host start" runs it.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/host_config.h"
#include "platform/domain/server_main.h"
#include "platform/node/host_interface.h"
#include "platform/node/node_peers.h"
#ifdef ZQ_HAVE_COROSYNC
#include "platform/node/corosync_services.h"
#endif

namespace {
int failed(const std::string& why) {
  std::fprintf(stderr, "zqnoded: %s\n", why.c_str());
  return 1;
}

// The node's view of the cluster, with its own interface as the host has it.
zq::domain::DomainConfig viewOf(const zq::domain::HostConfig& config) {
  zq::domain::DomainConfig view = config.domainView();
  zq::node::HostInterface iface;
  zq::domain::NodeConfig* self = view.node(config.node);
  if (zq::node::hostInterface(config.host(config.node)->address, &iface)) {
    std::string error;
    // A name the NRV.NetworkInterface cannot show (too long) keeps the default.
    (void)zq::domain::setNodeValue(*self, "iface=" + iface.name, &error);
    (void)zq::domain::setNodeValue(*self, "netmask=" + iface.netmask, &error);
  }
  return view;
}

#ifdef ZQ_HAVE_COROSYNC
using Corosync = zq::node::CorosyncServices;
std::unique_ptr<Corosync> startCorosync(zq::domain::DomainServer& server, const zq::domain::HostConfig& config,
                                        std::string* error) {
  return Corosync::start(server, config, error);
}
#else
// Built without the Corosync client libraries: a host that asks for Corosync is refused.
struct Corosync {
  void linkChanged(uint32_t, bool) {}
  void onLeft(std::function<void(uint32_t)>) {}
  void stop() {}
};
std::unique_ptr<Corosync> startCorosync(zq::domain::DomainServer&, const zq::domain::HostConfig&, std::string* error) {
  *error = "built without Corosync";
  return nullptr;
}
#endif
}  // namespace

constexpr const char* kUsage =
    "usage: zqnoded [--corosync] [ROOT] | --help | --version\n"
    "The node process of one host: serves the node whose configuration is ROOT/etc/zq/host.conf\n"
    "(ROOT default $ZQ_ROOT), supervises its resource managers and links to the other hosts.\n"
    "With --corosync (or \"corosync\" in host.conf) group services, quorum and node state come from\n"
    "the host's Corosync.\n"
    "zqdomain host start runs it; its log is ROOT/var/zq/node/zqnoded.log.\n";

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "zqnoded", kUsage)) return 0;
  bool corosync = argc > 1 && std::string(argv[1]) == "--corosync";
  const int rootArg = corosync ? 2 : 1;
  if (argc > rootArg + 1) return failed(std::string("unexpected \"") + argv[rootArg + 1] + "\"\n" + kUsage);
  const std::string root =
      std::filesystem::absolute(argc > rootArg ? argv[rootArg] : zq::env::installRoot()).lexically_normal().string();
  zq::domain::HostConfig config;
  std::string error;
  if (!config.load(root, &error)) return failed(error);
  corosync = corosync || config.corosync;
  zq::node::ClusterKey key;
  if (!zq::node::loadClusterKey(config.key(), config.clusterName, &key, &error)) return failed(error);
  ::signal(SIGPIPE, SIG_IGN);
  ::mallopt(M_ARENA_MAX, 4);
  zq::domain::DomainConfig view = viewOf(config);
  std::error_code ec;
  std::filesystem::create_directories(view.dir, ec);
  std::filesystem::permissions(view.dir, std::filesystem::perms::owner_all, ec);
  zq::domain::DomainServer server(view);
  server.setLogName("zqnoded");
  std::unique_ptr<Corosync> cluster;
  if (corosync && !(cluster = startCorosync(server, config, &error))) return failed("Corosync: " + error);
  // Without Corosync a node is up while its link is.
  zq::node::NodePeers peers(server, config, key, [&server, &cluster](uint32_t node, bool up) {
    if (cluster) {
      cluster->linkChanged(node, up);
    } else {
      server.setNodeUp(node, up);
    }
  });
  server.setRemoteNodes(&peers);
  if (cluster) cluster->onLeft([&peers](uint32_t node) { peers.drop(node, "its host left Corosync's membership"); });
  if (!server.listen(&error) || !peers.listen(&error)) return failed(error);
  zq::domain::serveUntilStopped(server, view.pidPath(), [&peers] { peers.start(); });
  peers.stop();
  if (cluster) cluster->stop();
  return 0;
}
