/*
 * Moves events from the application to a process function through the owner's event cache. cc_put
 * splits its text at the event delimiter and appends event by event, while send_events_thread
 * reads from the head, calls the process function and steps on after a positive result. The calls
 * build on one another: cc_create, cc_init for the locks, an owner set by the caller, cc_open for
 * the cache, then cc_setProcessFunction, which also starts the thread. connectionAvailable, set
 * from the last send, decides whether a put is filtered or may wait for room.
 */
#include "event_delivery/cache/cache_controller.h"

#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/tis_codeset.h"

namespace {

constexpr const char* kModule = "ed_cache_controller";
constexpr int64_t kRetryPauseUs = 250000;
constexpr int64_t kPollUs = 100000;

EventCache* cache_of(const CacheController* cc) { return cc->owner ? cc->owner->event_cache : nullptr; }

// Null controller or owner: the warning with the caller's name; false when either is missing.
bool usable(const CacheController* cc, const char* name) {
  if (cc == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "%s pCC NULL", name);
    return false;
  }
  if (cc->owner == nullptr || cc->owner->event_cache == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "%s pTHC NULL", name);
    return false;
  }
  return true;
}

// Holds a lock for the enclosing block and lets it go on every way out, early returns included.
// The bare blocks in this file end such a hold before a sleep, a process function call or another
// lock.
struct Locked {
  explicit Locked(EdLock* l) : lock(l) { takeLock(lock); }
  ~Locked() { releaseLock(lock); }
  EdLock* lock;
};

int read_state(CacheController* cc) {
  Locked g(cc->cache_lock);
  return cc->thread_state;
}

struct FlushPacing {
  int64_t pause_ms;
  long log_interval;
};

// Pauses of 5 s and more give a log interval of 0 cycles: every cycle is then logged (the
// interval is a divisor, so it is never below 1).
FlushPacing busy_pacing(int period) {
  int64_t pause = static_cast<int64_t>(period) * 1000;
  // Period 0 means no pause and one log line in 500000 cycles. Period 1 gives 5000 / 1001 = 4
  // cycles, and period 5 gives 5000 / 5001 = 0, raised to 1.
  long interval = pause == 0 ? 500000 : static_cast<long>(5000 / (pause + 1));
  return {pause, interval < 1 ? 1 : interval};
}

}  // namespace

CacheController* mox_handle_cache_controller(const MoxHandle* handle) {
  if (handle == nullptr || handle->event_cache == nullptr) return nullptr;
  return static_cast<CacheController*>(handle->event_cache->pCC);
}

// Rounds 60 / rate by its first decimal: a rate of 24 gives 2 and 600 / 24 = 25, whose last digit
// 5 rounds up to 3, while a rate of 25 gives 24 and stays at 2. Zero or less means no pacing; from
// 60 on the result stays at 1.
int cc_flush_period(int rate) {
  if (rate <= 0) return 0;
  if (rate >= 60) return 1;
  int period = 60 / rate;
  if ((600 / rate) % 10 > 4) ++period;
  return period;
}

CacheController* cc_create() {
  auto* cc = static_cast<CacheController*>(ed_xcalloc(1, sizeof(CacheController)));
  cc->max_count = 1;
  cc->thread_state = CC_STATE_STOPPED;
  // Assumed available until a send is refused; with 0 here cc_put would run the cache filter
  // before a first send was tried.
  cc->connectionAvailable = 1;
  ED_DIAG(ED_DIAG_TR1, kModule, "cacche controller: created");
  return cc;
}

int cc_init(CacheController* cc) {
  if (cc == nullptr) return -1;
  cc->cache_lock = createLock("cache controller lock");
  cc->wrap_lock = createLock("cache controller wrap lock");
  ED_DIAG(ED_DIAG_TR1, kModule, "cacche controller: %s", "initialized");
  return 0;
}

