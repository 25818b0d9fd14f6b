// The engine's one source of the current time.
//
// The engine takes no time from the system directly: its host (the bridge, or a test) installs a
// clock function here; until one is installed the system clock of qel_clock.cc answers.
// Threads: installed before the engine runs; read on the thread that holds the engine lock.
// Invariant: nowMS() always has a function to call (the system clock when none is installed).
#pragma once

#include <cstdint>

class QelClock {
 public:
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  using Func = std::int64_t (*)();

  // Installs the clock; null restores the system clock.
  static void install(Func func);
  static std::int64_t nowMS();
  static std::int64_t nowSeconds() { return floorDiv(nowMS(), 1000); }
  static std::int64_t systemNowMS();

 private:
  static std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
  }
  static Func cv_funcNow;
};
