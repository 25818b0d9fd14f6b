// ITime: a time of day of the engine's base library (GMT), whole seconds.
// Threads: a plain value; no shared state.
#pragma once

class ITime {
 public:
  ITime() = default;
  ITime(unsigned hours, unsigned minutes, unsigned seconds)
      : _hours(hours), _minutes(minutes), _seconds(seconds) {}
  // The time of day of a non-negative count of seconds, taken modulo one day.
  explicit ITime(long seconds);

  unsigned hours() const { return _hours; }
  unsigned minutes() const { return _minutes; }
  unsigned seconds() const { return _seconds; }
  unsigned long asSeconds() const { return _hours * 3600UL + _minutes * 60UL + _seconds; }

  // The time of day in UTC, from the engine clock.
  static ITime now();

 private:
  unsigned _hours = 0;
  unsigned _minutes = 0;
  unsigned _seconds = 0;
};
