// Trace handlers collect the library's diagnostic lines in memory (or write them at once with
// the unbuffered flag). The crash handler marks the calling thread: a fatal signal on a marked
// thread writes that thread's handler text with write(2) before the default action ends the
// process; other threads are unaffected.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tarnwick/tarnwick.h"

// Collects trace lines as text in a handler, which qel_TraceHandlerShow prints and empties, or
// which the signal handler writes out when the process dies. Setting up a crash handler pushes its
// pointer on a stack belonging to the calling thread, and the newest entry is the one written. The
// stack does not own the handlers, so restore one on the same thread before deleting it. The text
// has no lock, so threads must not use one handler at the same time.
struct qel_trace_handler {
  unsigned flags;
  unsigned terse;
  std::string text;
};

namespace {

thread_local std::vector<qel_trace_handler*> tlCrashHandlers;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// write may accept fewer bytes than asked, so the loop resumes after the part written; an error
// ends it quietly.
void writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(2, p, n);
    if (w <= 0) return;
    p += w;
    n -= std::size_t(w);
  }
}

// Raising the signal again under the default action preserves the usual way of ending, including
// the reported signal.
void onFatalSignal(int sig) {
  if (!tlCrashHandlers.empty()) {
    const qel_trace_handler* h = tlCrashHandlers.back();
    static const char head[] = "qel: fatal signal, collected trace follows\n";
    writeAll(head, sizeof head - 1);
    writeAll(h->text.data(), h->text.size());
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kFatalSignals) {
      struct sigaction old {};
      // A signal that already has a handler, or is ignored, keeps that setting.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) continue;
      struct sigaction sa {};
      sa.sa_handler = onFatalSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

extern "C" {

qel_trace_handler* qel_createTraceHandler(int, int, unsigned flags, unsigned terse) {
  return new (std::nothrow) qel_trace_handler{flags, terse, {}};
}

void qel_deleteTraceHandler(qel_trace_handler* handler) { delete handler; }

unsigned qel_traceHandlerFlags(const qel_trace_handler* handler) {
  return handler != nullptr ? handler->flags : 0;
}
unsigned qel_traceHandlerTerse(const qel_trace_handler* handler) {
  return handler != nullptr ? handler->terse : 0;
}

void qel_traceHandlerAdd(qel_trace_handler* handler, const char* line) {
  if (handler == nullptr || line == nullptr) return;
  // Lines written directly are not stored, so neither qel_TraceHandlerShow nor a crash repeats
  // them.
  if (handler->flags & QEL_TRACE_UNBUFFERED) {
    std::fprintf(stderr, "%s\n", line);
    return;
  }
  handler->text += line;
  handler->text += '\n';
}

void qel_TraceHandlerShow(qel_trace_handler* handler) {
  if (handler == nullptr || handler->text.empty()) return;
  std::fwrite(handler->text.data(), 1, handler->text.size(), stderr);
  std::fflush(stderr);
  handler->text.clear();
}

void qel_setupCrashHandler(qel_trace_handler* handler) {
  if (handler == nullptr) return;
  installSignalHandlers();
  tlCrashHandlers.push_back(handler);
}

// Searches from the newest entry, so a handler pushed twice loses its latest mark first.
void qel_restoreCrashHandler(qel_trace_handler* handler) {
  for (auto it = tlCrashHandlers.rbegin(); it != tlCrashHandlers.rend(); ++it) {
    if (*it == handler) {
      // A reverse iterator's base lies one past its element, hence the step before converting.
      tlCrashHandlers.erase(std::next(it).base());
      return;
    }
  }
}

}  // extern "C"
