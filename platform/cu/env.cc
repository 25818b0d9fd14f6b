#include "platform/cu/env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zq::env {

std::string installRoot() {
  const char* root = std::getenv("ZQ_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

namespace {
// Whether the ".." of an absolute path take it above "/".
bool climbsAboveRoot(std::string_view path) {
  int depth = 0;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return true;
  }
  return false;
}
}  // namespace

std::string rootedPath(std::string_view fixedPath) {
  if (fixedPath.empty() || fixedPath.front() != '/') return std::string(fixedPath);
  std::string root = installRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") return std::string(fixedPath);
  if (climbsAboveRoot(fixedPath)) return "";
  return root + std::string(fixedPath);
}

uint32_t nodeNumber() {
  const char* text = std::getenv("ZQ_NODE");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  return *end == '\0' && n > 0 && n <= 0xFFFFFFFFul ? static_cast<uint32_t>(n) : 1;
}

std::string domainFolder() {
  const char* dir = std::getenv("ZQ_DOMAIN");
  return dir != nullptr ? dir : "";
}

int rmRequestThreads() {
  const char* text = std::getenv("ZQ_RM_REQUEST_THREADS");
  if (text == nullptr || *text == '\0') return 64;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  return *end == '\0' && n > 0 && n <= 4096 ? static_cast<int>(n) : 64;
}

MonoTime realMonoNow() { return std::chrono::steady_clock::now(); }

void realSleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

namespace {

// Real time, with waits divided by the scale and monotonic time running scale times faster, so
// that "20 s later" measured on this clock matches a 20 s wait on it.
class ScaledRealClock : public Clock {
 public:
  explicit ScaledRealClock(double scale) : scale_(scale), origin_(std::chrono::steady_clock::now()) {}

  MonoTime monoNow() override {
    auto real = std::chrono::steady_clock::now() - origin_;
    return origin_ + std::chrono::duration_cast<Duration>(real * scale_);
  }
  WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleepFor(Duration d) override {
    if (d.count() > 0) std::this_thread::sleep_for(toReal(d));
  }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                 MonoTime deadline) override {
    Duration left = deadline - monoNow();
    if (left.count() <= 0) return false;
    return cv.wait_for(lk, toReal(left)) == std::cv_status::no_timeout;
  }

 private:
  Duration toReal(Duration d) const { return std::chrono::duration_cast<Duration>(d / scale_); }

  double scale_;
  std::chrono::steady_clock::time_point origin_;
};

double timeScaleFromEnvironment() {
  const char* text = std::getenv("ZQ_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(scale > 0.0) || scale > 1e6) {
    std::fprintf(stderr, "ZQ_TIME_SCALE=\"%s\" is not a positive number; using 1\n", text);
    return 1.0;
  }
  return scale;
}

Clock& realClock() {
  static ScaledRealClock clock(timeScaleFromEnvironment());
  return clock;
}

std::atomic<Clock*> gInstalledClock{nullptr};

std::mutex gExitHookMutex;
ExitHook gExitHook;

// Waits of a manual clock also poll in small real steps, so a notification missed between the
// deadline check and the wait costs at most one step.
constexpr auto kManualPoll = std::chrono::milliseconds(2);

void runExitHook(ExitKind kind, int code, std::string_view reason) {
  ExitHook hook;
  {
    std::lock_guard<std::mutex> lock(gExitHookMutex);
    hook = gExitHook;
  }
  if (hook) hook(kind, code, reason);
}

}  // namespace

Clock& clock() {
  Clock* c = gInstalledClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : realClock();
}

Clock* setClockForTest(Clock* c) { return gInstalledClock.exchange(c, std::memory_order_acq_rel); }

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(wallNow().time_since_epoch()).count();
}

ManualClock::ManualClock(WallTime start) : wallStart_(start) {}

ManualClock::~ManualClock() = default;

MonoTime ManualClock::monoNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return MonoTime(std::chrono::duration_cast<MonoTime::duration>(elapsed_));
}

WallTime ManualClock::wallNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

int ManualClock::pending() {
  return static_cast<int>(std::distance(deadlines_.upper_bound(elapsed_), deadlines_.end()));
}

std::multiset<Duration>::iterator ManualClock::enter(Duration deadline) {
  auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  return entry;
}

void ManualClock::sleepFor(Duration d) {
  std::unique_lock<std::mutex> lock(mu_);
  Duration until = elapsed_ + d;
  auto entry = enter(until);
  changed_.wait(lock, [&] { return elapsed_ >= until; });
  deadlines_.erase(entry);
}

bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                            MonoTime deadline) {
  std::multiset<Duration>::iterator entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (MonoTime(std::chrono::duration_cast<MonoTime::duration>(elapsed_)) >= deadline) return false;
    entry = enter(deadline.time_since_epoch());
  }
  bool notified = false;
  for (;;) {
    if (cv.wait_for(lk, kManualPoll) == std::cv_status::no_timeout) {
      notified = true;
      break;
    }
    if (monoNow() >= deadline) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  deadlines_.erase(entry);
  changed_.notify_all();
  return notified;
}

bool ManualClock::waitUntilPred(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                MonoTime deadline, const std::function<bool()>& pred) {
  if (pred()) return true;
  std::multiset<Duration>::iterator entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (MonoTime(std::chrono::duration_cast<MonoTime::duration>(elapsed_)) >= deadline) return false;
    entry = enter(deadline.time_since_epoch());
  }
  bool held = false;
  for (;;) {
    cv.wait_for(lk, kManualPoll);
    if (pred()) {
      held = true;
      break;
    }
    if (monoNow() >= deadline) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  deadlines_.erase(entry);
  changed_.notify_all();
  return held;
}

void ManualClock::advance(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  elapsed_ += d;
  changed_.notify_all();
}

int ManualClock::waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  return pending();
}

bool ManualClock::awaitWaiters(int n, std::chrono::milliseconds realLimit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, realLimit, [&] { return pending() >= n; });
}

ExitHook setExitHookForTest(ExitHook hook) {
  std::lock_guard<std::mutex> lock(gExitHookMutex);
  std::swap(gExitHook, hook);
  return hook;
}

// Daemons end from whichever thread decides it while their other threads still run, so the
// process must not run static destructors under them: streams are flushed, then _Exit.
static std::atomic<void (*)()> gEndFlush{nullptr};

void setEndFlush(void (*flush)()) { gEndFlush.store(flush); }

static void runEndFlush() {
  if (auto flush = gEndFlush.load()) flush();
}

[[noreturn]] static void endProcess(int code) {
  runEndFlush();
  std::fflush(nullptr);
  std::_Exit(code);
}

void exit(int code) {
  runExitHook(ExitKind::EXIT, code, "exit");
  endProcess(code);
}

void exitNoRestart(int code) {
  // Nothing restarts the stand-in daemons on its own; a supervisor that does tells this kind of
  // exit from the hook or from the code.
  runExitHook(ExitKind::EXIT_NO_RESTART, code, "exit without restart");
  endProcess(code);
}

void die(std::string_view reason) {
  runExitHook(ExitKind::DIE, 134, reason);
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
  runEndFlush();
  std::abort();
}

}  // namespace zq::env
