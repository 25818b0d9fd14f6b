// Process environment as the event console client library sees it: the time of day, how long a
// wait really lasts, and where fixed paths live under the install root.
// Any thread may call these. Until the platform's process environment is linked in, this is the
// one place that reads the system clock and the environment variables ZQ_ROOT / ZQ_TIME_SCALE.
#pragma once

#include <cstdint>
#include <string>

// Microseconds since the epoch, from the process clock.
int64_t ed_env_now_us();

// Real microseconds that a wait of `us` process-clock microseconds takes (ZQ_TIME_SCALE divides).
int64_t ed_env_real_wait_us(int64_t us);

// A fixed absolute path ("/etc/Brasko/...") resolved under the install root; relative paths are
// returned unchanged.
std::string ed_env_path(const char* fixed_path);

struct timespec;
// Absolute CLOCK_REALTIME deadline for a wait of `us` process-clock microseconds, for
// pthread timed waits.
void ed_env_real_deadline(int64_t us, struct timespec* deadline);
