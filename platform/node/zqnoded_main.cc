// zqnoded [--corosync] [ROOT]: the node process of one host of a cluster (foreground). It serves the node's
// programs on the socket under ROOT (default $ZQ_ROOT), supervises the node's resource managers
// and links to the other hosts' node processes; "zqdomain host start" runs it.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/host_config.h"
#include "platform/domain/node_cage.h"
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

volatile sig_atomic_t gStopAsked = 0;
volatile pid_t gNodeChild = 0;
void passOn(int sig) {
  gStopAsked = 1;
  if (gNodeChild > 0) ::kill(gNodeChild, sig);
}

// The node process runs in a child of this one, which starts it again when it dies of a signal (a
// crash, a kill -9): what it left running is ended first, as the loss of its node would end it,
// and a restart within a minute of the last one waits twice as long as that one did (1 s up to
// 30 s). When the child exits (stopped, or refusing to start) this process ends with its status;
// SIGTERM and SIGINT are passed on to it. Returns true in this process with *rc set, false in the
// child, which goes on as the node process. Called before any thread starts.
bool superviseNode(int* rc) {
  struct sigaction sa {};
  sa.sa_handler = passOn;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::chrono::seconds wait(1);
  for (;;) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::fprintf(stderr, "zqnoded: cannot start the node process: %s\n", std::strerror(errno));
      *rc = 1;
      return true;
    }
    if (pid == 0) {
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      return false;
    }
    gNodeChild = pid;
    if (gStopAsked) ::kill(pid, SIGTERM);  // asked before the child was known
    const auto started = zq::env::realMonoNow();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gNodeChild = 0;
    if (!WIFSIGNALED(status) || gStopAsked) {
      *rc = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
      return true;
    }
    const bool caged = zq::domain::NodeCage::endLeftOf(pid);
    if (zq::env::realMonoNow() - started > std::chrono::minutes(1)) wait = std::chrono::seconds(1);
    std::fprintf(stderr, "zqnoded: the node process (pid %d) died of signal %d%s; it starts again in %d s\n",
                 static_cast<int>(pid), WTERMSIG(status), caged ? ", what it left running was ended" : "",
                 static_cast<int>(wait.count()));
    std::fflush(stderr);
    const auto until = zq::env::realMonoNow() + wait;
    while (!gStopAsked && zq::env::realMonoNow() < until) zq::env::realSleepFor(std::chrono::milliseconds(50));
    if (gStopAsked) {
      *rc = 0;
      return true;
    }
    wait = std::min<std::chrono::seconds>(wait * 2, std::chrono::seconds(30));
  }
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
    "zqdomain host start runs it; its log is ROOT/var/zq/node/zqnoded.log. The node process runs in a\n"
    "child that is started again when it dies of a signal (what it left running ended first).\n";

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
  int rc = 0;
  if (superviseNode(&rc)) return rc;
  ::signal(SIGPIPE, SIG_IGN);
  ::mallopt(M_ARENA_MAX, 4);
  zq::domain::DomainConfig view = viewOf(config);
  std::error_code ec;
  std::filesystem::create_directories(view.dir, ec);
  std::filesystem::permissions(view.dir, std::filesystem::perms::owner_all, ec);
  zq::domain::DomainServer server(view);
  server.setLogName("zqnoded");
  server.onNodeReset([&server](uint32_t) {
    for (const std::string& alias : zq::node::dropAddressAliases()) server.log("reset: address alias " + alias);
  });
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