int cc_open(CacheController* cc) {
  ED_DIAG(ED_DIAG_TR1, kModule, "cc_open()");
  if (!usable(cc, "cc_open")) return -1;
  AgentInfo* info = mox_handle_info(cc->owner);
  if (info == nullptr) info = gglobal_agent_info();
  if (!info->initialized) mox_buffer_init(info);
  ED_DIAG(ED_DIAG_TR1, kModule, "cache controller: buf_path = %s", info->buffer_path ? info->buffer_path : "NULL");
  EventCache* ec = cache_of(cc);
  Locked g(cc->cache_lock);
  ec->persistence = info->persistence;
  // Opening the same file again succeeds and leaves the cache as it is. A different path goes on
  // to cache_open_file, which refuses a cache that already has a file, so the call returns -1.
  bool already = cache_is_open(ec) && info->buffer_path != nullptr && cache_file_name(ec) != nullptr &&
                 strcmp(cache_file_name(ec), info->buffer_path) == 0;
  if (!already && !cache_open_file(ec, info->buffer_path, info->max_size, info->persistence != 0)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "cache controller: Opening cache failed %s:%ld:%d.",
            info->buffer_path ? info->buffer_path : "NULL", static_cast<long>(info->max_size), info->persistence);
    return -1;
  }
  ec->pCC = cc;
  ED_DIAG(ED_DIAG_TR1, kModule, "cacheAlreadyOpen %s PERSISTENCE %s FilePath %s", already ? "TRUE" : "FALSE",
          info->persistence ? "TRUE" : "FALSE", info->buffer_path ? info->buffer_path : "NULL");
  return 0;
}

// Can be called again to swap the function: the extra thread that cc_start launches finds the
// state claimed and ends at once. The lock must be free before cc_start, which waits for a new
// thread to claim the state under that same lock.
int cc_setProcessFunction(CacheController* cc, MoxProcessFn fn) {
  if (cc == nullptr) return -1;
  {
    Locked g(cc->cache_lock);
    cc->process = fn;
  }
  return cc_start(cc);
}

int cc_start(CacheController* cc) {
  if (cc == nullptr) return -1;
  ED_DIAG(ED_DIAG_TR1, kModule, " spinning cache controller");
  if (runThread(send_events_thread, cc) != 0) {
    ED_DIAG(ED_DIAG_ERR, kModule, "polling thread creation failed() bufferd");
    return -1;
  }
  long polls = 0;
  for (int s = read_state(cc); s != CC_STATE_FLUSHING && s != CC_STATE_IDLE; s = read_state(cc)) {
    doSleepMs(kPollUs);
    ++polls;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "waitcount..%ld...", polls);
  return 0;
}

// Returns at once if the thread was never started, as the state is still stopped. Otherwise the
// thread sees the flag only at the end of a cycle, after its pause: with a flush rate of 1 that
// can take 60 seconds plus the send in progress.
int cc_stop(CacheController* cc) {
  if (cc == nullptr) return 0;
  int state;
  {
    Locked g(cc->cache_lock);
    cc->stop_flag = 1;
    state = cc->thread_state;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "cc_stop: waiting for stop");
  while (state != CC_STATE_STOPPED) {
    doSleepMs(kPollUs);
    state = read_state(cc);
  }
  return 0;
}

// The thread uses cc and both locks, so it has to be gone before they are released. pCC is cleared
// only if it still points here. No other thread is waited for: the caller must have ended its
// puts.
int cc_destroy(CacheController* cc) {
  if (cc == nullptr) return 0;
  ED_DIAG(ED_DIAG_TR1, kModule, "cc_destroy waiting for thread...");
  cc_stop(cc);
  if (cc->owner != nullptr && cc->owner->event_cache != nullptr) {
    cc_commit_cache(cc, true);
    if (cc->owner->event_cache->pCC == cc) cc->owner->event_cache->pCC = nullptr;
  }
  destroyLock(cc->wrap_lock);
  destroyLock(cc->cache_lock);
  free(cc);
  return 0;
}

