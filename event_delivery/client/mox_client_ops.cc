// Traffic of a client handle: the put and get paths, the event manager's functions, callback
// registration, the receivers, and the interface's small helpers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/client/mox_client.h"
#include "event_delivery/client/transport_controller.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/state_correlator.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/ed_text.h"

namespace {

constexpr const char* kModule = "ed_agent_comm";

// Every transport of a handle has the handle's kind; the kind is read from the handle, since a
// buffering handle's flush thread makes a transport the active one at every send.
bool sending(const MoxHandle* h) { return h->kind == MOX_KIND_SENDER; }

// Asks the active transport, not the handle: a receiver's handle with no active transport counts
// as not receiving, so mox_get_event reports nothing and ed_start starts no thread.
bool receiving(const MoxHandle* h) {
  return h->active_transport != nullptr && h->active_transport->info->kind == MOX_KIND_RECEIVER;
}

// The put path after the checks: filters, conversion, normalisation, hand-over.
int put_prepared(MoxHandle* h, const char* text) {
  // With in_flush_events set, the text skips filtering, conversion and normalisation and goes on
  // as it came.
  const bool flushing = h->in_flush_events != 0;
  if (!flushing && !h->no_filtering && mox_filter_event(h, text, ED_FILTER_SUBMISSION)) return 0;
  char* converted = nullptr;
  if (!flushing && !h->no_utf8_conversion) converted = mox_to_utf8(text, h->code_sets.local_cs);
  // Each stage works on the result of the one before and may give null, in which case the previous
  // text stands. current only borrows from text, converted or normalised and is not freed itself.
  const char* current = converted ? converted : text;
  char* normalised = flushing ? nullptr : mox_normalize_msg(current, strlen(current));
  if (normalised != nullptr) current = normalised;
  int rc;
  int length = static_cast<int>(strlen(current));
  if (length == 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "zero length message is discarded");
    rc = -1;
  } else if (h->correlation_on) {
    // With correlation on, the event goes to the correlator instead of the put function, and the
    // caller gets the full length as if it had been handed on.
    if (correlate_event(h, current)) {
      rc = length;
    } else {
      ED_DIAG(ED_DIAG_WNG, kModule, "Correlation could not process the event: return error to appl");
      rc = -1;
    }
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "process event. len [%d]", length);
    rc = h->event_manager->put(h, current, length);
    if (rc < 0) rc = -1;
  }
  // Both copies end here, so the put function and the correlator have to copy whatever they keep.
  free(converted);
  free(normalised);
  return rc;
}

}  // namespace

int mox_put_event(MoxHandle* h, const char* text) {
  if (h == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "mox_put_event null mox handle");
    return -1;
  }
  // The results tell the cases apart: -1 for a null handle, a receiver's handle or a null text, 0
  // for an event over the size limit, -2 for a missing event manager. An event_max_size of 0 means
  // no limit; with 4096, a text of 4096 bytes passes and one of 4097 is dropped. The raw text is
  // measured, before conversion can change its length.
  if (!sending(h) || text == nullptr) return -1;
  const AgentInfo* info = h->agent_info;
  long length = static_cast<long>(strlen(text));
  if (info != nullptr && info->event_max_size != 0 && length > info->event_max_size) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Event length %ld is greater than the max size allowed %ld. The event was discarded.",
            length, static_cast<long>(info->event_max_size));
    ED_DIAG(ED_DIAG_ERR, kModule, "Event: %s", text);
    return 0;
  }
  if (h->event_manager == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "mox_put_event null event manager");
    return -2;
  }
  return put_prepared(h, text);
}

int mox_put_event_l(MoxHandle* h, const char* text) { return mox_put_event(h, text); }

int mox_put_event_to_location(MoxHandle*, const char*, const char*) {
  ED_DIAG(ED_DIAG_ERR, kModule, "This function (mox_put_event_to_location) is not supported");
  return 0;
}

void gw_hack_set_in_flush_events(MoxHandle* h, int on) {
  if (h != nullptr) h->in_flush_events = on ? 1 : 0;
}

// ---- get path --------------------------------------------------------------------------------

namespace {

// An event is handed over only once it is committed: if ed_commit fails, the text is freed and the
// caller sees no event. Without a cache ed_commit returns 1 and the text passes straight through.
// The caller owns the returned buffer and releases it with free.
char* get_one(MoxHandle* h, int* length) {
  *length = 0;
  if (h == nullptr || h->event_manager == nullptr || h->event_manager->get == nullptr) return nullptr;
  const AgentInfo* info = mox_handle_info(h) ? mox_handle_info(h) : gglobal_agent_info();
  char* text = h->event_manager->get(h, info->maxPacketSize, length);
  if (text != nullptr && !ed_commit(h)) {
    free(text);
    *length = 0;
    return nullptr;
  }
  return text;
}

}  // namespace

int mox_get_event(MoxHandle* h, char** event) {
  *event = nullptr;
  if (h == nullptr || !receiving(h)) return 0;
  int length = 0;
  *event = get_one(h, &length);
  return *event ? length : 0;
}

