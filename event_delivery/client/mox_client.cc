/*
 * Builds and tears down the handle through which a program sends or receives events. The public
 * creators differ in their arguments and end in one routine, which allocates a zeroed handle,
 * reads its configuration, then brings up cache, correlation, transports and event processing in
 * that order. A record of component bits goes through the build, and a final check of it decides
 * whether the caller gets the handle or a null with the cause in mox_errno. A handle that fails at
 * either stage goes through the same destroy function that callers use, so that function has to
 * cope with a half-built one.
 */
#include "event_delivery/client/mox_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/cache/event_cache.h"
#include "event_delivery/client/transport_controller.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/ed_text.h"
#include "event_delivery/lib/state_correlator.h"

namespace {

constexpr const char* kModule = "ed_agent_comm";

struct StatusBit {
  int bit;
  const char* name;
  int error;
};
// Check order: the codes are assigned 821 to 827 in this order.
constexpr StatusBit kChecked[] = {
    {HC_PTHC_ALLOC, "HC_PTHC_ALLOC", 821},     {HC_PROCESSES, "HC_PROCESSES", 822},
    {HC_C_CONTROLLER, "HC_C_CONTROLLER", 823}, {HC_COMMON_AGENT, "HC_COMMON_AGENT", 824},
    {HC_T_LIST, "HC_T_LIST", 825},             {HC_T_CONTROLLER, "HC_T_CONTROLLER", 826},
    {HC_JVM, "HC_JVM", 827},
};
constexpr StatusBit kPrimary = {HC_T_PRIMARY, "HC_T_PRIMARY", 820};
constexpr StatusBit kCorrelator = {HC_STATE_CORRELATOR, "HC_STATE_CORRELATOR", 0};

// The bits in ok and enabled are independent. A component that is not wanted is marked OK but not
// enabled: a sender without correlation has HC_JVM in ok alone and passes the check.
struct Creation {
  int ok = 0;
  int enabled = 0;
  int first_error = 0;  // the component that failed first, in creation order
  void fail(int error) {
    if (first_error == 0) first_error = error;
  }
};

void trace_status(const Creation& c, const StatusBit& b) {
  ED_DIAG(ED_DIAG_TR1, kModule, "status %s %sENABLED %sOK", b.name, (c.enabled & b.bit) ? "" : "NOT ",
          (c.ok & b.bit) ? "" : "*NOT* ");
}

// True when every required component is OK; mox_errno names the first failure otherwise.
bool check_status(const Creation& c, int kind) {
  int missing = 0;
  for (const auto& b : kChecked) {
    trace_status(c, b);
    if (!(c.ok & b.bit) && missing == 0) missing = b.error;
  }
  trace_status(c, kCorrelator);
  trace_status(c, kPrimary);
  if (kind == MOX_KIND_RECEIVER && !(c.ok & HC_T_PRIMARY) && missing == 0) missing = kPrimary.error;
  if (missing == 0) return true;
  // A recorded failure outranks the table order. If the cache cannot be opened, build_components
  // returns before HC_PROCESSES is set, so missing is 822 here, while first_error holds 823 and is
  // the code reported.
  mox_errno = c.first_error != 0 ? c.first_error : missing;
  return false;
}

void read_locations(MoxHandle* h, const char* default_location) {
  int count = 0;
  char** entries = common_split_entries_n(h->agent_info, "ServerLocation", &count, MOX_MAX_LOCATIONS);
  for (int i = 0; i < count; ++i) h->server_locations[h->location_count++] = ed_xstrdup(entries[i]);
  free(entries);
  if (h->location_count == 0 && default_location != nullptr) {
    h->server_locations[h->location_count++] = ed_xstrdup(default_location);
  }
}

// The handle's configuration; 1 ends creation.
int configure_handle(MoxHandle* h, const char* file, const char* location) {
  h->agent_info = ac_create();
  ac_copy(h->agent_info, gglobal_agent_info());
  if (common_agent_init(file, h->agent_info) > 0) return 1;
  init_diagnostics();
  mox_buffer_init(h->agent_info);
  AgentHandleSettings s{};
  ac_handle_settings(h->agent_info, &s);
  if (s.test_mode) {
    h->test_mode = 1;
    testmode_override(h->agent_info);
  }
  // A result of 0 gets a second try after legacy_check, and creation ends if it is still 0. Test
  // mode skips both steps, so a test handle goes on without usable transports.
  if (evaluate_transport_list(h) == 0 && !h->test_mode) {
    legacy_check(h->agent_info, h->kind);
    if (evaluate_transport_list(h) == 0) {
      fprintf(stderr, "evaluate_transport_list ERROR\n");
      fprintf(stderr, "Error - transports cannot be created\n");
      return 1;
    }
  }
  EventManager* em = em_create();
  em->owner = h;
  h->event_manager = em;
  h->event_cache = cache_constructor(static_cast<EventCache*>(ed_xcalloc(1, sizeof(EventCache))));
  // Buffering puts a cache between the application and the transports; without it the manager
  // calls the transport functions directly. get_many is set in direct mode alone and stays null
  // otherwise, so it has to be tested before use.
  if (h->agent_info->do_buffer) {
    CacheController* cc = cc_create();
    cc_init(cc);
    cc->owner = h;
    h->event_cache->pCC = cc;
    em->mode = EM_MODE_CACHED;
    em->put = em_put_cache_f;
    em->get = em_get_cache_f;
  } else {
    em->mode = EM_MODE_DIRECT;
    em->put = tc_put_f;
    em->get = tc_get_f;
    em->get_many = tc_get_many_f;
  }
  mox_utf8_init(h->agent_info, &h->code_sets);
  read_locations(h, location);
  if (s.in_mox_server) h->internal_server_data = static_cast<unsigned char*>(ed_xcalloc(8, 1));
  h->no_utf8_conversion = s.no_utf8_conversion ? 1 : 0;
  h->retry_interval = s.retry_interval;
  h->ping_timeout = s.ping_timeout;
  h->ping_calls = s.ping_calls;
  if (s.use_state_correlation) {
    h->correlation_on = 1;
    const char* url = agent_getenv(h->agent_info, "StateCorrelationConfigURL");
    if (url != nullptr) h->correlation_config_location = ed_xstrdup(url);
  }
  return 0;
}

// Steps 4 to 8 of creation: cache, correlation, transports, processes.
void build_components(MoxHandle* h, Creation& c, const char* location, int port, int opt_a, int opt_b) {
  c.ok = HC_PTHC_ALLOC | HC_C_CONTROLLER | HC_COMMON_AGENT;
  CacheController* cc = mox_handle_cache_controller(h);
  if (cc != nullptr) {
    c.enabled |= HC_C_CONTROLLER;
    ED_DIAG(ED_DIAG_TR1, kModule, "calling cache controller open");
    if (cc_open(cc) < 0) {
      c.ok &= ~HC_C_CONTROLLER;
      c.fail(823);
      return;
    }
  }
  c.ok |= HC_JVM | HC_STATE_CORRELATOR;
  if (h->kind == MOX_KIND_SENDER && h->correlation_on) {
    c.enabled |= HC_JVM | HC_STATE_CORRELATOR;
    if (!init_jvm(h)) {
      h->correlation_on = 0;
      // The cleared HC_JVM bit is one check_status requires, so creation fails with 827. The
      // correlator was not tried and stays OK.
      c.ok = (c.ok & ~(HC_JVM | HC_STATE_CORRELATOR)) | HC_STATE_CORRELATOR;
      c.fail(827);
      ED_DIAG(ED_DIAG_WNG, kModule, "unable to start JVM");
    } else if (!init_state_correlator(h, mox_agent_getallenv(h->agent_info))) {
      h->correlation_on = 0;
      // Here the JVM runs and keeps its bit. The correlator's bit is cleared, but check_status
      // does not require it, so the sender is still created and puts its events uncorrelated
      // because correlation_on is 0.
      c.ok = (c.ok & ~(HC_JVM | HC_STATE_CORRELATOR)) | HC_JVM;
      ED_DIAG(ED_DIAG_WNG, kModule, "unable to initialize state correlation");
    }
  }
  TransportController* tc = TC_create();
  TC_init(tc);
  tc->handle = h;
  h->transport_controller = tc;
  TC_init_transport_list(tc);
  c.ok |= HC_T_LIST | HC_T_CONTROLLER;
  c.enabled |= HC_T_LIST | HC_T_CONTROLLER;
  int rc = TC_primaryTransport(tc, location, static_cast<uint16_t>(port), opt_a, opt_b, h->kind);
  if (rc > 0) {
    c.ok |= HC_T_PRIMARY;
    ED_DIAG(ED_DIAG_TR1, kModule, "primary transport established [rc=%d]", rc);
  } else {
    ED_DIAG(ED_DIAG_WNG, kModule, "unable to create primary transport [rc=%d]", rc);
    // A sender may start without a primary transport: no failure is recorded and check_status
    // ignores the missing bit. For a receiver the same result ends creation with 820.
    if (h->kind == MOX_KIND_RECEIVER) c.fail(820);
  }
  c.ok |= HC_PROCESSES;
  // Comes last because ed_start needs the transport controller made above. A sender's cached
  // events go out through tc_put_f; a receiver's incoming ones are led into the cache by ed_start.
  if (cc != nullptr && (c.enabled & HC_C_CONTROLLER) && (c.ok & HC_C_CONTROLLER)) {
    if (h->kind == MOX_KIND_SENDER) {
      if (cc_setProcessFunction(cc, tc_put_f) != 0) {
        c.ok &= ~HC_PROCESSES;
        c.fail(822);
      }
    } else {
      ed_start(h);
    }
  }
}

MoxHandle* create_handle(const char* file, const char* location, int port, int opt_a, int opt_b, int kind) {
  threadInit();
  ed_set_threads_enabled();
  // The zeroed block matters: mox_destroy_handle tests or frees the pointers it finds, and after a
  // failed configuration several have not been set yet.
  auto* h = static_cast<MoxHandle*>(ed_xcalloc(1, sizeof(MoxHandle)));
  h->kind = kind;
  if (configure_handle(h, file, location) > 0) {
    mox_destroy_handle(h);
    mox_errno = MOX_ERRNO_CONFIG;
    ED_DIAG(ED_DIAG_ERR, kModule, "initialze handle failed mox_errno[%d]", mox_errno);
    return nullptr;
  }
  Creation c;
  build_components(h, c, location, port, opt_a, opt_b);
  if (check_status(c, kind)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "mox_create_handle Handle created!");
    return h;
  }
  ED_DIAG(ED_DIAG_ERR, kModule, "Handle *NOT* created! mox_errno[%d]", mox_errno);
  mox_destroy_handle(h);
  ED_DIAG(ED_DIAG_TR1, kModule, "Handle destroyed!");
  return nullptr;
}

}  // namespace

