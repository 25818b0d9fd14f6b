// Client interface of the event console client library: creating, using and destroying handles
// (senders put event texts, receivers take them in), the event manager that routes puts and
// gets to the cache or the transports, and the small timer and scanning helpers of the
// interface. The plug-in library uses mox_agent_init, mox_agent_getenv, mox_create_handle_c,
// mox_put_event, mox_destroy_handle and ed_sleep.
// Threads: creating and destroying handles on several threads at once is not supported; the put
// path runs on the application's thread beside the handle's flush or receiver thread.
// Status codes: creation checks its components in the order 821, 822, 823, 824, 825, 826, 827
// (820 for a receiver's primary transport); mox_errno names the component that failed first in
// creation order, not a later one that was skipped because of it (a cache that cannot be opened
// gives 823). Without such a failure the first missing component in check order is named.
#pragma once

#include <cstdint>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/lib/mox_handle.h"

// Component status bits of a handle.
constexpr int HC_PTHC_ALLOC = 0x001;
constexpr int HC_C_CONTROLLER = 0x004;
constexpr int HC_COMMON_AGENT = 0x008;
constexpr int HC_T_LIST = 0x020;
constexpr int HC_T_CONTROLLER = 0x040;
constexpr int HC_JVM = 0x080;
constexpr int HC_STATE_CORRELATOR = 0x100;
constexpr int HC_PROCESSES = 0x200;
constexpr int HC_T_PRIMARY = 0x400;
constexpr int MOX_ERRNO_CONFIG = 48;

MoxHandle* mox_create_handle_c(const char* file, const char* location, int port, int opt_a, int opt_b,
                               int delivery_mode);
MoxHandle* mox_create_handle_r(const char* file, const char* location, int port, int opt_a, int opt_b);
MoxHandle* mox_create_handle_rcv(const char* file, const char* location, int port, int opt_a, int opt_b);
MoxHandle* mox_create_handle_receive_r(const char* file, const char* location, int port, int opt_a, int opt_b);
MoxHandle* mox_create_KRT_handle(const char* file, int opt_a, int mode);
void mox_destroy_handle(MoxHandle* handle);
void mox_destroy_handle_delay(MoxHandle* handle, int max_seconds_to_wait);

// Bytes handed on, 0 for a dropped event, negative for an error.
int mox_put_event(MoxHandle* handle, const char* text);
int mox_put_event_l(MoxHandle* handle, const char* text);
int mox_put_event_to_location(MoxHandle* handle, const char* text, const char* location);
int mox_get_event(MoxHandle* handle, char** event);
char* mox_receive_event(MoxHandle* handle);
char* mox_get_events(MoxHandle* handle, int n, int* status);
char* mox_get_event_package(MoxHandle* handle, int n, int* status);
char* mox_get_event_list(MoxHandle* handle, int n, int* status);
int mox_register_callback(MoxHandle* handle, EmCallbackFn fn);
int mox_get_event_notify(MoxHandle* handle);
int mox_stop_receivers(MoxHandle* handle);
int mox_status_stop_receivers(MoxHandle* handle);
int mox_flushing_cache(MoxHandle* handle);
int mox_cache_empty(MoxHandle* handle);
int universal_mox_is_secure(MoxHandle* handle);
int mox_is_secure();
int universal_mox_connection_status(MoxHandle* handle);
int universal_mox_handle_disconnect(MoxHandle* handle);
MoxHandle* universal_get_common_part(MoxHandle* handle);
int common_agent_get_retry(MoxHandle* handle);
int wrapper_thread_delay();
int wrapper_timeout();
int universal_wrapper_thread_delay();
int universal_wrapper_timeout();
void gw_hack_set_in_flush_events(MoxHandle* handle, int on);

int ed_start(MoxHandle* handle);
int ed_commit(MoxHandle* handle);
void ed_Log(const char* level, const char* text1, const char* text2);

// Timer record: a duration and a condition to wait on.
struct EdTimer {
  int64_t seconds;
  int64_t microseconds;
  EdCondition* cond;
};
int ed_sleep22(int64_t seconds, int64_t microseconds);
EdTimer* ed_timer_new(int64_t seconds, int64_t microseconds);
EdTimer* ed_timer_create();
int ed_timer_set(EdTimer* timer, int64_t seconds, int64_t microseconds);
int ed_timer_wait(EdTimer* timer);
int ed_timer_destroy(EdTimer* timer);

EventManager* em_create();
int em_init(EventManager* em);
int em_destroy(EventManager* em);
int em_test(const EventManager* em);
int em_put_cache_f(MoxHandle* handle, const char* text, int length);
char* em_get_cache_f(MoxHandle* handle, int size, int* length);
int em_call_api(MoxHandle* handle, const char* text, int length);
int em_flushing_cache(MoxHandle* handle);
int em_cache_empty(MoxHandle* handle);
// Where the event manager finds its handle's parts: 0 all there, -1 no manager, -2 no owner,
// -3 no cache controller, -4 no active transport.
int em_check(const EventManager* em);
