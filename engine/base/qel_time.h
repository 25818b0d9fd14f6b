// Engine time values: GMT stamps of two 32-bit words (QelTime::Stamp), intervals of two stamps,
// the local offset from GMT, and QelTimeout, the base of every pending timeout.
//
// Date word: bits 16-31 the year (in full, e.g. 2024), bits 8-15 the month 1 to 12, bits 0-7
// the day. Time word: bits 24-31 hour, 16-23 minute, 0-15 second x 1000 + millisecond. This is
// the form work items write; clock stamps are converted to it where they are taken (IDate, the
// one boundary with the C library's broken-down time), so both compare as words.
// Offsets from GMT are sign and magnitude: bit 31 set = negative, bits 0-30 milliseconds;
// 0xFFFFFFFF where a new offset is taken means "follow local time".
// Threads: plain values; engine-lock thread only.
#pragma once

#include "engine/base/idate.h"
#include "engine/base/itime.h"
#include "engine/base/qel_imm_str.h"

class QelTime {
 public:
  static constexpr unsigned LOCAL_OFFSET = 0xFFFFFFFFu;
  static constexpr unsigned NEGATIVE = 0x80000000u;

  class Ref;

  class Stamp {
   public:
    Stamp() = default;
    Stamp(unsigned date, unsigned time) : iv_uDate(date), iv_uTime(time) {}

    unsigned getDate() const { return iv_uDate; }
    unsigned getTime() const { return iv_uTime; }
    void setDate(unsigned date) { iv_uDate = date; }
    void setTime(unsigned time) { iv_uTime = time; }
    void set(unsigned date, unsigned time) { iv_uDate = date, iv_uTime = time; }
    void set(const Stamp& other) { *this = other; }
    void setToNull() { iv_uDate = iv_uTime = 0; }
    bool isNull() const { return iv_uDate == 0 && iv_uTime == 0; }

    unsigned getYear() const { return iv_uDate >> 16; }
    unsigned getMonth() const { return (iv_uDate >> 8) & 0xFF; }
    unsigned getDay() const { return iv_uDate & 0xFF; }
    unsigned getHours() const { return iv_uTime >> 24; }
    unsigned getMinutes() const { return (iv_uTime >> 16) & 0xFF; }
    unsigned getSeconds() const { return (iv_uTime & 0xFFFF) / 1000; }
    unsigned getMilliSeconds() const { return (iv_uTime & 0xFFFF) % 1000; }

    IDate getIDate() const { return IDate(IDate::Month(getMonth()), getDay(), getYear()); }
    ITime getITime() const { return ITime(getHours(), getMinutes(), getSeconds()); }
    void setDate(const IDate& d) {
      iv_uDate = (d.year() << 16) | (unsigned(d.monthOfYear()) << 8) | d.dayOfMonth();
    }
    void setTime(const ITime& t) {
      iv_uTime = (t.hours() << 24) | (t.minutes() << 16) | (t.seconds() * 1000);
    }
    void set(const IDate& d, const ITime& t) { setDate(d), setTime(t); }
    // Now, from the engine clock, whole seconds.
    void setToCurrentGMT();

    bool operator<(const Stamp& o) const {
      return iv_uDate != o.iv_uDate ? iv_uDate < o.iv_uDate : iv_uTime < o.iv_uTime;
    }
    bool operator>(const Stamp& o) const { return o < *this; }
    bool operator==(const Stamp& o) const { return iv_uDate == o.iv_uDate && iv_uTime == o.iv_uTime; }

    // The stamp as milliseconds (relative to an arbitrary epoch; only differences matter).
    void get(double& ms) const;
    void set(const double& ms);
    void addMS(unsigned ms);
    void subMS(unsigned ms);
    void addOffsetFromGMT(unsigned offset);
    void subOffsetFromGMT(unsigned offset);

   private:
    unsigned iv_uDate = 0;
    unsigned iv_uTime = 0;
  };

  class Interval {
   public:
    Interval() = default;
    Interval(unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime)
        : iv_tmBeg(begDate, begTime), iv_tmEnd(endDate, endTime) {}

    Stamp& getBeg() { return iv_tmBeg; }
    const Stamp& getBeg() const { return iv_tmBeg; }
    Stamp& getEnd() { return iv_tmEnd; }
    const Stamp& getEnd() const { return iv_tmEnd; }
    void setToNull() { iv_tmBeg.setToNull(), iv_tmEnd.setToNull(); }
    void addOffsetFromGMT(unsigned offset) {
      iv_tmBeg.addOffsetFromGMT(offset), iv_tmEnd.addOffsetFromGMT(offset);
    }
    void subOffsetFromGMT(unsigned offset) {
      iv_tmBeg.subOffsetFromGMT(offset), iv_tmEnd.subOffsetFromGMT(offset);
    }

   private:
    Stamp iv_tmBeg;
    Stamp iv_tmEnd;
  };

  // The offset of local time from GMT now, in the sign-and-magnitude form.
  static unsigned getLocalOffsetFromGMT();
  // The same for a given moment (seconds since 1970-01-01 UTC).
  static unsigned getLocalOffsetFromGMT(long long secondsSinceEpoch);
};

// Base of every pending timeout of the engine.
class QelTimeout : public QelTime::Interval {
 public:
  QelTimeout() = default;
  // Local words, converted to GMT by the reference's offset when one is given.
  QelTimeout(unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime,
             QelTime::Ref* ref);
  // GMT words as stored, with the id of the reference they were given in.
  QelTimeout(unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime,
             QelImmStr::Handle* refId)
      : Interval(begDate, begTime, endDate, endTime), iv_strTimeRefId(refId) {}
  QelTimeout(const QelTimeout&) = default;
  QelTimeout& operator=(const QelTimeout&) = default;
  // Timeouts are destroyed through their base by their owners.
  virtual ~QelTimeout() = default;

  virtual void processTimeout() {}

  void setTimeRef(QelTime::Ref* ref);
  const QelImmStr& getTimeRefId() const { return iv_strTimeRefId; }
  unsigned getStartDate() const { return getBeg().getDate(); }
  unsigned getStartTime() const { return getBeg().getTime(); }
  unsigned getTimeoutDate() const { return getEnd().getDate(); }
  unsigned getTimeoutTime() const { return getEnd().getTime(); }
  QelTimeout* getNextTimeout() const { return iv_pNextTimeout; }
  void setNextTimeout(QelTimeout* next) { iv_pNextTimeout = next; }

  // End date, then end time, then address: negative, 0 (the same object) or positive.
  int operator-(const QelTimeout& other) const;

 private:
  QelImmStr iv_strTimeRefId;
  QelTimeout* iv_pNextTimeout = nullptr;
};
