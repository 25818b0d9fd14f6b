#include "engine/base/qel_time.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/base/qel_clock.h"

namespace {
constexpr double kMsPerDay = 86400000.0;
constexpr long kDayBase = 2451545;
}  // namespace

void QelTime::Stamp::setToCurrentGMT() { set(IDate::today(), ITime::now()); }

void QelTime::Stamp::get(double& ms) const {
  double day = double(getIDate().julianDate()) - kDayBase;
  ms = (day * 86400 + getHours() * 3600.0 + getMinutes() * 60.0 + getSeconds()) * 1000 +
       getMilliSeconds();
}

void QelTime::Stamp::set(const double& value) {
  // A count before day 0 (or not a number) is held at the first moment of day 0, one past day
  // 1e8 (far past IDate's last date, which holds it there) at the last moment of that day; so
  // every conversion to an integer below is in range, and milliseconds are exact doubles.
  constexpr double kFirstMs = -double(kDayBase) * kMsPerDay;
  constexpr double kLastMs = (1e8 + 1) * kMsPerDay - 1;
  double ms = value;
  if (!(ms >= kFirstMs)) ms = kFirstMs;
  if (ms > kLastMs) ms = kLastMs;
  const double days = std::floor(ms / kMsPerDay);
  setDate(IDate((unsigned long)(long(days) + kDayBase)));
  const long msOfDay = std::clamp(long(ms - days * kMsPerDay), 0L, long(kMsPerDay) - 1);
  ITime t(msOfDay / 1000);
  iv_uTime = (t.hours() << 24) | (t.minutes() << 16) | (t.seconds() * 1000 + msOfDay % 1000);
}

void QelTime::Stamp::addMS(unsigned n) {
  double ms;
  get(ms);
  set(ms + n);
}

void QelTime::Stamp::subMS(unsigned n) {
  double ms;
  get(ms);
  set(ms - n);
}

// A null stamp (no time, e.g. the begin of a request's timeout) stays null: it has no moment to
// shift, and date 0 is no calendar date.
void QelTime::Stamp::addOffsetFromGMT(unsigned offset) {
  if (isNull()) return;
  if (offset & NEGATIVE) {
    subMS(offset & ~NEGATIVE);
  } else {
    addMS(offset);
  }
}

void QelTime::Stamp::subOffsetFromGMT(unsigned offset) {
  if (isNull()) return;
  if (offset & NEGATIVE) {
    addMS(offset & ~NEGATIVE);
  } else {
    subMS(offset);
  }
}

unsigned QelTime::getLocalOffsetFromGMT(long long secondsSinceEpoch) {
  std::time_t t = std::time_t(secondsSinceEpoch);
  std::tm local{};
  localtime_r(&t, &local);
  long offsetSeconds = local.tm_gmtoff;
  if (offsetSeconds < 0) return NEGATIVE | unsigned(-offsetSeconds * 1000);
  return unsigned(offsetSeconds * 1000);
}

unsigned QelTime::getLocalOffsetFromGMT() {
  return getLocalOffsetFromGMT(QelClock::nowSeconds());
}

int QelTimeout::operator-(const QelTimeout& other) const {
  if (getTimeoutDate() != other.getTimeoutDate()) {
    return getTimeoutDate() < other.getTimeoutDate() ? -1 : 1;
  }
  if (getTimeoutTime() != other.getTimeoutTime()) {
    return getTimeoutTime() < other.getTimeoutTime() ? -1 : 1;
  }
  if (this == &other) return 0;
  return this < &other ? -1 : 1;
}
