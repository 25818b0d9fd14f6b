// The engine's time as the bridge gives it: the process clock's monotonic time, anchored to the
// wall clock when the bridge installs it, so that engine timeouts fall due exactly when the
// daemon's (possibly shortened, possibly manual) waits end. Stamps of the engine (GMT date and
// time words) convert to and from these milliseconds.
// Threads: installEngineClock before the engine runs (the bridge's constructor); the rest from
// any thread.
#pragma once

#include <time.h>

#include <cstdint>

// Installs the engine clock (QelClock) and anchors it to the process clock's present.
void installEngineClock();
// Now on the engine clock, milliseconds since 1970-01-01 00:00 UTC.
int64_t engineNowMS();
// The engine's GMT stamp words (date: year << 16 | month << 8 | day; time: hours << 24 |
// minutes << 16 | milliseconds of the minute) as milliseconds since the epoch.
int64_t engineStampMS(unsigned date, unsigned time);
// The wall-clock deadline a process-clock wait must be given to end when the engine clock
// reaches the moment (Qel_Synchronize::timedwait form).
timespec engineDeadline(int64_t engineMS);
