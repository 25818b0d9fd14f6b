// The part the domain process and the node process share in their main: the pid file, the
// signals that stop the server, and running it.
//
// Threads: the main thread; one server at a time.
#pragma once

#include <functional>
#include <string>

#include "platform/domain/domain_server.h"

namespace zq::domain {

// Writes the pid file, makes SIGTERM and SIGINT stop the server, runs it (after started(), when
// given) until it stops, then removes the pid file. A shutdown that has not ended 10 s after the
// first stop request ends the process (exit code 1) with its socket and pid file removed.
void serveUntilStopped(DomainServer& server, const std::string& pidPath, const std::function<void()>& started = {});

}  // namespace zq::domain
