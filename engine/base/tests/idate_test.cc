/*
 * Pins the calendar arithmetic of dates and times to known values, with day 19797, which is 15
 * March 2024, as the common example.
 */
#include "engine/base/idate.h"

#include <gtest/gtest.h>

#include "engine/base/itime.h"
#include "engine/base/qel_clock.h"

namespace {

TEST(IDateTest, DayCountRoundTrip) {
  IDate d(19797ul);
  EXPECT_EQ(d.monthOfYear(), IDate::March);  // engine months count from 1
  EXPECT_EQ(d.dayOfMonth(), 15u);
  EXPECT_EQ(d.year(), 2024u);
  EXPECT_EQ(d.julianDate(), 19797ul);
  EXPECT_EQ(IDate(0ul).julianDate(), 0ul);
  EXPECT_EQ(IDate(IDate::February, 29, 2024).julianDate() + 1,
            IDate(IDate::March, 1, 2024).julianDate());
}

// The century rows show the full leap rule: 1900 has no 29 February, being divisible by 100 but
// not by 400, while 2000 has one.
TEST(IDateTest, IsValidChecksTheCalendar) {
  struct Case { int month; unsigned day, year; bool valid; } cases[] = {
      {2, 31, 2024, false}, {2, 29, 2024, true}, {2, 29, 2023, false}, {2, 29, 1900, false},
      {2, 29, 2000, true},  {4, 31, 2024, false}, {12, 31, 2024, true}, {1, 0, 2024, false},
      {0, 1, 2024, false},  {13, 1, 2024, false}, {6, 30, 2024, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(IDate::isValid(IDate::Month(c.month), c.day, c.year), c.valid)
        << c.month << "/" << c.day << "/" << c.year;
  }
}

// In milliseconds: the start of day 19797, plus 3661 seconds, which is 01:01:01, plus a 250 ms
// fraction.
std::int64_t fixedClock() { return (19797LL * 86400 + 3661) * 1000 + 250; }

TEST(IDateTest, TodayAndNowComeFromTheEngineClock) {
  QelClock::install(fixedClock);
  EXPECT_EQ(IDate::today().julianDate(), 19797ul);
  ITime t = ITime::now();
  EXPECT_EQ(t.hours(), 1u);
  EXPECT_EQ(t.minutes(), 1u);
  EXPECT_EQ(t.seconds(), 1u);
  // Withdraws the fixed clock so it does not carry over into later tests.
  QelClock::install(nullptr);
}

TEST(ITimeTest, FromSeconds) {
  ITime t(3661L);
  EXPECT_EQ(t.hours(), 1u);
  EXPECT_EQ(t.minutes(), 1u);
  EXPECT_EQ(t.seconds(), 1u);
  EXPECT_EQ(t.asSeconds(), 3661ul);
  // One day is 86400 seconds, so 90000 leaves 3600, or 01:00:00.
  ITime wrap(90000L);
  EXPECT_EQ(wrap.hours(), 1u);
  EXPECT_EQ(wrap.minutes(), 0u);
  EXPECT_EQ(wrap.seconds(), 0u);
}

}  // namespace
