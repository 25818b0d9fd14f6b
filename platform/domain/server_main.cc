#include "platform/domain/server_main.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// SIGTERM and SIGINT are blocked in the threads started from now on and taken here from a
// signalfd, so that a signal is seen even when every other thread waits for a lock (a handler
// runs only where the signal is not blocked: in threads started before). Real time, whatever
// clock the domain runs on.
class ShutdownGuard {
 public:
  static constexpr int kShutdownLimitMs = 10000;

  ShutdownGuard(DomainServer& server, std::string socketPath, std::string pidPath)
      : iv_server(server), iv_socketPath(std::move(socketPath)), iv_pidPath(std::move(pidPath)) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stops, &iv_oldMask);
    iv_signals = ::signalfd(-1, &stops, SFD_CLOEXEC);
    if (::pipe2(iv_pipe, O_CLOEXEC) != 0) return;
    iv_thread = std::thread([this] { watch(); });
  }
  ~ShutdownGuard() {
    if (iv_pipe[1] >= 0) (void)!::write(iv_pipe[1], "d", 1);
    if (iv_thread.joinable()) iv_thread.join();
    for (int fd : {iv_pipe[0], iv_pipe[1], iv_signals}) {
      if (fd >= 0) ::close(fd);
    }
    ::pthread_sigmask(SIG_SETMASK, &iv_oldMask, nullptr);
  }
  int notifyFd() const { return iv_pipe[1]; }

 private:
  // The server's note on the pipe ('s': stop asked, 'd': the shutdown ended) or a signal.
  void watch() {
    bool stopping = false;
    env::MonoTime deadline{};
    for (;;) {
      pollfd fds[2] = {{iv_pipe[0], POLLIN, 0}, {iv_signals, POLLIN, 0}};
      int timeoutMs = -1;
      if (stopping) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - env::realMonoNow());
        timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      const int n = ::poll(fds, iv_signals >= 0 ? 2 : 1, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) overrun();
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (::read(iv_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) iv_server.stop();
      }
      if (fds[0].revents & POLLIN) {
        char c = 'd';
        if (::read(iv_pipe[0], &c, 1) != 1 || c == 'd') return;
        if (!stopping) {
          stopping = true;
          deadline = env::realMonoNow() + std::chrono::milliseconds(kShutdownLimitMs);
        }
      }
    }
  }
  [[noreturn]] void overrun() {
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
    ::_exit(1);  // env-ok: the process cannot shut down in order (see above)
  }

  DomainServer& iv_server;
  std::string iv_socketPath, iv_pidPath;
  sigset_t iv_oldMask{};
  int iv_signals = -1;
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
