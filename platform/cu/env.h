// The process environment: install root, the node and domain the process runs in, clock and
// process exit, one per process. Only this file's implementation reads the environment
// variables, the real clock and ends the process (scripts/check_env.py keeps it so).
//
// Every fixed path ("/var/zq/...", "/etc/Brasko/...") is resolved under the install root taken
// from ZQ_ROOT (default "/"). Time and waits come from env::clock(), never from std::chrono clocks
// or sleep directly: the real clock runs waits ZQ_TIME_SCALE times faster (default 1) and its
// monotonic time advances at the same scaled rate, so elapsed-time checks stay consistent with
// the shortened waits; wall time stays the real time of day. Tests install a ManualClock and
// advance it; timed waits wake when the time passes their deadline. Process exits go through
// env::exit / env::exitNoRestart / env::die, which call the installed exit hook first.
//
// Threads: everything here may be called from any thread. Installing a clock or an exit hook is
// meant for test set-up (before the threads that use them start, or while they are idle).
// Invariant: clock() always returns a usable clock; the real one when none is installed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zq::env {

// ---- install root ----

// The install root: $ZQ_ROOT, or "/" when unset or empty. Read on every call, so a test that
// sets ZQ_ROOT before using a component sees its own root.
std::string installRoot();

// Maps a fixed absolute path of the system ("/var/zq/x") to the path under the install root
// ("<root>/var/zq/x"). A relative path is returned unchanged (it is relative to the working
// directory, which the process chooses under the root itself). A path whose ".." would climb
// above "/" (and so out of the root) is refused: "" (which no file has).
std::string rootedPath(std::string_view fixedPath);

// ---- node and domain ----

// The node this process runs as: $ZQ_NODE (a positive number), else 1. Like the install root it
// is read on every call, so that a test process may act as several nodes in turn.
uint32_t nodeNumber();
// The folder of the simulated peer domain the process belongs to: $ZQ_DOMAIN, "" when unset.
std::string domainFolder();
// The number of request threads on which a resource manager serves its control points:
// $ZQ_RM_REQUEST_THREADS (a positive number up to 4096), else 64. Read on every call; a
// manager reads it once, when it connects. Tests make it small to exhaust the threads.
int rmRequestThreads();

// ---- clock ----

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time (for deadlines and intervals).
  virtual MonoTime monoNow() = 0;
  // Time of day (for time stamps).
  virtual WallTime wallNow() = 0;
  // Blocks the calling thread for d of this clock's time.
  virtual void sleepFor(Duration d) = 0;
  // Waits on cv (lk locked by the caller) until notified or until deadline of this clock's
  // time has passed. Returns false on timeout. May wake spuriously, like any condition wait.
  virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                         MonoTime deadline) = 0;

  bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Duration d) {
    return waitUntil(cv, lk, monoNow() + d);
  }
  // Waits until pred() holds (true) or the deadline passes with pred() false (false).
  // Prefer it to the plain form: it cannot miss a notification.
  virtual bool waitUntilPred(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             MonoTime deadline, const std::function<bool()>& pred) {
    while (!pred()) {
      if (!waitUntil(cv, lk, deadline)) return pred();
    }
    return true;
  }
  template <class Pred>
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, MonoTime deadline,
                 Pred pred) {
    return waitUntilPred(cv, lk, deadline, std::function<bool()>(pred));
  }
  template <class Pred>
  bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Duration d,
               Pred pred) {
    return waitUntil(cv, lk, monoNow() + d, pred);
  }
};

// The process clock: the installed one, else the real clock scaled by $ZQ_TIME_SCALE
// (a positive number, fractions allowed; read once, at first use).
Clock& clock();

// Real elapsed time that neither ZQ_TIME_SCALE nor a test clock changes: for waits on what runs
// outside the process's own time (another process starting or ending).
MonoTime realMonoNow();
void realSleepFor(Duration d);

// Shorthands for clock().monoNow() etc.
inline MonoTime monoNow() { return clock().monoNow(); }
inline WallTime wallNow() { return clock().wallNow(); }
inline void sleepFor(Duration d) { clock().sleepFor(d); }
// Seconds since the epoch of the wall clock (for time stamps in texts and records).
int64_t wallSeconds();

// Installs c as the process clock (nullptr restores the real clock). Returns the previous one.
// The caller keeps ownership and must keep c alive while it is installed.
Clock* setClockForTest(Clock* c);

// A clock that moves only when told. Wall and monotonic time advance together.
class ManualClock : public Clock {
 public:
  // Starts at the given wall time (default 2026-01-01 00:00:00 UTC) and an arbitrary monotonic
  // origin.
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1767225600)));
  ~ManualClock() override;

  MonoTime monoNow() override;
  WallTime wallNow() override;
  void sleepFor(Duration d) override;
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                 MonoTime deadline) override;
  // Checks pred at every poll, so a notification that the poll reports as a time-out (the
  // waiter ran late) is not lost.
  bool waitUntilPred(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                     MonoTime deadline, const std::function<bool()>& pred) override;
  using Clock::waitUntil;

  // Moves time forward by d and wakes every sleeper and timed waiter whose deadline passed.
  void advance(Duration d);
  // Number of threads blocked in sleepFor or a timed wait of this clock whose deadline has not
  // come: one whose deadline a move of time passed counts no more, even before it runs again.
  int waiters();
  // Blocks (in real time, up to realLimit) until at least n threads wait on this clock.
  // Returns whether they do. Lets a test advance time only once a thread is blocked.
  bool awaitWaiters(int n, std::chrono::milliseconds realLimit = std::chrono::milliseconds(5000));

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Duration elapsed_{0};
  WallTime wallStart_;
  std::multiset<Duration> deadlines_;  // of the waiting threads, in elapsed_ terms
  int pending();                       // mu_ held: the waiters whose deadline is still ahead
  // Registers a waiter until deadline (mu_ held); the returned entry is erased when it leaves.
  std::multiset<Duration>::iterator enter(Duration deadline);
};

// ---- process exit ----

enum class ExitKind { EXIT, EXIT_NO_RESTART, DIE };

// Called with the kind, the exit code (DIE: 134) and a reason text before the process ends.
// A hook that returns lets the exit go ahead; a test hook records and throws instead.
using ExitHook = std::function<void(ExitKind kind, int code, std::string_view reason)>;

// Installs a hook (an empty one removes it). Returns the previous hook.
ExitHook setExitHookForTest(ExitHook hook);

// Called by exit, exitNoRestart and die just before the process ends, so that what a facility
// holds in memory (the trace files' lines) is written; null removes it.
void setEndFlush(void (*flush)());

// Ends the process with code: stdio streams are flushed, but neither atexit handlers nor static
// destructors run (other threads may still be using those objects).
[[noreturn]] void exit(int code);
// Ends the process with code so that the platform does not restart it.
[[noreturn]] void exitNoRestart(int code);
// A state the process cannot continue from: writes reason to stderr and aborts (core dump).
[[noreturn]] void die(std::string_view reason);

}  // namespace zq::env
