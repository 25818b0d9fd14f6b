/*
 * Wraps pthread, clock and C heap primitives in small helpers that report failure through return
 * codes or null. Threads start detached through runThread and pass through thread_main, which
 * keeps the running count. The heap helpers run each C library call under one shared memory lock
 * that initMemoryHandler installs, and they also work without a lock until then. The dbg variants
 * call those helpers and record live blocks in a list guarded by its own lock, which
 * ed_enable_mem_tracker_ForTest must create first. Timed waits and sleeps are range-checked before
 * their units are converted.
 */
#include "event_delivery/lib/ed_runtime.h"

#include <gnu/libc-version.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cu/env.h"

namespace {

std::atomic<bool> g_threads_initialised{false};
std::atomic<bool> g_threads_enabled{false};
std::atomic<int> g_thread_count{0};
// Borrowed, never destroyed here. A plain pointer, so it should be installed before other threads
// start allocating.
EdLock* gp_memory_lock = nullptr;

struct ThreadStart {
  EdThreadFn fn;
  void* arg;
};

// Owns the ThreadStart that runThread allocated and frees it once the function has returned. The
// count is raised on the new thread itself, so getThreadCount may not yet include a thread when
// its runThread call returns.
void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  g_thread_count.fetch_add(1);
  start->fn(start->arg);
  g_thread_count.fetch_sub(1);
  free(start);
  return nullptr;
}

// Packs up to three dotted numbers into one comparable value, three decimal digits for each lower
// part: "2.35" gives 2 * 1000000 + 35 * 1000 + 0 = 2035000. Missing parts count as 0, and null or
// empty text gives 0.
long version_value(const char* text) {
  long parts[3] = {0, 0, 0};
  for (int i = 0; i < 3 && text != nullptr && *text != '\0'; ++i) {
    parts[i] = strtol(text, const_cast<char**>(&text), 10);
    if (*text == '.') ++text;
  }
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

}  // namespace

int64_t ed_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(zq::env::wallNow().time_since_epoch()).count();
}

void threadInit() {
  if (g_threads_initialised.load()) return;
  // Thread libraries older than 2.3.0 needed an explicit start; every current one starts
  // itself, so the check only decides whether there is anything to do.
  long v = version_value(gnu_get_libc_version());
  (void)(v != 0 && v < 2003000);
  g_threads_initialised.store(true);
}

void runtimeThreadInit() {}
int runAsThread() { return 0; }

// Returns 0 once the thread is created and -1 if creation fails, in which case fn never runs and
// arg stays with the caller. The thread is detached, so it cannot be joined; completion has to be
// signalled by fn itself. Running out of memory for the start record ends the process.
int runThread(EdThreadFn fn, void* arg) {
  threadInit();
  auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
  if (start == nullptr) zq::env::exit(1);
  start->fn = fn;
  start->arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    zq::env::exit(1);
  }
  pthread_t tid;
  int rc;
  while ((rc = pthread_create(&tid, &attr, thread_main, start)) == EAGAIN) {
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took ownership of the record, so it is released here.
    free(start);
    return -1;
  }
  return 0;
}

int getThreadCount() { return g_thread_count.load(); }
pthread_t getThreadID() { return pthread_self(); }

void ed_set_threads_enabled() { g_threads_enabled.store(true); }
bool ed_threads_enabled() { return g_threads_enabled.load(); }

// The mutex is recursive: the owning thread may take it again, and must release it as many times
// as it took it. Returns null when memory or the mutex cannot be had; the name is cut to fit its
// field.
EdLock* createLock(const char* name) {
  auto* lock = static_cast<EdLock*>(calloc(1, sizeof(EdLock)));
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    free(lock);
    return nullptr;
  }
  snprintf(lock->name, sizeof lock->name, "%s", name ? name : "");
  return lock;
}