// Pass lock as false only when the cache lock is already held. An empty cache is also cut back, so
// its file does not stay at its largest size. After a failed sync the next read in file mode
// starts again at head.
bool cc_commit_cache(CacheController* cc, bool lock) {
  if (!usable(cc, "cc_commit_cache")) return false;
  ED_DIAG(ED_DIAG_TR2, kModule, "committing cache");
  if (lock) takeLock(cc->cache_lock);
  EventCache* ec = cache_of(cc);
  bool ok = cache_sync(ec, false);
  if (ok) {
    if (cache_is_open(ec) && cache_is_empty(ec)) cache_truncate(ec);
    ED_DIAG(ED_DIAG_TR2, kModule, "cache_committed");
  } else {
    ED_DIAG(ED_DIAG_WNG, kModule, "cc_commit_cache: failed - will reset internal memory buffer ");
    cache_buffer_reset(ec);
  }
  if (lock) releaseLock(cc->cache_lock);
  return ok;
}

bool cc_commit(CacheController* cc) {
  bool ok = cc_commit_cache(cc, true);
  if (ok) ED_DIAG(ED_DIAG_TR2, kModule, "cache_committed");
  return ok;
}

bool cc_is_flushing(CacheController* cc) {
  if (!usable(cc, "cc_is_flushing")) return false;
  Locked g(cc->cache_lock);
  return !cache_is_empty(cache_of(cc)) && cc->connectionAvailable != 0;
}

bool cc_delivery_impossible(CacheController* cc) {
  if (cc == nullptr) return false;
  Locked g(cc->cache_lock);
  return cc->delivery_impossible != 0;
}

bool cc_cache_empty(CacheController* cc) {
  if (!usable(cc, "cc_cache_empty")) return true;
  Locked g(cc->cache_lock);
  return cache_is_empty(cache_of(cc));
}

// Takes text out for good: it is stepped over before the caller has used it, unlike in the flush
// path. A size of 0 means one event, otherwise size is the packet limit. The caller frees the
// text; null means nothing was read.
char* cc_get(CacheController* cc, int size) {
  if (!usable(cc, "cc_get")) return nullptr;
  Locked g(cc->cache_lock);
  EventCache* ec = cache_of(cc);
  char* text = nullptr;
  if (size == 0) {
    if (cache_get_curr_event(ec, &text) && text != nullptr) cache_step_file(ec);
  } else {
    if (cache_get_curr_packet(ec, size, &text) && text != nullptr) {
      cache_step_packet_file(ec, static_cast<int>(strlen(text)));
    }
  }
  return text;
}

// ---- flush ---------------------------------------------------------------------------------

namespace {

// The current event or packet, read under the cache lock: appends change the read window too.
int read_current(CacheController* cc, int size, bool one_event, char** text) {
  Locked g(cc->cache_lock);
  EventCache* ec = cache_of(cc);
  return one_event ? cache_get_curr_event(ec, text) : cache_get_curr_packet(ec, size, text);
}

// The sync puts the new head in the file, without which a restart would send the event again. One
// event is measured again by its delimiter, so length matters for packets only.
void step_over(CacheController* cc, bool one_event, int length) {
  Locked g(cc->cache_lock);
  EventCache* ec = cache_of(cc);
  if (one_event) {
    cache_step_file(ec);
  } else {
    cache_step_packet_file(ec, length);
  }
  cache_sync(ec, false);
  if (cache_is_empty(ec)) cache_truncate(ec);
}

void set_connection(CacheController* cc, int available) {
  Locked g(cc->cache_lock);
  cc->connectionAvailable = available;
}

}  // namespace

