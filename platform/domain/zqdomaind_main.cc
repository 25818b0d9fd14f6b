// zqdomaind DIR: the domain process of the simulated peer domain in DIR (foreground).
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/server_main.h"

constexpr const char* kUsage =
    "usage: zqdomaind [DIR] | --help | --version\n"
    "The simulated domain's process: it serves the domain in DIR (default $ZQ_DOMAIN) and\n"
    "supervises every node's resource managers. zqdomain start runs it; its log is\n"
    "DIR/zqdomaind.log, each program's output DIR/nodes/K/log/PROGRAM.out.\n";

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "zqdomaind", kUsage)) return 0;
  std::string dir = argc > 1 ? argv[1] : zq::env::domainFolder();
  if (dir.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  zq::domain::DomainConfig config;
  std::string error;
  if (!config.load(dir, &error)) {
    std::fprintf(stderr, "zqdomaind: %s\n", error.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Hundreds of workers come and go with a burst of requests: a few shared heaps keep what they
  // leave behind from staying resident, heap by heap.
  ::mallopt(M_ARENA_MAX, 4);
  zq::domain::DomainServer server(config);
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zqdomaind: %s\n", error.c_str());
    return 1;
  }
  zq::domain::serveUntilStopped(server, config.pidPath());
  return 0;
}
