// The "host" verbs of zqdomain: a host's configuration for running one node per host (write it,
// with the cluster key and the Corosync configuration), and starting, stopping and asking the
// host's node process.
//
//   zqdomain host init --cluster NAME --node K --host K,NAME,ADDRESS[,PORT] ... [--rm PROGRAM] ...
//                      [--root R] [--key FILE] [--deck FILE | --no-deck] [--force]
//   zqdomain host start [--root R] [--wait [SECONDS]] | stop [--root R] [SECONDS] | status [--root R]
//
// Threads: the tool's main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/domain/domain_config.h"

namespace zq::domain {

// What the verbs share with the domain tool's others.
struct HostTools {
  // Starts a daemon (program beside the tool, one argument) in the background; its log, and the
  // folder whose socket shows it is up. 0 or the tool's exit code.
  std::function<int(const std::string& program, const std::string& arg, const std::string& dir, const std::string& log,
                    const std::string& what)>
      launch;
  std::function<int(const std::string& dir, int seconds)> waitReady;
  // Whether a process listens on the folder's socket.
  std::function<bool(const std::string& dir)> reachable;
  std::function<int(const std::string& dir, const std::vector<std::string>& words)> stop;
  // One control request ("status"); its text printed.
  std::function<int(const std::string& dir, const std::string& verb)> control;
  // The logic deck the build made ("" when none).
  std::function<std::string()> buildDeck;
  std::function<bool(const DomainConfig& c, const std::string& deck, std::string* error)> installDeck;
};

// args: the words after "host". Exit code: 0 done, 1 failed, 2 bad usage.
int hostCommand(const std::vector<std::string>& args, const HostTools& tools);

// Writes count random bytes to a new file readable by its owner only; false with *error (an
// existing file is left alone and refused).
bool writeNewKey(const std::string& path, size_t count, std::string* error);

}  // namespace zq::domain
