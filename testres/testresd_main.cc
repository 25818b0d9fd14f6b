// testresd: the test resource manager NRV.Fennix.
#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "testres/fennix_daemon.h"

namespace {
constexpr const char* kUsage =
    "usage: testresd [--help | --version]\n"
    "The resource manager of test resources (NRV.Test): simulated resources whose state follows\n"
    "the commands and ForceOpState. It takes no arguments: the node's supervisor starts it.\n";
constexpr const char* kFiles =
    "Files under the root: /var/zq/<cluster>/registry (its resources), /var/zq/log/error_log\n"
    "(read this first).\n";
}  // namespace

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "testresd", kUsage, zq::cu::kNodeEnvironment, kFiles)) return 0;
  zq::cu::announceLogs("testresd", "/var/zq/log");
  int rc = fennixMain();
  // Framework threads may still hold the class's objects: end without running destructors.
  zq::env::exit(rc);
}
