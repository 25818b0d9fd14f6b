#include "engine/base/idate.h"

#include <time.h>

#include "engine/base/qel_clock.h"

// The boundary with the C library's broken-down time: tm_mon counts from 0 and tm_year from
// 1900; the engine's dates count months from 1 and years in full.
namespace {
// Day number of 65535-12-31, the last date a date word holds: later days are held there, so the
// seconds never overflow.
constexpr unsigned long kLastDay = 23217003;
}  // namespace

IDate::IDate(unsigned long days) {
  time_t seconds = time_t(days < kLastDay ? days : kLastDay) * 86400;
  tm parts{};
  gmtime_r(&seconds, &parts);
  _month = Month(parts.tm_mon + 1);
  _day = unsigned(parts.tm_mday);
  _year = unsigned(parts.tm_year + 1900);
}

unsigned long IDate::julianDate() const {
  tm parts{};
  parts.tm_year = int(_year) - 1900;
  parts.tm_mon = int(_month) - 1;
  parts.tm_mday = int(_day);
  // A date before 1970 (the null date among them) has no day number of its own: it counts as day 0.
  time_t seconds = timegm(&parts);
  return seconds > 0 ? (unsigned long)(seconds / 86400) : 0;
}

IDate IDate::today() {
  std::int64_t seconds = QelClock::nowSeconds();
  return IDate((unsigned long)(seconds / 86400));
}

bool IDate::isLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned IDate::daysInMonth(Month month, unsigned year) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < January || month > December) return 0;
  if (month == February && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool IDate::isValid(Month month, unsigned day, unsigned year) {
  return day >= 1 && day <= daysInMonth(month, year);
}
