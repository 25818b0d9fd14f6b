#include "platform/domain/server_main.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/cu/env.h"

namespace zq::domain {

namespace {
DomainServer* gpServer = nullptr;

void onSignal(int) {
  if (gpServer) gpServer->stop();
}

// Ends the process when its shutdown has not ended kShutdownLimitMs after the first stop request
// (a signal or the domain tool's stop): a worker stuck in a system call or a long evaluation,
// perhaps holding the server's lock, must not keep the process, its socket and its pid file
// alive. The resource managers' own stop (the supervisor gives them 5 s, then ends them) fits in.
// Real time, whatever clock the domain runs on.
class ShutdownGuard {
 public:
  static constexpr int kShutdownLimitMs = 10000;

  ShutdownGuard(DomainServer& server, std::string socketPath, std::string pidPath)
      : iv_server(server), iv_socketPath(std::move(socketPath)), iv_pidPath(std::move(pidPath)) {
    if (::pipe2(iv_pipe, O_CLOEXEC) != 0) return;
    iv_thread = std::thread([this] { watch(); });
  }
  ~ShutdownGuard() {
    if (iv_pipe[1] >= 0) (void)!::write(iv_pipe[1], "d", 1);
    if (iv_thread.joinable()) iv_thread.join();
    for (int fd : iv_pipe) {
      if (fd >= 0) ::close(fd);
    }
  }
  int notifyFd() const { return iv_pipe[1]; }

 private:
  // 's': stop asked, 'd': the shutdown ended.
  char next(int timeoutMs) {
    pollfd p{iv_pipe[0], POLLIN, 0};
    for (;;) {
      int n = ::poll(&p, 1, timeoutMs);
      if (n == 0) return 0;
      if (n < 0) {
        if (errno == EINTR) continue;
        return 'd';
      }
      char c = 0;
      if (::read(iv_pipe[0], &c, 1) == 1) return c;
      return 'd';
    }
  }
  void watch() {
    if (next(-1) != 's') return;
    if (next(kShutdownLimitMs) != 0) return;
    // Neither the log's lock nor stdio's may be free (a stuck thread may hold them): the last
    // words go straight to the log's descriptor, and the process ends without flushing.
    std::time_t now = static_cast<std::time_t>(env::wallSeconds());
    std::tm tm{};
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", ::gmtime_r(&now, &tm));
    const std::string text = std::string(stamp) + " " + iv_server.logName() + ": the shutdown did not end within " +
                             std::to_string(kShutdownLimitMs / 1000) +
                             " s of the stop request: the process ends without what still runs\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    ::unlink(iv_socketPath.c_str());
    ::unlink(iv_pidPath.c_str());
    ::_exit(1);
  }

  DomainServer& iv_server;
  std::string iv_socketPath, iv_pidPath;
  int iv_pipe[2] = {-1, -1};
  std::thread iv_thread;
};

}  // namespace

void serveUntilStopped(DomainServer& server, const std::string& pidPath, const std::function<void()>& started) {
  {
    std::ofstream pid(pidPath);
    pid << ::getpid() << "\n";
  }
  {
    ShutdownGuard guard(server, server.config().socketPath(), pidPath);
    server.setStopNotifier(guard.notifyFd());
    gpServer = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    if (started) started();
    server.run();
    gpServer = nullptr;
    server.setStopNotifier(-1);
  }
  ::unlink(pidPath.c_str());
}

}  // namespace zq::domain