// Returns the process function's result, or 0 when nothing was sent. For an accepted event *taken
// is 1 and *status 0; after a refusal *status is negative and the event stays at the head. An
// unusable controller returns -1 without writing either output, so callers set them beforehand.
int send_event_packet(CacheController* cc, int* taken, int size, bool one_event, int* status) {
  if (!usable(cc, "send_event_packet")) return -1;
  ED_DIAG(ED_DIAG_TR2, kModule, "send_event_packet packetSize[%d] qty[%d]", size, one_event ? 1 : 0);
  *taken = 0;
  *status = -1;
  char* text = nullptr;
  int read = read_current(cc, size, one_event, &text);
  bool send = text != nullptr && read != 0;
  if (read != 0) {
    *taken = 1;
    // Pending appends are synced before the event is handed over. If that fails the send is called
    // off, but *taken stays 1 with a status of -1, which makes flush_once pause before the next
    // try.
    if (!cc_commit_cache(cc, true)) send = false;
  }
  if (read != 0 && text == nullptr) ED_DIAG(ED_DIAG_WNG, kModule, "cache_get_curr_.. return TRUE with no data");
  if (read == 0 && text != nullptr) ED_DIAG(ED_DIAG_WNG, kModule, "cache_get_curr_.. return FALSE with data");
  int rc = 0;
  int length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
  if (send) {
    MoxProcessFn fn;
    {
      // Only the pointer is read under the cache lock. The call runs without it, so a slow send
      // does not block appends that need no wrap lock. A null function counts as a refusal and
      // keeps the event cached.
      Locked g(cc->cache_lock);
      fn = cc->process;
    }
    rc = fn != nullptr ? fn(cc->owner, text, length) : 0;
    ED_DIAG(ED_DIAG_TR2, kModule, "procesing event %ld bytes returnc=%ld", static_cast<long>(length), static_cast<long>(rc));
    *status = rc > 0 ? 0 : -1;
    set_connection(cc, rc > 0 ? 1 : 0);
    if (rc == CC_NEVER_DELIVERS) *status = CC_NEVER_DELIVERS;
  }
  free(text);
  if (!send || rc <= 0) return rc < 0 ? rc : 0;
  if (one_event) {
    ED_DIAG(ED_DIAG_TR2, kModule, "updating cache by [%d] %s", 1, "event");
  } else {
    ED_DIAG(ED_DIAG_TR2, kModule, "updating cache by [%d] %s", length, "bytes");
  }
  step_over(cc, one_event, length);
  return rc;
}

namespace {

// One flush step under the wrap lock; sleeps the retry pause after a refused send. False once
// no transport can ever deliver.
bool flush_once(CacheController* cc, int packet_size, int* taken) {
  int status = 0;
  takeLock(cc->wrap_lock);
  send_event_packet(cc, taken, packet_size, packet_size == 0, &status);
  releaseLock(cc->wrap_lock);
  if (status == CC_NEVER_DELIVERS) {
    ED_DIAG(ED_DIAG_ERR, kModule,
            "no transport of this handle can deliver events; flushing stopped, cached events are kept");
    Locked g(cc->cache_lock);
    cc->delivery_impossible = 1;
    return false;
  }
  // Sleeps after the wrap lock is released, so a put that needs it can go ahead between tries. The
  // pause of the cycle itself comes on top.
  if (*taken && status != 0) doSleepMs(kRetryPauseUs);
  return true;
}

}  // namespace

