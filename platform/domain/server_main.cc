#include "platform/domain/server_main.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace zq::domain {

namespace {
DomainServer* gpServer = nullptr;

void onSignal(int) {
  if (gpServer) gpServer->stop();
}
}  // namespace

void serveUntilStopped(DomainServer& server, const std::string& pidPath, const std::function<void()>& started) {
  {
    std::ofstream pid(pidPath);
    pid << ::getpid() << "\n";
  }
  gpServer = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  if (started) started();
  server.run();
  gpServer = nullptr;
  ::unlink(pidPath.c_str());
}

}  // namespace zq::domain
