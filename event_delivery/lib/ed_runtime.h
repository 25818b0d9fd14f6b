// Runtime layer of the event console client library: detached threads, recursive locks,
// conditions with time-outs, microsecond sleeps, allocation wrappers with an optional tracker,
// and string trimming. Every operation may be called from any thread.
// Durations are 64-bit microseconds throughout; negative durations are refused (EINVAL) rather
// than wrapped. Sleeps, waits and deadlines take the time from the process environment
// (platform/cu/env.h).
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

struct EdLock {
  pthread_mutex_t mutex;  // recursive
  char name[32];          // for notes only
};

// Timed waits on it run on the process clock (platform/cu/env.h), so tests can move time.
struct EdCondition {
  std::condition_variable cond;
  std::mutex mutex;
};

constexpr uint32_t ED_CONDEX_SIGNATURE = 0xA5C0771Fu;

struct EdConditionEx {
  uint32_t signature;  // ED_CONDEX_SIGNATURE while valid
  EdLock* lock;
  int flag;
};

typedef void* (*EdThreadFn)(void* arg);

void threadInit();
void runtimeThreadInit();
int runAsThread();
int runThread(EdThreadFn fn, void* arg);
int getThreadCount();
pthread_t getThreadID();

// The library's threads have been initialised (by agent initialisation or handle creation).
void ed_set_threads_enabled();
bool ed_threads_enabled();

EdLock* createLock(const char* name);
int takeLock(EdLock* lock);
int releaseLock(EdLock* lock);
int takeLockEx(EdLock* lock, int note);
int releaseLockEx(EdLock* lock, int note);
int tryLock(EdLock* lock);
int destroyLock(EdLock* lock);

int makeCondition(pthread_cond_t* cond, pthread_mutex_t* mutex);
EdCondition* createCondition();
int waitOnCondition(EdCondition* cond);
// 0 when signalled, ETIMEDOUT (110) when the time ran out, EINVAL for a negative time.
int waitCondition(EdCondition* cond, int64_t seconds, int64_t microseconds);
int signalCondition(EdCondition* cond);
int destroyCondition(EdCondition* cond);

EdConditionEx* createConditionEx();
int signalConditionEx(EdConditionEx* cond);
int waitConditionEx(EdConditionEx* cond, int64_t seconds);
int destroyConditionEx(EdConditionEx* cond);

int doSleep(int64_t seconds);
int doSleepMs(int64_t microseconds);
// seconds * 1000000 + milliseconds * 1000 microseconds, when the library's threads are enabled.
int ed_sleep(int64_t seconds, int64_t milliseconds);

// Microseconds since the epoch on the process clock.
int64_t ed_now_us();
int getCurrentTime(struct timeval* tv, void* zone);
// now + relative; microseconds carried into seconds; the deadline holds nanoseconds.
int makeAbsoluteFromRelative(const struct timeval* relative, struct timespec* deadline);

void initMemoryHandler(EdLock* lock);
void freeMemoryHandler();
void* doMalloc(size_t size);
void* doCalloc(size_t count, size_t size);
void* doRealloc(void* ptr, size_t size);
void doFree(void* ptr);
char* doStrdup(const char* text);

void* dbgMalloc(const char* file, int line, size_t size);
void* dbgCalloc(const char* file, int line, size_t count, size_t size);
char* dbgStrdup(const char* file, int line, const char* text);
void* dbgRealloc(const char* file, int line, void* ptr, size_t size);
void dbgFree(const char* file, int line, void* ptr);
void _add_mem_entry(void* ptr, const char* file, int line, size_t size);
void _rmv_mem_entry(void* ptr);
void _dump_mem_list(const char* path);
void _rmv_mem_list();
// Creates the tracker's lock so that the dbg family records; nothing in production does this.
void ed_enable_mem_tracker_ForTest();

char* trim_string(char* text);
char* trim_string2(char* text);
char* trim_string3(char* text);

void msglog(int level, const char* format, ...);
