/*
 * Supplies the clock, scaled waits and rooted paths, reading its environment variables afresh on
 * each call, so a changed value takes effect at once.
 */
#include "event_delivery/lib/ed_env.h"

#include <sys/time.h>

#include <ctime>

#include <cstdlib>

int64_t ed_env_now_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

static double time_scale() {
  const char* s = getenv("ZQ_TIME_SCALE");
  if (s == nullptr || *s == '\0') return 1.0;
  double v = strtod(s, nullptr);
  return v > 0 ? v : 1.0;
}

// With a scale of 10, a wait of 5000000 becomes 500000. An unset, zero or negative scale counts as
// 1.
int64_t ed_env_real_wait_us(int64_t us) {
  if (us <= 0) return 0;
  double scale = time_scale();
  if (scale == 1.0) return us;
  return static_cast<int64_t>(static_cast<double>(us) / scale);
}

std::string ed_env_path(const char* fixed_path) {
  std::string path = fixed_path ? fixed_path : "";
  if (path.empty() || path[0] != '/') return path;
  const char* root = getenv("ZQ_ROOT");
  if (root == nullptr || *root == '\0') return path;
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + path;
}

void ed_env_real_deadline(int64_t us, struct timespec* deadline) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t real = ed_env_real_wait_us(us);
  // The sum can pass one second and must be carried, since timed waits reject a tv_nsec of
  // 1000000000 or more: 900000000 ns plus 1200000 us gives 2 more seconds and 100000000 ns.
  int64_t ns = static_cast<int64_t>(now.tv_nsec) + (real % 1000000) * 1000;
  deadline->tv_sec = now.tv_sec + static_cast<time_t>(real / 1000000 + ns / 1000000000);
  deadline->tv_nsec = static_cast<long>(ns % 1000000000);
}