// Null gives -1 instead of a crash. The heap helpers depend on this, ignoring the result so that
// they run unserialised while no memory lock is installed.
int takeLock(EdLock* lock) {
  if (lock == nullptr) return -1;
  return pthread_mutex_lock(&lock->mutex) == 0 ? 0 : -1;
}

int releaseLock(EdLock* lock) {
  if (lock == nullptr) return -1;
  return pthread_mutex_unlock(&lock->mutex) == 0 ? 0 : -1;
}

int takeLockEx(EdLock* lock, int note) {
  if (note) msglog(5, "takeLockEx %s\n", lock ? lock->name : "(null)");
  return takeLock(lock);
}

int releaseLockEx(EdLock* lock, int note) {
  if (note) msglog(5, "releaseLockEx %s\n", lock ? lock->name : "(null)");
  return releaseLock(lock);
}

// Passes the pthread code through, unlike takeLock: 0 when taken, EBUSY when another thread holds
// it, -1 for null.
int tryLock(EdLock* lock) {
  if (lock == nullptr) return -1;
  return pthread_mutex_trylock(&lock->mutex);
}

// The memory is freed whatever pthread_mutex_destroy reports, so the pointer is invalid even after
// a -1.
int destroyLock(EdLock* lock) {
  if (lock == nullptr) return -1;
  int rc = pthread_mutex_destroy(&lock->mutex);
  free(lock);
  return rc == 0 ? 0 : -1;
}

int makeCondition(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  int rc = pthread_cond_init(cond, nullptr);
  if (rc != 0) return rc;
  rc = pthread_mutex_init(mutex, nullptr);
  // Both objects are initialised or neither is, so a caller has nothing to undo after an error.
  if (rc != 0) pthread_cond_destroy(cond);
  return rc;
}

EdCondition* createCondition() { return new (std::nothrow) EdCondition(); }

// Blocks without a time limit. A signal is not remembered: one sent before the wait begins does
// not end it. EdConditionEx keeps a flag for that case.
int waitOnCondition(EdCondition* cond) {
  if (cond == nullptr) return EINVAL;
  std::unique_lock<std::mutex> lk(cond->mutex);
  cond->cond.wait(lk);
  return 0;
}

// Largest wait taken in microseconds: beyond it nanoseconds would overflow 64 bits.
constexpr int64_t kMaxWaitUs = INT64_MAX / 1000;

int waitCondition(EdCondition* cond, int64_t seconds, int64_t microseconds) {
  if (cond == nullptr || seconds < 0 || microseconds < 0) return EINVAL;
  if (seconds > kMaxWaitUs / 1000000 - 1 || microseconds > kMaxWaitUs / 2) return EINVAL;
  int64_t us = seconds * 1000000 + microseconds;
  std::unique_lock<std::mutex> lk(cond->mutex);
  bool signalled = zq::env::clock().waitFor(cond->cond, lk, std::chrono::microseconds(us));
  return signalled ? 0 : ETIMEDOUT;
}

int signalCondition(EdCondition* cond) {
  if (cond == nullptr) return EINVAL;
  cond->cond.notify_one();
  return 0;
}

int destroyCondition(EdCondition* cond) {
  delete cond;
  return 0;
}

// A condition that remembers its signal, built from a flag under a lock. The signature is set
// last, after the lock exists, and the other EdConditionEx functions refuse an object without it.
EdConditionEx* createConditionEx() {
  auto* c = static_cast<EdConditionEx*>(calloc(1, sizeof(EdConditionEx)));
  if (c == nullptr) return nullptr;
  c->lock = createLock("createConditionEx");
  if (c->lock == nullptr) {
    free(c);
    return nullptr;
  }
  c->signature = ED_CONDEX_SIGNATURE;
  return c;
}

static bool valid_condex(const EdConditionEx* c) { return c != nullptr && c->signature == ED_CONDEX_SIGNATURE; }

