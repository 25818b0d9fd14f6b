/*
 * Splits a count of seconds into a time of day, shifting negative remainders so that -1 gives
 * 23:59:59.
 */
#include "engine/base/itime.h"

#include "engine/base/qel_clock.h"

ITime::ITime(long seconds) {
  long s = seconds % 86400;
  if (s < 0) s += 86400;
  _hours = unsigned(s / 3600);
  _minutes = unsigned((s - 3600 * long(_hours)) / 60);
  _seconds = unsigned(s % 60);
}

ITime ITime::now() {
  std::int64_t s = QelClock::nowSeconds() % 86400;
  if (s < 0) s += 86400;
  return ITime(long(s));
}
