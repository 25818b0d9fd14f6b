// Cache controller of a buffering handle: every event the application sends goes into the
// handle's event cache, and one flush thread takes the oldest event (or a packet) out, hands it
// to the process function (a sender's transport controller, or a receiver's application
// callback) and steps over it only once it was accepted. "BufferFlushRate" paces the thread.
// Threads: the put path (any application thread), the flush thread, and a receiver thread.
// Lock order: the wrap lock before the cache lock. Every read and write of the cache record,
// the thread state, the stop flag and connectionAvailable happens under the cache lock; the
// flush thread also holds the wrap lock over a whole flush step, so a put that would wrap over
// the read position waits for that step.
// A process function result of CC_NEVER_DELIVERS means no transport of the handle can ever
// accept an event: the thread logs that once and stops sending (the events stay in the cache).
#pragma once

#include "event_delivery/cache/event_cache.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/lib/mox_handle.h"

constexpr int CC_STATE_FLUSHING = 2;
constexpr int CC_STATE_IDLE = 3;
constexpr int CC_STATE_STOPPED = 5;
constexpr int CC_NEVER_DELIVERS = -2;

struct CacheController {
  int max_count;  // 1
  int count;
  MoxHandle* owner;             // its event_cache is the cache used
  MoxProcessFn process;
  EdLock* cache_lock;
  EdLock* wrap_lock;
  int thread_state;
  int stop_flag;
  int connectionAvailable;
  int delivery_impossible;      // set once the process function said CC_NEVER_DELIVERS
};

CacheController* cc_create();
int cc_init(CacheController* cc);
int cc_open(CacheController* cc);
int cc_setProcessFunction(CacheController* cc, MoxProcessFn fn);
int cc_start(CacheController* cc);
int cc_stop(CacheController* cc);
int cc_destroy(CacheController* cc);
int cc_put(CacheController* cc, const char* text);
char* cc_get(CacheController* cc, int size);
bool cc_commit_cache(CacheController* cc, bool lock);
bool cc_commit(CacheController* cc);
bool cc_is_flushing(CacheController* cc);
bool cc_cache_empty(CacheController* cc);
int send_event_packet(CacheController* cc, int* taken, int size, bool one_event, int* status);
void* send_events_thread(void* cc);
bool if_filter_events(MoxHandle* handle, char* buffer, int length);
int filter_callback(const char* text, int flag, void* record);
// The flush period in seconds for a "BufferFlushRate" (events per minute).
int cc_flush_period(int rate);
// Whether the flush thread stopped sending because nothing can deliver (read under the cache lock).
bool cc_delivery_impossible(CacheController* cc);
// The handle's cache controller, or null.
CacheController* mox_handle_cache_controller(const MoxHandle* handle);
