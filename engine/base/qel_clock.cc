#include "engine/base/qel_clock.h"

#include <time.h>

QelClock::Func QelClock::cv_funcNow = nullptr;

void QelClock::install(Func func) { cv_funcNow = func; }

std::int64_t QelClock::nowMS() { return cv_funcNow ? cv_funcNow() : systemNowMS(); }

// The only place in the engine that reads the system clock.
std::int64_t QelClock::systemNowMS() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
