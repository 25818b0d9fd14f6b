// recoveryd: the automation manager daemon.
#include "daemon/start/daemon_start.h"
#include "platform/cu/env.h"
#include "platform/cu/program_info.h"

namespace {
constexpr const char* kUsage =
    "usage: recoveryd [--help | --version]\n"
    "The automation manager (resource manager NRV.Tavelun). It takes no arguments: the node's\n"
    "supervisor starts it and restarts it when it ends.\n";
constexpr const char* kFiles =
    "Files under the root: /usr/sbin/qopl/bin/DROMA_LOGIC.DVS (the logic deck it runs),\n"
    "/var/zq/<cluster>/registry (its configuration), /var/zq/log/error_log (read this first),\n"
    "/var/zq/<cluster>/log/mc/NRV.Tavelun/trace (its trace).\n";
}  // namespace

int main(int argc, char** argv) {
  // An answered option ends the program with status 0 here, before the logs are announced or the
  // daemon is started.
  if (zq::cu::answerInfoOption(argc, argv, "recoveryd", kUsage, zq::cu::kNodeEnvironment, kFiles)) return 0;
  zq::cu::announceLogs("recoveryd", "/var/zq/<cluster>/log/mc/NRV.Tavelun/trace");
  // What startRecoveryd returns is handed on as the exit status, so the supervisor that restarts
  // the daemon can see how it ended.
  zq::env::exit(startRecoveryd());
}