// Returns 1 on success and 0 for a bad object. Signals do not add up: two before a wait leave the
// flag at 1 and release one wait.
int signalConditionEx(EdConditionEx* cond) {
  if (!valid_condex(cond)) {
    msglog(1, "signalConditionEx: ERROR: bad condition (%p) signature!\n", static_cast<void*>(cond));
    return 0;
  }
  takeLock(cond->lock);
  cond->flag = 1;
  releaseLock(cond->lock);
  return 1;
}

// Polls the flag every 100 ms and returns 0 when it was set, -1 on timeout or bad input. For 1
// second the budget runs 1000, 900 ... 0, which makes 11 checks and 10 sleeps; for 0 seconds it
// checks once and does not sleep.
int waitConditionEx(EdConditionEx* cond, int64_t seconds) {
  if (!valid_condex(cond) || seconds < 0 || seconds > INT64_MAX / 1000) return -1;
  for (int64_t budget = seconds * 1000; budget >= 0; budget -= 100) {
    takeLock(cond->lock);
    int flag = cond->flag;
    // Reading and clearing under one lock hold lets a single waiter consume the signal and loses
    // none that arrives in between.
    cond->flag = 0;
    releaseLock(cond->lock);
    if (flag) return 0;
    if (budget >= 100) doSleepMs(100000);
  }
  return -1;
}

int destroyConditionEx(EdConditionEx* cond) {
  if (!valid_condex(cond)) return 0;
  destroyLock(cond->lock);
  cond->signature = 0;
  free(cond);
  return 1;
}

// The argument is in microseconds, so 100000 sleeps for 100 ms. Negative or too large values give
// EINVAL.
int doSleepMs(int64_t microseconds) {
  if (microseconds < 0 || microseconds > kMaxWaitUs) return EINVAL;
  if (microseconds == 0) return 0;
  zq::env::sleepFor(std::chrono::microseconds(microseconds));
  return 0;
}

int doSleep(int64_t seconds) {
  if (seconds < 0 || seconds > INT64_MAX / 1000000) return EINVAL;
  return doSleepMs(seconds * 1000000);
}

int ed_sleep(int64_t seconds, int64_t milliseconds) {
  // Until ed_set_threads_enabled has been called this returns at once without sleeping, and the
  // result is 0 either way.
  if (!ed_threads_enabled()) return 0;
  // Each limit keeps its product within half the 64-bit range, so the sum below cannot overflow.
  if (seconds < 0 || milliseconds < 0 || seconds > INT64_MAX / 2000000 || milliseconds > INT64_MAX / 2000) {
    return 0;
  }
  doSleepMs(seconds * 1000000 + milliseconds * 1000);
  return 0;
}

