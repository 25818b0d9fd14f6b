/*
 * Engine time is a wall-clock anchor plus the monotonic time elapsed since it was taken, so a
 * later change of the wall clock does not move it. installEngineClock stores both anchors before
 * handing engineNowMS to the engine; until then they are zero and the result is no calendar time.
 * engineStampMS turns the engine's calendar words into the same scale, and engineDeadline leads
 * back from it to a wall-clock moment.
 */
#include "daemon/bridge/zolm_clock.h"

#include <atomic>
#include <chrono>

#include "engine/base/qel_clock.h"
#include "platform/cu/env.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::atomic<int64_t> gAnchorWallMS{0};
std::atomic<int64_t> gAnchorMonoNS{0};

int64_t monoNS() { return duration_cast<nanoseconds>(zq::env::monoNow().time_since_epoch()).count(); }
int64_t wallNS() { return duration_cast<nanoseconds>(zq::env::wallNow().time_since_epoch()).count(); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Years are counted from March, which puts the leap day last. For 2000-03-01, doy and yoe are 0
  // and era is 5, giving 5 * 146097 - 719468 = 11017 days.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void installEngineClock() {
  gAnchorMonoNS.store(monoNS());
  gAnchorWallMS.store(wallNS() / 1000000);
  QelClock::install(&engineNowMS);
}

int64_t engineNowMS() { return gAnchorWallMS.load() + (monoNS() - gAnchorMonoNS.load()) / 1000000; }

int64_t engineStampMS(unsigned date, unsigned time) {
  const unsigned month = (date >> 8) & 0xFF, day = date & 0xFF;
  // A month or day out of range gives 0; the length of the month is not checked, so 31 April
  // counts as 1 May.
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const int64_t days = daysFromCivil(date >> 16, month, day);
  const int64_t minutes = days * 1440 + (time >> 24) * 60 + ((time >> 16) & 0xFF);
  return minutes * 60000 + (time & 0xFFFF);
}

timespec engineDeadline(int64_t engineMS) {
  // The wait runs on the monotonic clock for (moment - now); its wall-clock form is now + that.
  const int64_t waitNS = (engineMS - engineNowMS()) * 1000000;
  // A moment already past gives the present, so the wait ends at once.
  const int64_t at = wallNS() + (waitNS > 0 ? waitNS : 0);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(at / 1000000000);
  ts.tv_nsec = static_cast<long>(at % 1000000000);
  return ts;
}