char* mox_receive_event(MoxHandle* h) {
  char* event = nullptr;
  mox_get_event(h, &event);
  return event;
}

// Delivers at most one event, whatever count is asked for; status becomes 0 with an event and 4
// without, and may be null.
char* mox_get_events(MoxHandle* h, int, int* status) {
  char* event = mox_receive_event(h);
  if (status) *status = event ? 0 : 4;
  return event;
}

char* mox_get_event_package(MoxHandle* h, int n, int* status) { return mox_get_events(h, n, status); }

char* mox_get_event_list(MoxHandle* h, int n, int* status) {
  if (h != nullptr && h->event_manager != nullptr && h->event_manager->get_many != nullptr) h->event_manager->get_many(h, n);
  if (status) *status = 4;
  return nullptr;
}

// ---- receivers and callbacks -------------------------------------------------------------------

int ed_start(MoxHandle* h) {
  if (h == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "null pTHC");
    return -1;
  }
  // Only a buffering receiver starts its thread here, with em_put_cache_f as the target so that
  // incoming events fill the cache. A receiver without a cache starts its thread in
  // mox_register_callback.
  if (mox_handle_cache_controller(h) != nullptr && receiving(h)) {
    TC_setProcess(h->transport_controller, em_put_cache_f);
    TC_start_receiver(h);
  }
  return 1;
}

int ed_commit(MoxHandle* h) {
  if (h == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "null pTHC");
    return 0;
  }
  CacheController* cc = mox_handle_cache_controller(h);
  if (cc != nullptr && (h->active_transport == nullptr || receiving(h))) {
    bool ok = cc_commit(cc);
    ED_DIAG(ED_DIAG_TR2, kModule, ok ? "committed" : "not committed");
    return ok ? 1 : 0;
  }
  return 1;
}

int mox_register_callback(MoxHandle* h, EmCallbackFn fn) {
  if (h == nullptr || h->event_manager == nullptr) return -1;
  if (sending(h)) {
    ED_DIAG(ED_DIAG_WNG, kModule, "callback not appropriate for send mode");
    return 0;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "register application callback");
  h->event_manager->app_callback = fn;
  // With a cache, the thread from ed_start already fills it, so the callback is attached to the
  // cache's output. Without one, em_call_api becomes the receiver's target and the thread is
  // started here. The target is set before the start because the thread discards a buffer when it
  // finds no process function.
  if (CacheController* cc = mox_handle_cache_controller(h)) return cc_setProcessFunction(cc, em_call_api) == 0 ? 0 : -1;
  TC_setProcess(h->transport_controller, em_call_api);
  return TC_start_receiver(h) == 0 ? 0 : -1;
}

int mox_get_event_notify(MoxHandle* h) {
  if (h != nullptr && sending(h)) return 0;
  ED_DIAG(ED_DIAG_ERR, kModule, "Function NOT supported - see mox_register_callback");
  return -1;
}

int mox_stop_receivers(MoxHandle* h) {
  if (h == nullptr || sending(h)) return 0;
  return tc_stop_receivers(h, 0) == 0 ? 0 : -1;
}

int mox_status_stop_receivers(MoxHandle* h) {
  if (h == nullptr || sending(h)) return 0;
  int rc = tc_stop_receivers(h, 1);
  return rc > 0 ? 1 : rc < 0 ? -1 : 0;
}

int mox_flushing_cache(MoxHandle* h) { return em_flushing_cache(h); }
int mox_cache_empty(MoxHandle* h) { return em_cache_empty(h); }

// No transport of this system secures its traffic (the QVD type is refused at set-up).
int universal_mox_is_secure(MoxHandle*) { return 0; }
int mox_is_secure() { return 0; }

int universal_mox_connection_status(MoxHandle* h) {
  if (h == nullptr || h->active_transport == nullptr || h->active_transport->ops.connection_status == nullptr) return 0;
  return h->active_transport->ops.connection_status(h->active_transport->info);
}

int universal_mox_handle_disconnect(MoxHandle* h) {
  if (h == nullptr || h->active_transport == nullptr || h->active_transport->ops.close == nullptr) return 0;
  return h->active_transport->ops.close(h->active_transport->info);
}

MoxHandle* universal_get_common_part(MoxHandle* h) { return h; }
int common_agent_get_retry(MoxHandle* h) { return h ? h->retry_interval : 0; }
int wrapper_thread_delay() { return 0; }
int wrapper_timeout() { return 0; }
int universal_wrapper_thread_delay() { return 0; }
int universal_wrapper_timeout() { return 0; }

void ed_Log(const char* level, const char* text1, const char* text2) {
  static const struct { const char* name; int level; } kLevels[] = {
      {"TR0", ED_DIAG_TR0}, {"TR1", ED_DIAG_TR1}, {"TR2", ED_DIAG_TR2}, {"WARN", ED_DIAG_WNG}, {"ERR", ED_DIAG_ERR}};
  // A null or unknown level name matches nothing and the message is dropped; null texts are
  // printed as NULL.
  for (const auto& l : kLevels) {
    if (level != nullptr && strcmp(level, l.name) == 0) {
      ED_DIAG(l.level, kModule, "[%s] %s", text1 ? text1 : "NULL", text2 ? text2 : "NULL");
      return;
    }
  }
}