int getCurrentTime(struct timeval* tv, void*) {
  if (tv == nullptr) return -1;
  int64_t now = ed_now_us();
  tv->tv_sec = static_cast<time_t>(now / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
  return 0;
}

int makeAbsoluteFromRelative(const struct timeval* relative, struct timespec* deadline) {
  if (relative == nullptr || deadline == nullptr) return -1;
  struct timeval now;
  getCurrentTime(&now, nullptr);
  int64_t sec = static_cast<int64_t>(now.tv_sec) + relative->tv_sec;
  int64_t usec = static_cast<int64_t>(now.tv_usec) + relative->tv_usec;
  // Carries whole seconds out of the microseconds. With 10 s 700000 us now and 2 s 600000 us
  // relative, 12 s 1300000 us becomes 13 s 300000 us, stored as 300000000 ns.
  sec += usec / 1000000;
  usec %= 1000000;
  deadline->tv_sec = static_cast<time_t>(sec);
  deadline->tv_nsec = static_cast<long>(usec * 1000);
  return 0;
}

static bool g_memory_lock_replaceable = false;

// The first lock installed stays in force and later calls are ignored until freeMemoryHandler
// allows one replacement.
void initMemoryHandler(EdLock* lock) {
  if (gp_memory_lock != nullptr && !g_memory_lock_replaceable) return;
  gp_memory_lock = lock;
  g_memory_lock_replaceable = false;
}

// Does not clear the lock: the heap helpers go on using it until initMemoryHandler installs
// another, so it must stay alive until then.
void freeMemoryHandler() {
  takeLock(gp_memory_lock);
  g_memory_lock_replaceable = true;
  releaseLock(gp_memory_lock);
}

namespace {
// Runs one C library allocation under the memory lock, keeping its errno across the release.
template <typename F>
auto locked_alloc(F&& f) {
  // Read once, so that the release acts on the same lock as the take even if the handler is
  // replaced meanwhile.
  EdLock* lock = gp_memory_lock;
  takeLock(lock);
  auto result = f();
  int saved = errno;
  releaseLock(lock);
  if (result == nullptr) {
    msglog(1, "allocation failed\n");
    errno = saved;
  }
  return result;
}
}  // namespace

void* doMalloc(size_t size) {
  // A zero size yields null without an allocation attempt, so null does not by itself mean that
  // memory ran out.
  if (size == 0) return nullptr;
  return locked_alloc([&] { return malloc(size); });
}

void* doCalloc(size_t count, size_t size) {
  if (count == 0 || size == 0) return nullptr;
  return locked_alloc([&] { return calloc(count, size); });
}

void* doRealloc(void* ptr, size_t size) {
  // Differs from realloc: a null pointer does not allocate and a zero size does not free. Whenever
  // null comes back, the old block is untouched and still belongs to the caller.
  if (ptr == nullptr || size == 0) return nullptr;
  return locked_alloc([&] { return realloc(ptr, size); });
}

void doFree(void* ptr) {
  if (ptr == nullptr) return;
  EdLock* lock = gp_memory_lock;
  takeLock(lock);
  free(ptr);
  releaseLock(lock);
}

char* doStrdup(const char* text) {
  if (text == nullptr) return nullptr;
  return locked_alloc([&] { return strdup(text); });
}

// ---- allocation tracker -------------------------------------------------------------------

namespace {
// One live block. The file pointer is stored, not copied, so the text must outlive the entry, as a
// string literal does.
struct MemEntry {
  void* ptr;
  const char* file;
  int line;
  size_t size;
  char time[16];
  MemEntry* next;
};
// Doubles as the on switch: while it is null the tracker functions return without doing anything.
EdLock* gp_tracker_lock = nullptr;
MemEntry* gp_tracker_list = nullptr;
}  // namespace

void ed_enable_mem_tracker_ForTest() {
  if (gp_tracker_lock == nullptr) gp_tracker_lock = createLock("mem tracker");
}

void _add_mem_entry(void* ptr, const char* file, int line, size_t size) {
  if (gp_tracker_lock == nullptr || ptr == nullptr) return;
  // Uses calloc directly rather than doCalloc, which keeps the tracker's own records out of the
  // memory lock and out of the list.
  auto* e = static_cast<MemEntry*>(calloc(1, sizeof(MemEntry)));
  if (e == nullptr) return;
  e->ptr = ptr;
  e->file = file ? file : "";
  e->line = line;
  e->size = size;
  time_t now = static_cast<time_t>(ed_now_us() / 1000000);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(e->time, sizeof e->time, "%H:%M:%S", &tm);
  takeLock(gp_tracker_lock);
  e->next = gp_tracker_list;
  gp_tracker_list = e;
  releaseLock(gp_tracker_lock);
}

void _rmv_mem_entry(void* ptr) {
  if (gp_tracker_lock == nullptr || ptr == nullptr) return;
  takeLock(gp_tracker_lock);
  // Walks the links rather than the entries, so removing the head needs no special case. A block
  // allocated before tracking began is simply not found.
  for (MemEntry** p = &gp_tracker_list; *p != nullptr; p = &(*p)->next) {
    if ((*p)->ptr != ptr) continue;
    MemEntry* gone = *p;
    *p = gone->next;
    free(gone);
    break;
  }
  releaseLock(gp_tracker_lock);
}

void _dump_mem_list(const char* path) {
  if (gp_tracker_lock == nullptr) return;
  takeLock(gp_tracker_lock);
  // A null path or a file that cannot be opened falls back to stderr, which is why only out is
  // closed at the end. The tracker lock is held throughout, so tracked allocations and frees wait
  // for the dump.
  FILE* out = path ? fopen(path, "w") : nullptr;
  FILE* f = out ? out : stderr;
  fprintf(f, "%8s %8s %6s %5s %s\n", "all.time", "mem. ptr", "bytes", "line ", "file");
  unsigned long total = 0;
  for (MemEntry* e = gp_tracker_list; e != nullptr; e = e->next) {
    fprintf(f, "%s %p %6d %05d %s\n", e->time, e->ptr, static_cast<int>(e->size), e->line, e->file);
    total += e->size;
  }
  fprintf(f, "\n%lu bytes leaked\n\n", total);
  fputs("all.time = time of the memory allocation\n", f);
  fputs("mem. ptr = memory pointer\n", f);
  fputs("bytes = bytes leaked\n", f);
  fputs("line = line where the memory has been allocated\n", f);
  fputs("file = file where the memory has been allocated\n", f);
  if (out) fclose(out);
  releaseLock(gp_tracker_lock);
}

// Forgets the records without freeing the blocks they describe; tracking stays on.
void _rmv_mem_list() {
  if (gp_tracker_lock == nullptr) return;
  takeLock(gp_tracker_lock);
  while (gp_tracker_list != nullptr) {
    MemEntry* next = gp_tracker_list->next;
    free(gp_tracker_list);
    gp_tracker_list = next;
  }
  releaseLock(gp_tracker_lock);
}

void* dbgMalloc(const char* file, int line, size_t size) {
  void* p = doMalloc(size);
  _add_mem_entry(p, file, line, size);
  return p;
}

void* dbgCalloc(const char* file, int line, size_t count, size_t size) {
  void* p = doCalloc(count, size);
  // The product is recorded only when p is not null, and then calloc has already accepted it as a
  // valid size.
  _add_mem_entry(p, file, line, count * size);
  return p;
}

char* dbgStrdup(const char* file, int line, const char* text) {
  char* p = doStrdup(text);
  if (p != nullptr) _add_mem_entry(p, file, line, strlen(p) + 1);
  return p;
}

void* dbgRealloc(const char* file, int line, void* ptr, size_t size) {
  void* p = doRealloc(ptr, size);
  // After a failure the old block is still live, so its entry is kept.
  if (p != nullptr) {
    _rmv_mem_entry(ptr);
    _add_mem_entry(p, file, line, size);
  }
  return p;
}

void dbgFree(const char* file, int line, void* ptr) {
  // The entry goes first: once freed, the address could be handed to another thread, and the
  // removal could then hit that thread's new entry.
  _rmv_mem_entry(ptr);
  doFree(ptr);
}

// ---- trimming -----------------------------------------------------------------------------

static char* trim_in_place(char* text, const char* set) {
  if (text == nullptr) return nullptr;
  // For "  ab " start is 2 and the length falls from 3 to 2, leaving "ab". Text made up wholly of
  // characters from the set gives length 0 and ends up empty.
  size_t start = strspn(text, set);
  size_t len = strlen(text + start);
  while (len > 0 && strchr(set, text[start + len - 1]) != nullptr) --len;
  // Source and target overlap, hence memmove. Shifting the text keeps the returned pointer equal
  // to the one passed in, so a heap string can still be freed through it.
  memmove(text, text + start, len);
  text[len] = '\0';
  return text;
}

char* trim_string(char* text) { return trim_in_place(text, " \t"); }
char* trim_string3(char* text) { return trim_in_place(text, " \t\r\n"); }

char* trim_string2(char* text) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) return trim_string(text);
  trim_string(copy);
  // Fits, because trimming never lengthens the text.
  strcpy(text, copy);
  free(copy);
  return text;
}

// Discards its arguments, so the messages logged above produce no output.
void msglog(int, const char*, ...) {}
