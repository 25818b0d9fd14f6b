// Test support for the process environment: a temporary install root, a manual clock hook-up, a
// process global set for a scope and an exit trap. Each is a scope object: it installs on
// construction and restores on destruction.
//
// Threads: construct and destroy on the test's main thread, while no other thread of the test is
// using what is being replaced. Invariants: TempRoot's folder exists for its whole life and is
// removed with it; ZQ_ROOT points at it meanwhile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/cu/env.h"

namespace zq::testing {

// A fresh folder under $TMPDIR (or /tmp) that ZQ_ROOT names while this object lives.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // The rooted form of a fixed path, e.g. file("/var/zq/x") == path() + "/var/zq/x".
  std::string file(std::string_view fixedPath) const;
  // Creates the parent folders of the rooted path and writes text into it.
  void write(std::string_view fixedPath, std::string_view text) const;
  // Whole content of the rooted path ("" when missing).
  std::string read(std::string_view fixedPath) const;

 private:
  std::string path_;
  std::string oldRoot_;
  bool hadRoot_ = false;
};

// Installs a ManualClock as the process clock for its life.
class ScopedManualClock {
 public:
  ScopedManualClock() : previous_(env::setClockForTest(&clock_)) {}
  ~ScopedManualClock() { env::setClockForTest(previous_); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  env::ManualClock& clock() { return clock_; }
  void advance(env::Duration d) { clock_.advance(d); }

 private:
  env::ManualClock clock_;
  env::Clock* previous_;
};

// Threads of a test that may wait on its manual clock, ended on every way out of the test's scope:
// an assertion that fails returns early, while a thread still waits for time the test was to turn
// on, and joining it would wait for ever. Declared after the clock and what the threads use; its
// destruction moves the clock on, a step at a time, until every thread started here has ended
// (bounded in real time: a thread that still runs then aborts the test program, as its hang would
// have ended the run later). On a test's normal way out the threads have ended and time stays.
class ClockedThreads {
 public:
  explicit ClockedThreads(ScopedManualClock& clock, env::Duration step = std::chrono::seconds(60))
      : clock_(clock), step_(step) {}
  ~ClockedThreads() {
    const env::MonoTime until = env::realMonoNow() + std::chrono::seconds(60);
    while (!allEnded()) {
      if (env::realMonoNow() > until) {
        std::fprintf(stderr, "a thread of the test did not end although its clock moved on\n");
        std::abort();
      }
      clock_.advance(step_);
      env::realSleepFor(std::chrono::milliseconds(5));
    }
  }
  ClockedThreads(const ClockedThreads&) = delete;
  ClockedThreads& operator=(const ClockedThreads&) = delete;

  // Runs f on a thread of its own; its result once it ended.
  template <class F>
  std::shared_future<std::invoke_result_t<F>> start(F f) {
    std::shared_future<std::invoke_result_t<F>> result = std::async(std::launch::async, std::move(f)).share();
    ended_.push_back([result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result;
  }

 private:
  bool allEnded() const {
    for (const auto& ended : ended_) {
      if (!ended()) return false;
    }
    return true;
  }
  ScopedManualClock& clock_;
  env::Duration step_;
  std::vector<std::function<bool()>> ended_;
};

// Sets a process global (a singleton pointer, a flag) for its life and puts back the value it
// had on every way out of the scope: a failed assertion returns early, and the next test must
// not find the global pointing at this test's destroyed object.
template <class T>
class ScopedGlobal {
 public:
  ScopedGlobal(T& global, T value) : global_(global), previous_(global) { global_ = value; }
  ~ScopedGlobal() { global_ = previous_; }
  ScopedGlobal(const ScopedGlobal&) = delete;
  ScopedGlobal& operator=(const ScopedGlobal&) = delete;

 private:
  T& global_;
  T previous_;
};

// Points NLSPATH at the catalogs the build compiled (<build>/msg/, from ZQ_BUILD_DIR that the
// test runner sets) while alive, so cu_catopen_1 finds them; restores NLSPATH after.
class ScopedBuildCatalogs {
 public:
  ScopedBuildCatalogs();
  ~ScopedBuildCatalogs();
  ScopedBuildCatalogs(const ScopedBuildCatalogs&) = delete;
  ScopedBuildCatalogs& operator=(const ScopedBuildCatalogs&) = delete;
  // The folder of the compiled catalogs ("" when ZQ_BUILD_DIR is not set).
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
};

// What the trap throws in place of ending the process.
struct ExitTrapped : std::runtime_error {
  ExitTrapped(env::ExitKind k, int c, std::string_view why)
      : std::runtime_error(std::string(why)), kind(k), code(c) {}
  env::ExitKind kind;
  int code;
};

// While alive, env::exit/exitNoRestart/die record the call and throw ExitTrapped instead of
// ending the process.
class ExitTrap {
 public:
  struct Call {
    env::ExitKind kind;
    int code;
    std::string reason;
  };
  ExitTrap();
  ~ExitTrap();
  ExitTrap(const ExitTrap&) = delete;
  ExitTrap& operator=(const ExitTrap&) = delete;

  std::vector<Call> calls() const;

 private:
  struct Shared;
  Shared* shared_;
  env::ExitHook previous_;
};

}  // namespace zq::testing