// ---- timers ----------------------------------------------------------------------------------

EdTimer* ed_timer_new(int64_t seconds, int64_t microseconds) {
  auto* t = static_cast<EdTimer*>(ed_xcalloc(1, sizeof(EdTimer)));
  if (!ed_timer_set(t, seconds, microseconds)) {
    free(t);
    return nullptr;
  }
  return t;
}

EdTimer* ed_timer_create() { return ed_timer_new(5, 0); }

int ed_timer_set(EdTimer* t, int64_t seconds, int64_t microseconds) {
  if (t == nullptr) return 0;
  t->seconds = seconds;
  t->microseconds = microseconds;
  // The condition is created once and kept, so a timer can be set again with a new duration.
  if (t->cond == nullptr) t->cond = createCondition();
  if (t->cond == nullptr) {
    printf("bad cond_init\n");
    return 0;
  }
  return 1;
}

int ed_timer_wait(EdTimer* t) {
  if (t == nullptr || t->cond == nullptr) return -1;
  return waitCondition(t->cond, t->seconds, t->microseconds);
}

int ed_timer_destroy(EdTimer* t) {
  if (t == nullptr) return -1;
  destroyCondition(t->cond);
  free(t);
  return 0;
}

int ed_sleep22(int64_t seconds, int64_t microseconds) {
  if (!ed_threads_enabled()) return 0;
  EdTimer* t = ed_timer_new(seconds, microseconds);
  // If the timer could not be made, t is null; ed_timer_wait then gives -1 and ed_timer_destroy
  // accepts it. The condition is private to this call, so no other code signals it and the
  // duration is what ends the wait.
  int rc = ed_timer_wait(t);
  ed_timer_destroy(t);
  return rc;
}

// ---- event manager ---------------------------------------------------------------------------

EventManager* em_create() {
  auto* em = static_cast<EventManager*>(ed_xcalloc(1, sizeof(EventManager)));
  em->max_count = 1;
  return em;
}

int em_init(EventManager*) { return 0; }

int em_destroy(EventManager* em) {
  free(em);
  return 0;
}

int em_test(const EventManager* em) {
  printf("EM test maxCount: %ld\n", em ? static_cast<long>(em->max_count) : 0L);
  return 0;
}

int em_check(const EventManager* em) {
  if (em == nullptr) return -1;
  if (em->owner == nullptr) return -2;
  // The transport is tested before the cache, so -4 does not say whether a cache controller
  // exists.
  if (em->owner->active_transport == nullptr) return -4;
  if (mox_handle_cache_controller(em->owner) == nullptr) return -3;
  return 0;
}

namespace {

// A result of -4 is accepted because the cache can take and give events while no transport is
// active.
bool em_usable(const MoxHandle* h) {
  int rc = h != nullptr ? em_check(h->event_manager) : -1;
  return rc == 0 || rc == -4;
}

}  // namespace

int em_put_cache_f(MoxHandle* h, const char* text, int) {
  if (!em_usable(h)) return -1;
  CacheController* cc = mox_handle_cache_controller(h);
  // The length argument is ignored and cc_put gets the text alone, so the text has to be
  // null-terminated. The controller is tested here because em_usable also accepts -4, which leaves
  // the cache unchecked.
  return cc != nullptr ? cc_put(cc, text) : -1;
}

char* em_get_cache_f(MoxHandle* h, int size, int* length) {
  *length = 0;
  if (!em_usable(h)) return nullptr;
  char* text = cc_get(mox_handle_cache_controller(h), size);
  if (text != nullptr) *length = static_cast<int>(strlen(text));
  return text;
}

int em_call_api(MoxHandle* h, const char* text, int length) {
  // The callback needs no cache: a receiver without one hands events straight to it.
  int parts = h != nullptr ? em_check(h->event_manager) : -1;
  // Codes -3 and -4 are let through, so a missing cache or transport does not keep the event from
  // the application.
  if (parts == -1 || parts == -2) return -1;
  EventManager* em = h->event_manager;
  // first_chance takes the event by returning 0 or more; the callback is asked if it returns a
  // negative value or is not set. For 120 bytes, -1 from first_chance and 0 from the callback give
  // 120; if both refuse, the result is -1.
  if (em->first_chance != nullptr && em->first_chance(h, text, 0) >= 0) return length;
  if (em->app_callback != nullptr && em->app_callback(h, text, length) >= 0) return length;
  return -1;
}

int em_flushing_cache(MoxHandle* h) {
  CacheController* cc = mox_handle_cache_controller(h);
  return cc != nullptr ? cc_is_flushing(cc) : 0;
}

int em_cache_empty(MoxHandle* h) {
  CacheController* cc = mox_handle_cache_controller(h);
  // No cache counts as empty here and as not flushing in em_flushing_cache, so
  // mox_destroy_handle_delay does not wait for a handle without one.
  return cc != nullptr ? cc_cache_empty(cc) : 1;
}
