// IDate: a calendar date of the engine's base library (GMT).
//
// Convention: the engine keeps one calendar form everywhere: months 1 to 12 and full years
// (2024), as work items and the deck tools write them. The C library's broken-down time (months
// 0 to 11, years from 1900) is converted in idate.cc only, where IDate meets gmtime_r/timegm.
// Threads: a plain value; no shared state.
#pragma once

class IDate {
 public:
  enum Month {
    January = 1, February, March, April, May, June,
    July, August, September, October, November, December
  };
  enum DayOfWeek { Monday = 0, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };
  enum YearFormat { yy = 0, yyyy = 1 };

  IDate() = default;
  // Stores the three values unchanged.
  IDate(Month month, unsigned day, unsigned year) : _month(month), _day(day), _year(year) {}
  // The date `days` days after 1970-01-01.
  explicit IDate(unsigned long days);

  // Whole days from 1970-01-01 to this date; the inverse of IDate(unsigned long).
  unsigned long julianDate() const;
  // Today in UTC, from the engine clock.
  static IDate today();

  unsigned year() const { return _year; }
  Month monthOfYear() const { return _month; }
  unsigned dayOfMonth() const { return _day; }

  // The Gregorian calendar test: month 1 to 12, day within that month of that (full) year.
  static bool isValid(Month month, unsigned day, unsigned year);
  static unsigned daysInMonth(Month month, unsigned year);
  static bool isLeapYear(unsigned year);

 private:
  Month _month = January;
  unsigned _day = 1;
  unsigned _year = 1970;
};