// ---- creation and destruction ----------------------------------------------------------------

MoxHandle* mox_create_handle_c(const char* file, const char* location, int port, int opt_a, int opt_b,
                               int delivery_mode) {
  if (delivery_mode != 0 && delivery_mode != 1) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Error Invalid delivery_mode");
    return nullptr;
  }
  return create_handle(file, location, port, opt_a, opt_b, delivery_mode == 0 ? MOX_KIND_SENDER : MOX_KIND_RECEIVER);
}

MoxHandle* mox_create_handle_r(const char* file, const char* location, int port, int opt_a, int opt_b) {
  return mox_create_handle_c(file, location, port, opt_a, opt_b, 0);
}

MoxHandle* mox_create_handle_rcv(const char* file, const char* location, int port, int opt_a, int opt_b) {
  return mox_create_handle_c(file, location, port, opt_a, opt_b, 1);
}

MoxHandle* mox_create_handle_receive_r(const char* file, const char* location, int port, int opt_a, int opt_b) {
  return mox_create_handle_rcv(file, location, port, opt_a, opt_b);
}

// Mode 0 makes a sender and 1 a receiver, as in mox_create_handle_c, but opt_b is fixed at 2 for a
// sender and 0 for a receiver. With a null location read_locations has no fallback, so its list
// comes from the configuration alone.
MoxHandle* mox_create_KRT_handle(const char* file, int opt_a, int mode) {
  if (mode == 1) return mox_create_handle_c(file, nullptr, 0, opt_a, 0, 1);
  if (mode == 0) return mox_create_handle_c(file, nullptr, 0, opt_a, 2, 0);
  ED_DIAG(ED_DIAG_ERR, kModule, "Error Invalid delivery_mode");
  return nullptr;
}

