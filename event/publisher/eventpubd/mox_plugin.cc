// The plug-in side of the event console publisher library (publisher "MOX"): loaded by the daemon,
// it starts eventpubd with the publisher's configuration file and name and writes every event
// row to eventpubd's standard input as one line, the event text rendered from the base
// attributes and those of the row's category (quoted mode; values escaped, so a line never
// breaks inside an event). eventpubd links the same library for PubExternal and
// PublisherThread (mox_publisher.h), which read those lines back.
//
// Module parameters: CONFIGPATH (required), EVENTPUBD (the program, an absolute path under the
// install root; default "/usr/sbin/qopl/bin/eventpubd"). A dead eventpubd is started again at
// the next event, at most once a minute; otherwise the event fails (and the daemon switches the
// publisher off). The end closes the pipe, waits up to 10 s for eventpubd, then ends it.
// Threads: entry points are called under the daemon's publish lock only.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "event/publisher/pub_data.h"
#include "event/publisher/pub_module.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/env.h"

namespace {

constexpr const char* kDefaultProgram = "/usr/sbin/qopl/bin/eventpubd";
constexpr auto kRestartInterval = std::chrono::seconds(60);
constexpr auto kEndWait = std::chrono::seconds(10);

struct MoxPlugin {
  std::string program, config, name;
  pid_t child = -1;
  int pipe = -1;
  zq::env::MonoTime started{};
  bool everStarted = false;
};

void trace(const std::string& text) { publisher_trace(("MOXPublisher: " + text).c_str()); }

bool start(MoxPlugin* p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // Only async-signal-safe calls between fork and exec: the arguments are ready before.
  const char* argv[] = {p->program.c_str(), p->config.c_str(), p->name.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[0], 0);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);  // env-ok: a forked child ends before exec
  }
  close(fds[0]);
  p->child = pid;
  p->pipe = fds[1];
  p->started = zq::env::monoNow();
  p->everStarted = true;
  trace("started " + p->program + " pid " + std::to_string(pid));
  return true;
}

// Waits for the child (the pipe closed first) until the deadline; then ends it.
void finish(MoxPlugin* p, zq::env::Duration wait) {
  if (p->pipe >= 0) close(p->pipe);
  p->pipe = -1;
  if (p->child <= 0) return;
  const auto deadline = zq::env::monoNow() + wait;
  for (;;) {
    if (waitpid(p->child, nullptr, WNOHANG) == p->child) break;
    if (zq::env::monoNow() >= deadline) {
      kill(p->child, SIGTERM);
      waitpid(p->child, nullptr, 0);
      break;
    }
    zq::env::sleepFor(std::chrono::milliseconds(20));
  }
  p->child = -1;
}

// Writes the whole line; a closed reader gives false (SIGPIPE is held off this thread).
bool writeLine(int fd, const std::string& line) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  size_t done = 0;
  bool ok = true;
  while (done < line.size()) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (!ok) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &zero);  // the signal the failed write raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

extern "C" int pub_plugin_init(void* module) {
  auto* m = static_cast<PubModule*>(module);
  const char* external = m->getParam("EXTERNAL");
  if (external != nullptr && strcmp(external, "true") == 0) return 1;  // inside eventpubd itself
  const char* config = m->getParam("CONFIGPATH");
  const char* program = m->getParam("EVENTPUBD");
  if (program == nullptr) program = kDefaultProgram;
  if (config == nullptr || program[0] != '/') {
    trace("no CONFIGPATH, or EVENTPUBD is not an absolute path");
    return 1;
  }
  auto* p = new MoxPlugin;
  p->program = zq::env::rootedPath(program);
  p->config = zq::env::rootedPath(config);
  p->name = m->getPublisherName() != nullptr ? m->getPublisherName() : "MOX";
  if (access(p->program.c_str(), X_OK) != 0 || !start(p)) {
    trace("cannot start " + p->program);
    delete p;
    return 1;
  }
  m->setPublisher(p);
  return 0;
}

extern "C" int pub_plugin_publish(void* module, void* row) {
  auto* p = static_cast<MoxPlugin*>(static_cast<PubModule*>(module)->getPublisher());
  if (p == nullptr) return 1;
  static char event[PUB_TEXT_SIZE];
  PubData::renderEvent(static_cast<PubData::DVS_Table_Row*>(row), event);
  const std::string line = std::string(event) + "\n";
  if (p->pipe >= 0 && writeLine(p->pipe, line)) return 0;
  finish(p, zq::env::Duration(0));
  if (zq::env::monoNow() - p->started < kRestartInterval) {
    trace("eventpubd ended; not started again within a minute");
    return 1;
  }
  trace("eventpubd ended; starting it again");
  return start(p) && writeLine(p->pipe, line) ? 0 : 1;
}

extern "C" void pub_plugin_destroy(void* module) {
  auto* m = static_cast<PubModule*>(module);
  auto* p = static_cast<MoxPlugin*>(m->getPublisher());
  if (p == nullptr) return;
  finish(p, kEndWait);
  delete p;
  m->setPublisher(nullptr);
}