void* send_events_thread(void* arg) {
  auto* cc = static_cast<CacheController*>(arg);
  ED_DIAG(ED_DIAG_TR1, kModule, "cache controller starting");
  {
    Locked g(cc->cache_lock);
    if (cc->thread_state != CC_STATE_STOPPED) {
      ED_DIAG(ED_DIAG_WNG, kModule, "cache controller thread already running");
      return nullptr;
    }
    cc->thread_state = CC_STATE_FLUSHING;  // claimed before the lock is let go: one thread only
  }
  AgentInfo* info = mox_handle_info(cc->owner);
  if (info == nullptr) info = gglobal_agent_info();
  const int packet_size = info->maxPacketSize;
  const int period = cc_flush_period(info->flush_rate);
  FlushPacing pacing = busy_pacing(period);
  ED_DIAG(ED_DIAG_TR1, kModule, "Starting cache controller thread. Periodicvalue=[%d] PacketSize=[%d]", period, packet_size);
  int state = CC_STATE_FLUSHING;
  long cycles = 0;
  int empty_cycles = 0;
  bool can_deliver = true;
  for (;;) {
    if (++cycles % pacing.log_interval == 0) ED_DIAG(ED_DIAG_TR2, kModule, "cache controller iteration [%ld]", cycles);
    int taken = 0;
    if (can_deliver) can_deliver = flush_once(cc, packet_size, &taken);
    // The second empty cycle since flushing last began leads to idle: the first raises
    // empty_cycles from 0 to 1, the next finds 1 and switches. Idle polls every 100 ms, which
    // matters with period 0, where the loop has no pause of its own. A refused event still counts
    // as taken.
    if (taken && can_deliver) {
      if (state == CC_STATE_IDLE) {
        state = CC_STATE_FLUSHING;
        pacing = busy_pacing(period);
        empty_cycles = 0;
      }
    } else if (state == CC_STATE_FLUSHING && empty_cycles++ >= 1) {
      state = CC_STATE_IDLE;
      pacing = {100, 49};
    }
    if (period != 0 && state == CC_STATE_FLUSHING) {
      ED_DIAG(ED_DIAG_TR2, kModule, "Flushrate timing being exercised %ld", static_cast<long>(period));
    }
    if (pacing.pause_ms > 0) doSleepMs(pacing.pause_ms * 1000);
    // This hold lasts to the end of the iteration and covers both the state and the stop flag. A
    // change of state is published only here, so others see it after the pause.
    Locked g(cc->cache_lock);
    cc->thread_state = state;
    if (cc->stop_flag) {
      ED_DIAG(ED_DIAG_TR1, kModule, "kill cache controller request granted");
      cc->thread_state = CC_STATE_STOPPED;
      break;
    }
  }
  return nullptr;
}

// ---- put -----------------------------------------------------------------------------------

bool if_filter_events(MoxHandle* handle, char* buffer, int length) {
  if (length <= 0 || buffer == nullptr) return false;
  ED_DIAG(ED_DIAG_TR2, kModule, "if_filter_events");
  const AgentInfo* info = mox_handle_info(handle);
  bool dropped = false;
  int offset = 0;
  // A kept event moves offset past it; a discarded one is closed up and offset stays, because the
  // next event now begins there. With 30 bytes and a first event of 10, rest is 20, those 20 bytes
  // move to the front and length becomes 20.
  while (offset < length) {
    int start = 0;
    int len = 0;
    if (ed_scan_for_n(buffer + offset, 1, length - offset, &start, &len) < 1 || len == 0) break;
    ED_DIAG(ED_DIAG_TR2, kModule, "checking one event");
    char* event = buffer + offset + start;
    long out_size = 2L * len + 1;
    char* copy = static_cast<char*>(ed_xmalloc(out_size));
    int n = tis_from_utf8(nullptr, event, len, copy, out_size - 1);
    copy[n > 0 ? n : 0] = '\0';
    int keep = !common_filter_event_l(info, copy, n > 0 ? n : 0, ED_FILTER_CACHE);
    free(copy);
    if (keep) {
      offset += start + len;
      continue;
    }
    ED_DIAG(ED_DIAG_TR1, kModule, "discard... shift.");
    dropped = true;
    int rest = length - (offset + start + len);
    if (rest > 0) {
      memmove(event, event + len, rest);
      event[rest] = '\0';
    } else {
      event[0] = '\0';
    }
    length -= len;
  }
  return dropped;
}

// Result 1 keeps the event and 0 discards it, the reverse of common_filter_event. A zero flag or
// null text gives 0. record must be a MoxHandle.
int filter_callback(const char* text, int flag, void* record) {
  if (!flag || text == nullptr) return 0;
  int keep = !common_filter_event(mox_handle_info(static_cast<MoxHandle*>(record)), text, ED_FILTER_CACHE);
  ED_DIAG(ED_DIAG_TR2, kModule, keep ? "FILTER_KEEP" : "FILTER_DISCARD");
  return keep ? 1 : 0;
}