void mox_destroy_handle(MoxHandle* h) {
  if (h == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "null mox handle");
    return;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "destroying handle");
  h->destroying = 1;
  // state_correlator is tested too because build_components clears correlation_on when correlation
  // fails to start, and what was built by then still has to be deleted.
  if (h->correlation_on || h->state_correlator != nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "deleting state correlator");
    delete_state_correlator(h);
  }
  h->correlation_on = 0;
  // A buffering sender's cache passes its events to tc_put_f, so the cache controller is destroyed
  // while the transport controller still exists.
  if (CacheController* cc = mox_handle_cache_controller(h)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "destroying cache controller");
    cc_destroy(cc);
  }
  if (h->transport_controller != nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "destroying transport controller");
    TC_destroy(h->transport_controller);
    h->transport_controller = nullptr;
  }
  free_transport_names(h);
  em_destroy(h->event_manager);
  h->event_manager = nullptr;
  mox_utf8_cleanup(&h->code_sets);
  if (h->event_cache != nullptr) {
    cache_destructor(h->event_cache);
    free(h->event_cache);
  }
  if (h->internal_server_data == nullptr) ED_DIAG(ED_DIAG_TR2, kModule, "NO internal-krt-mox-data .");
  free(h->internal_server_data);
  if (h->output_stream != nullptr) fclose(h->output_stream);
  for (int i = 0; i < h->location_count; ++i) free(h->server_locations[i]);
  free(h->correlation_config_location);
  free(h->state_correlator);  // the virtual machine itself stays for the life of the process
  ac_destroy(h->agent_info);
  free(h);
  ED_DIAG(ED_DIAG_TR1, kModule, "handle destroyed");
}

// max_seconds_to_wait selects the wait: 0 lasts until a running flush ends and a negative value
// until the cache is empty, both without a time limit; a positive value waits for an empty cache
// up to that many seconds. The handle is then destroyed, even if events are left at the limit.
void mox_destroy_handle_delay(MoxHandle* h, int max_seconds_to_wait) {
  if (h != nullptr) {
    long polls = 0;
    const long limit = max_seconds_to_wait > 0 ? 4L * max_seconds_to_wait : -1;
    auto waiting = [&]() { return max_seconds_to_wait == 0 ? em_flushing_cache(h) != 0 : em_cache_empty(h) == 0; };
    while (waiting() && (limit < 0 || polls < limit)) {
      // The argument is in microseconds, whatever the name suggests, so four polls make a second:
      // a wait of 3 gives a limit of 12 polls.
      doSleepMs(250000);
      ++polls;
    }
  }
  mox_destroy_handle(h);
}
