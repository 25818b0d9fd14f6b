// zqnoded [ROOT]: the node process of one host of a cluster (foreground). It serves the node's
// programs on the socket under ROOT (default $ZQ_ROOT), supervises the node's resource managers
// and links to the other hosts' node processes; "zqdomain host start" runs it.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/host_config.h"
#include "platform/domain/server_main.h"
#include "platform/node/host_interface.h"
#include "platform/node/node_peers.h"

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
}  // namespace

constexpr const char* kUsage =
    "usage: zqnoded [ROOT] | --help | --version\n"
    "The node process of one host: serves the node whose configuration is ROOT/etc/zq/host.conf\n"
    "(ROOT default $ZQ_ROOT), supervises its resource managers and links to the other hosts.\n"
    "zqdomain host start runs it; its log is ROOT/var/zq/node/zqnoded.log.\n";

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "zqnoded", kUsage)) return 0;
  const std::string root = std::filesystem::absolute(argc > 1 ? argv[1] : zq::env::installRoot()).lexically_normal().string();
  zq::domain::HostConfig config;
  std::string error;
  if (!config.load(root, &error)) return failed(error);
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
  // Until the cluster's membership service feeds it, a node is up while its link is.
  zq::node::NodePeers peers(server, config, key, [&server](uint32_t node, bool up) { server.setNodeUp(node, up); });
  server.setRemoteNodes(&peers);
  if (!server.listen(&error) || !peers.listen(&error)) return failed(error);
  zq::domain::serveUntilStopped(server, view.pidPath(), [&peers] { peers.start(); });
  peers.stop();
  return 0;
}
