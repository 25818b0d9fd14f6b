/*
 * Checks the engine's packed date and time words and what is built on them: stamp arithmetic, the
 * engine clock, local offsets, time references and timeouts. Expected values are made with date()
 * and tod() and compared with the words the code yields. Three settings are shared by the whole
 * process: the clock source, the TZ variable and the registry of time references. A test that
 * changes one must put it back, or later tests would see it.
 */
#include "engine/base/qel_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/qel_clock.h"
#include "engine/base/qel_time_ref.h"

namespace {

using Stamp = QelTime::Stamp;

// Year, month and day sit in descending order of weight, so plain unsigned comparison follows the
// calendar. For example, 15 March 2024 is 0x07E8030F. The year has 16 bits, which makes 65535 the
// last one.
constexpr unsigned date(unsigned y, unsigned m, unsigned d) { return (y << 16) | (m << 8) | d; }
// The low 16 bits hold the milliseconds within the minute, 0 to 59999, so seconds have no field of
// their own: 30250 means 30 seconds and 250 ms.
constexpr unsigned tod(unsigned h, unsigned m, unsigned ms) { return (h << 24) | (m << 16) | ms; }
constexpr unsigned kHour = 3600u * 1000u;

TEST(QelTimeStampTest, FieldsAndOrder) {
  Stamp s(date(2024, 3, 15), tod(10, 20, 30250));
  EXPECT_EQ(s.getYear(), 2024u);
  EXPECT_EQ(s.getMonth(), 3u);
  EXPECT_EQ(s.getDay(), 15u);
  EXPECT_EQ(s.getHours(), 10u);
  EXPECT_EQ(s.getMinutes(), 20u);
  EXPECT_EQ(s.getSeconds(), 30u);
  EXPECT_EQ(s.getMilliSeconds(), 250u);
  EXPECT_EQ(Stamp(0, tod(10, 20, 30000)).getMilliSeconds(), 0u);
  // The date decides before the time: 23:00 on the 14th is still earlier than 10:20 on the 15th.
  Stamp earlierDateLaterTime(date(2024, 3, 14), tod(23, 0, 0));
  EXPECT_TRUE(earlierDateLaterTime < s);
  EXPECT_FALSE(s < s);
  EXPECT_FALSE(s > s);
  EXPECT_TRUE(Stamp() < Stamp(0, 1));
  IDate d = s.getIDate();
  EXPECT_EQ(d.monthOfYear(), IDate::March);
  Stamp back;
  back.set(d, s.getITime());
  EXPECT_EQ(back.getDate(), s.getDate());
  EXPECT_EQ(back.getTime(), tod(10, 20, 30000));  // ITime has whole seconds
}

TEST(QelTimeStampTest, ArithmeticOnDatesOutsideTheCalendarStaysInIt) {
  // The null date (before 1970) and counts far either side are held at the calendar's ends.
  Stamp null;
  // Arithmetic on a null stamp gives the first day of the calendar, unlike the offset functions,
  // which leave a null stamp null.
  null.subMS(kHour);
  EXPECT_EQ(null.getDate(), date(1970, 1, 1));
  // Counts before it, not a number, or past the end hold the first or the last moment.
  struct Case {
    // Not-a-number fails every ordered comparison, so a range check must be written to catch it;
    // it is held at the first moment, like the values that are too low.
    double ms;
    unsigned date, time;
  } cases[] = {
      {-1e300, date(1970, 1, 1), tod(0, 0, 0)},
      {std::nan(""), date(1970, 1, 1), tod(0, 0, 0)},
      {-std::numeric_limits<double>::infinity(), date(1970, 1, 1), tod(0, 0, 0)},
      {1e300, date(65535, 12, 31), tod(23, 59, 59999)},
      {std::numeric_limits<double>::infinity(), date(65535, 12, 31), tod(23, 59, 59999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    Stamp s;
    s.set(c.ms);
    EXPECT_EQ(s.getDate(), c.date);
    EXPECT_EQ(s.getTime(), c.time);
  }
}

TEST(QelTimeStampTest, MillisecondArithmeticCarries) {
  // Each row gives a start, the direction and the milliseconds, then the expected result. In the
  // second row, 23:59:59.500 plus 600 ms carries through minute, hour and day to 00:00:00.100.
  // Taking 1 ms from 1 March 2024 must land on 29 February, since that is a leap year.
  struct Case { unsigned d0, t0; bool add; unsigned ms; unsigned d1, t1; } cases[] = {
      {date(2024, 3, 15), tod(23, 59, 59000), true, 1000, date(2024, 3, 16), tod(0, 0, 0)},
      {date(2024, 3, 15), tod(23, 59, 59500), true, 600, date(2024, 3, 16), tod(0, 0, 100)},
      {date(2024, 3, 15), tod(10, 20, 0), true, 1, date(2024, 3, 15), tod(10, 20, 1)},
      {date(2024, 3, 1), tod(0, 0, 0), false, 1, date(2024, 2, 29), tod(23, 59, 59999)},
      {date(2023, 12, 31), tod(23, 0, 0), true, kHour, date(2024, 1, 1), tod(0, 0, 0)},
      {date(2024, 1, 1), tod(0, 30, 0), false, kHour, date(2023, 12, 31), tod(23, 30, 0)},
  };
  for (const auto& c : cases) {
    Stamp s(c.d0, c.t0);
    c.add ? s.addMS(c.ms) : s.subMS(c.ms);
    EXPECT_EQ(s.getDate(), c.d1) << std::hex << c.d0 << " " << c.t0;
    EXPECT_EQ(s.getTime(), c.t1) << std::hex << c.d0 << " " << c.t0;
  }
  double a, b;
  Stamp(date(2024, 3, 15), tod(10, 0, 0)).get(a);
  Stamp(date(2024, 3, 16), tod(10, 0, 5)).get(b);
  // The counts are whole milliseconds, which a double holds exactly at this size, so exact
  // comparison is sound.
  EXPECT_EQ(b - a, 86400000.0 + 5);
}

TEST(QelTimeStampTest, OffsetsInSignAndMagnitude) {
  Stamp s(date(2024, 3, 15), tod(10, 0, 0));
  // An offset is a magnitude with a separate sign flag, not a two's complement number. Adding
  // minus one hour moves 10:00 to 9:00, and subtracting it twice moves 9:00 to 11:00.
  s.addOffsetFromGMT(QelTime::NEGATIVE | kHour);
  EXPECT_EQ(s.getHours(), 9u);
  s.subOffsetFromGMT(QelTime::NEGATIVE | kHour);
  s.subOffsetFromGMT(QelTime::NEGATIVE | kHour);
  EXPECT_EQ(s.getHours(), 11u);
  s.addOffsetFromGMT(2 * kHour);
  EXPECT_EQ(s.getHours(), 13u);
  Stamp none;  // a null stamp is no moment: it stays null
  none.subOffsetFromGMT(kHour);
  none.addOffsetFromGMT(QelTime::NEGATIVE | kHour);
  EXPECT_TRUE(none.isNull());
}

// Day 19797 after 1 January 1970 is 15 March 2024. The extra 999 ms show that setToCurrentGMT cuts
// down to the whole second and does not round up.
std::int64_t march15() { return ((19797LL * 86400) + 10 * 3600 + 20 * 60 + 30) * 1000 + 999; }

TEST(QelTimeStampTest, CurrentGmtComesFromTheEngineClock) {
  QelClock::install(march15);
  Stamp s;
  s.setToCurrentGMT();
  EXPECT_EQ(s.getDate(), date(2024, 3, 15));  // the same form as work-item date words
  EXPECT_EQ(s.getTime(), tod(10, 20, 30000));
  QelClock::install(nullptr);
}

// The local offset used to be 0 whatever the zone; it must follow the time zone and the date.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    iv_hadOld = old != nullptr;
    // The old value is copied before setenv runs, because the pointer from getenv may not stay
    // valid after the variable changes.
    if (old) iv_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    // A variable that was not set before is removed, not set to an empty text, and tzset makes the
    // C library read the zone again.
    iv_hadOld ? setenv("TZ", iv_old.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  bool iv_hadOld;
  std::string iv_old;
};

TEST(QelTimeLocalOffsetTest, FollowsTheZone) {
  {
    // In a TZ value the sign counts westward, so -2 lies east of GMT and gives a positive offset
    // here.
    LocalZone zone("ZQA-2");  // two hours east of GMT
    EXPECT_EQ(QelTime::getLocalOffsetFromGMT(0), 2 * kHour);
  }
  {
    LocalZone zone("ZQB+3");  // three hours west
    EXPECT_EQ(QelTime::getLocalOffsetFromGMT(0), QelTime::NEGATIVE | 3 * kHour);
  }
  {
    // Standard time is five hours west. Summer time runs from the second Sunday in March to the
    // first Sunday in November.
    LocalZone zone("ZQC+5ZQD,M3.2.0,M11.1.0");  // daylight saving time in summer
    // Sixty days before 15 March 2024 is 15 January, in standard time. Ninety days after it is 13
    // June, when the offset shrinks to four hours.
    EXPECT_EQ(QelTime::getLocalOffsetFromGMT(19797LL * 86400 - 60 * 86400),
              QelTime::NEGATIVE | 5 * kHour);
    EXPECT_EQ(QelTime::getLocalOffsetFromGMT(19797LL * 86400 + 90 * 86400),
              QelTime::NEGATIVE | 4 * kHour);
  }
  LocalZone utc("UTC0");
  // Without an argument the result could depend on the moment of the run; UTC has offset 0 all
  // year, so the check holds on any date.
  EXPECT_EQ(QelTime::getLocalOffsetFromGMT(), 0u);
}

struct FakeRegistry : QelTime::Ref::Registry {
  void addOrReplaceTimeRef(QelTime::Ref* r) override { added.push_back(r); }
  void removeTimeRef(QelTime::Ref* r) override { removed.push_back(r); }
  void adjustTimeouts(QelImmStr::Handle* id, unsigned o, unsigned n) override {
    adjusted.push_back({id, o, n});
  }
  struct Adjust { QelImmStr::Handle* id; unsigned from, to; };
  std::vector<QelTime::Ref*> added, removed;
  std::vector<Adjust> adjusted;
};

class QelTimeRefTest : public ::testing::Test {
 protected:
  QelTimeRefTest() { QelTime::Ref::setRegistry(&registry); }
  // The registry pointer is cleared before the members are destroyed, so no reference can reach a
  // registry that is gone.
  ~QelTimeRefTest() override { QelTime::Ref::setRegistry(nullptr); }
  QelImmStr text(const char* t) { return QelImmStr(t, &structure); }
  // Members are built in this order, so the part is there before any text is made and outlives the
  // others. The UTC zone makes the local offset 0 in these tests.
  QelPart::Structure structure;
  FakeRegistry registry;
  LocalZone zone{"UTC0"};
};

TEST_F(QelTimeRefTest, TimeoutInAReferenceIsHeldInGmt) {
  QelImmStr id = text("east");
  auto* ref = new QelTime::Ref(id.getHandle(), nullptr, kHour);
  EXPECT_FALSE(ref->isLocal());
  QelTimeout t(date(2024, 3, 15), tod(10, 0, 0), date(2024, 3, 15), tod(11, 0, 0), ref);
  // The reference is one hour ahead of GMT, so 10:00 in it is stored as 9:00.
  EXPECT_EQ(t.getStartTime(), tod(9, 0, 0));
  EXPECT_EQ(t.getTimeoutTime(), tod(10, 0, 0));
  EXPECT_EQ(t.getTimeRefId(), id);
  EXPECT_EQ(QelImmStr::getUsage(id.getHandle()), 3u);  // id, the reference, the timeout
  // Dropping the reference clears only the id; the times are already in GMT and must not shift
  // back.
  t.setTimeRef(nullptr);
  EXPECT_TRUE(t.getTimeRefId().isNull());
  EXPECT_EQ(t.getTimeoutTime(), tod(10, 0, 0));
  delete ref;
  EXPECT_EQ(registry.removed, std::vector<QelTime::Ref*>{ref});
}

TEST_F(QelTimeRefTest, SettingOffsets) {
  QelImmStr id = text("zone");
  QelTime::Ref ref(id.getHandle(), text("desc").getHandle(), 0);
  EXPECT_EQ(ref.getDescription().getText(), "desc");
  // The result tells whether the effective offset changed. Going from 0 to a local offset of 0
  // returns 0 and adjusts no timeouts, though the reference does become local.
  EXPECT_EQ(ref.setOffsetFromGMT(QelTime::LOCAL_OFFSET), 0);  // local is GMT here
  EXPECT_TRUE(ref.isLocal());
  EXPECT_TRUE(registry.adjusted.empty());
  EXPECT_EQ(ref.setOffsetFromGMT(kHour), 1);
  EXPECT_FALSE(ref.isLocal());
  ASSERT_EQ(registry.adjusted.size(), 1u);
  EXPECT_EQ(registry.adjusted[0].id, id.getHandle());
  EXPECT_EQ(registry.adjusted[0].from, 0u);
  EXPECT_EQ(registry.adjusted[0].to, kHour);
  EXPECT_EQ(ref.getOffsetFromGMT(), kHour);
}

TEST_F(QelTimeRefTest, DescriptorRoundTripAndQuery) {
  QelImmStr id = text("saved");
  QelTime::Ref ref(id.getHandle(), nullptr, QelTime::LOCAL_OFFSET);
  QelTime::Ref::PersistentDescriptor d{};
  ref.setupPersistentDescriptor(&d);
  EXPECT_EQ(d.fLocal, 1u);
  EXPECT_EQ(d.uOffsetFromGMT, 0u);
  d.uOffsetFromGMT = 7;  // a local reference keeps what was stored
  QelTime::Ref* restored = QelTime::Ref::Factory::restoreObject(&d);
  // Only the restored reference appears here: restoreObject registers what it makes, while
  // constructing ref directly did not.
  EXPECT_EQ(registry.added, std::vector<QelTime::Ref*>{restored});
  EXPECT_TRUE(restored->isLocal());
  EXPECT_EQ(restored->getOffsetFromGMT(), 7u);
  delete restored;

  // The query takes whatever type offers addRow and these two setData overloads, so a plain
  // recorder can stand in for a result table.
  struct Table {
    void addRow() { ++rows; }
    void setData(unsigned col, QelImmStr::Handle* q, QelImmStr::Handle* v) { texts.push_back({col, v}); }
    void setData(unsigned col, QelImmStr::Handle*, unsigned v) { numbers.push_back({col, v}); }
    int rows = 0;
    std::vector<std::pair<unsigned, QelImmStr::Handle*>> texts;
    std::vector<std::pair<unsigned, unsigned>> numbers;
  } table;
  ref.query(&table);
  EXPECT_EQ(table.rows, 1);
  ASSERT_EQ(table.texts.size(), 2u);
  EXPECT_EQ(table.texts[0].first, 0x15011u);
  EXPECT_EQ(table.texts[0].second, id.getHandle());
  ASSERT_EQ(table.numbers.size(), 2u);
  EXPECT_EQ(table.numbers[0], (std::pair<unsigned, unsigned>{0x15030u, 1u}));
  EXPECT_EQ(table.numbers[1], (std::pair<unsigned, unsigned>{0x15040u, 0u}));
}

TEST(QelTimeoutTest, OrderByEndThenAddress) {
  QelTimeout a(0, 0, date(2024, 3, 15), tod(10, 0, 0), static_cast<QelImmStr::Handle*>(nullptr));
  QelTimeout b(a);
  QelTimeout later(0, 0, date(2024, 3, 15), tod(10, 0, 1), static_cast<QelImmStr::Handle*>(nullptr));
  EXPECT_EQ(a - a, 0);
  // The two end at the same moment, so the address decides and the difference is 0 only for an
  // object and itself. Distinct timeouts with equal ends therefore keep a definite order.
  EXPECT_NE(a - b, 0);
  EXPECT_EQ((a - b) < 0, !((b - a) < 0));
  EXPECT_EQ((a - b) < 0, &a < &b);
  EXPECT_LT(a - later, 0);
  EXPECT_GT(later - b, 0);
  a.setNextTimeout(&later);
  EXPECT_EQ(a.getNextTimeout(), &later);
}

// Owners delete timeouts through the base: the derived part must be destroyed too.
TEST(QelTimeoutTest, DestroyedThroughTheBase) {
  // A local class cannot use its function's automatic variables, so the counter is static.
  static int destroyed = 0;
  struct Derived : QelTimeout {
    // The override compiles only while the base destructor is virtual.
    ~Derived() override { ++destroyed; }
    void processTimeout() override {}
  };
  QelTimeout* t = new Derived;
  t->processTimeout();
  delete t;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