namespace {

// Appends one event (with its 0x01) and syncs; false when either failed.
bool append_one(CacheController* cc, const char* event, int len) {
  EventCache* ec = cache_of(cc);
  bool wraps;
  {
    Locked g(cc->cache_lock);
    wraps = cache_will_wrap(ec, len);
  }
  // The answer above was fetched in its own short hold, because the wrap lock has to be taken
  // before the cache lock. Waiting here lets a flush step in progress finish.
  if (wraps) takeLock(cc->wrap_lock);
  ED_DIAG(ED_DIAG_TR2, kModule, "Cache event");
  bool appended;
  bool synced = false;
  {
    Locked g(cc->cache_lock);
    appended = cache_append_event_l(ec, event, len);
    if (appended) synced = cache_sync(ec, false);
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "cache_append_event %s [%d][%d]", appended && synced ? "succes" : "failed", appended, synced);
  if (wraps) releaseLock(cc->wrap_lock);
  if (!appended || !synced) {
    ED_DIAG(ED_DIAG_ERR, kModule, "write to cache unsuccessful append:sync [%d:%d]", appended, synced);
    return false;
  }
  return true;
}

// While the flush thread sends without a pause and the last send went through, an event that
// would overwrite unsent ones waits until older ones are sent: a burst is held back, not lost.
// Without a connection (or with a paced thread) the oldest unsent events make room, as in the
// cache's ring.
void wait_for_room(CacheController* cc, int len) {
  const AgentInfo* info = mox_handle_info(cc->owner);
  if (info == nullptr) info = gglobal_agent_info();
  if (cc_flush_period(info->flush_rate) != 0) return;
  for (;;) {
    {
      // The conditions are read afresh each round, so a refused send or a stop request ends the
      // wait. The strict > mirrors cache_append_event_l, which drops old events while free space
      // less pending bytes is <= the length. An event larger than the data area is let through, as
      // sending cannot make room for it.
      Locked g(cc->cache_lock);
      const EventCache* ec = cache_of(cc);
      bool sending = cc->connectionAvailable && !cc->delivery_impossible && !cc->stop_flag &&
                     (cc->thread_state == CC_STATE_FLUSHING || cc->thread_state == CC_STATE_IDLE);
      if (!sending || len > ec->maxsz - EC_HEADER_SIZE || cache_is_empty(ec) ||
          cache_free_space(ec) - ec->bytes_to_write > len)
        return;
    }
    doSleepMs(1000);
  }
}

}  // namespace

// Returns the bytes stored, delimiters included: events of 40 and 60 bytes give 100, or 40 if the
// second append fails. With nothing stored the result is 0 when the filter took the event and -1
// otherwise. Text after the last delimiter is not cached.
int cc_put(CacheController* cc, const char* text) {
  if (cc == nullptr || text == nullptr || cache_of(cc) == nullptr) return -1;
  {
    Locked g(cc->cache_lock);
    if (!cache_is_open(cache_of(cc))) {
      ED_DIAG(ED_DIAG_WNG, kModule, "cache is not open for cc_put");
      return -1;
    }
  }
  // A private copy: the cache filters may cut events out of it.
  char* buffer = ed_xstrdup(text);
  int length = static_cast<int>(strlen(buffer));
  int total = 0;
  bool filtered = false;
  for (int offset = 0; offset < length;) {
    char* end = static_cast<char*>(memchr(buffer + offset, ED_EVENT_DELIMITER, length - offset));
    if (end == nullptr) break;
    int len = static_cast<int>(end - (buffer + offset)) + 1;
    ED_DIAG(ED_DIAG_TR2, kModule, "cc_put: checking pCC->connectionAvailable");
    int available;
    {
      Locked g(cc->cache_lock);
      available = cc->connectionAvailable;
    }
    if (!available) {
      ED_DIAG(ED_DIAG_WNG, kModule, "connection NOT available - filter cache being evaluated.");
      if (if_filter_events(cc->owner, buffer + offset, len)) {
        ED_DIAG(ED_DIAG_TR1, kModule, "FILTEREDcache");
        filtered = true;
        break;  // the removal ends the text at this event
      }
    }
    wait_for_room(cc, len);
    if (!append_one(cc, buffer + offset, len)) break;
    total += len;
    offset += len;
  }
  free(buffer);
  if (total == 0) return filtered ? 0 : -1;
  return total;
}
