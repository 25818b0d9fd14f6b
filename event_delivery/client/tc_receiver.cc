// The receiving side of the transport controller: receive passes over the list, the receiver
// thread and the stop of every transport's receivers.
#include <cstdlib>

#include "event_delivery/client/transport_controller.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_tc";
constexpr int64_t kPollDelayUs = 80000;

int warn(const char* text, int rc) {
  ED_DIAG(ED_DIAG_WNG, kModule, "%s", text);
  return rc;
}

// Next transport with the current one's parameters; < 1 ends a walk.
int choose_next(MoxHandle* h) {
  // This moves the handle on to another transport, which is why the walks read active_transport
  // anew at each step.
  int rc = tc_choose_like_current(h, TC_CHOOSE_NEXT);
  if (rc < 1) ED_DIAG(ED_DIAG_WNG, kModule, "Next Transport invalid [%d] [%d]\n", rc, h->transport_controller->currXport);
  return rc;
}

// The state is read under the receiver lock because the thread changes it under that lock.
// tc->receiver has to exist, since it holds the lock.
int receiver_state(TransportController* tc) {
  takeLock(tc->receiver->lock);
  int s = tc->receiver_state;
  releaseLock(tc->receiver->lock);
  return s;
}

// Doubles the packet limit, or the event limit if no packet limit is set: 4096 gives 8192. With
// both at 0 the size is 0, which makes tc_get_f stop at the first transport that delivers.
int receive_size(const MoxHandle* h) {
  const AgentInfo* info = mox_handle_info(h);
  if (info == nullptr) info = gglobal_agent_info();
  if (info->maxPacketSize != 0) {
    ED_DIAG(ED_DIAG_TR1, kModule, "packetsize using maxPacketSize*2 at %ld ", 2L * info->maxPacketSize);
    return 2 * info->maxPacketSize;
  }
  if (info->event_max_size != 0) {
    ED_DIAG(ED_DIAG_TR1, kModule, "packetsize using event_max_size*2 at %ld ", 2L * info->event_max_size);
    return 2 * info->event_max_size;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "packetsize for transport to cache set at %ld", 0L);
  return 0;
}

void* run_receiver_thread(void* arg) {
  auto* rc = static_cast<ReceiverControl*>(arg);
  ED_DIAG(ED_DIAG_TR1, kModule, "TC_run_receiver_thread %s.", "starting");
  if (rc == nullptr) return (warn("Cannot start revceiver in transport controller - null receiver handle", 0), nullptr);
  MoxHandle* h = rc->handle;
  if (h == nullptr) return (warn("Cannot start revceiver in transport controller - null common handle", 0), nullptr);
  TransportController* tc = h->transport_controller;
  if (tc == nullptr) return (warn("Cannot start revceiver in transport controller - null handle", 0), nullptr);
  takeLock(rc->lock);
  // Test and change happen under one lock, so that of two threads started for the same controller
  // one runs and the other ends here.
  if (tc->receiver_state != TC_RECEIVER_STOPPED) {
    releaseLock(rc->lock);
    return (warn("tc controller thread already running", 0), nullptr);
  }
  tc->receiver_state = TC_RECEIVER_RUNNING;
  releaseLock(rc->lock);
  const int size = receive_size(h);
  ED_DIAG(ED_DIAG_TR1, kModule, "delay set to %ld:%ld", 0L, static_cast<long>(rc->poll_delay_us / 1000));
  for (;;) {
    int length = 0;
    char* buffer = tc_get_f(h, size, &length);
    if (buffer != nullptr) {
      // The buffer belongs to this loop and is freed whatever process returns, so a process
      // function has to copy what it keeps.
      if (tc->process != nullptr) tc->process(h, buffer, length);
      free(buffer);
    }
    // In microseconds: 80000 waits 80 ms between passes. The stop flag is read after the pass and
    // this delay, so a stop request takes effect once the event in hand has been processed.
    doSleepMs(rc->poll_delay_us);
    takeLock(rc->lock);
    bool stop = tc->stop_flag != 0;
    if (stop) {
      ED_DIAG(ED_DIAG_TR1, kModule, "kill tc controller request granted");
      tc->receiver_state = TC_RECEIVER_STOPPED;
    }
    releaseLock(rc->lock);
    if (stop) break;
  }
  return nullptr;
}

}  // namespace

char* tc_get_f(MoxHandle* handle, int size, int* length) {
  *length = 0;
  if (handle == nullptr) return (warn("Null common handle", 0), nullptr);
  TransportController* tc = handle->transport_controller;
  if (tc == nullptr) return (warn("Null transport controller", 0), nullptr);
  if (handle->active_transport == nullptr) return nullptr;
  char* result = nullptr;
  const int n = TC_numTransports(tc);
  for (int step = 0; step < n; ++step) {
    Transport_t* t = handle->active_transport;
    TransportData* d = newTransportData();
    d->requested_size = size;
    t->info->skip = 0;
    int got = t->ops.receive ? t->ops.receive(t->info, d) : 0;
    if (got > 0 && d->data != nullptr) {
      free(result);  // a pass keeps the buffer of its last delivering step
      result = d->data;
      *length = got;
      d->borrowed = 1;  // the buffer survives the record
      // Recorded before choose_next below moves on to another transport.
      tc->lastsuccess_Xport = tc->currXport;
      if (EdDiag_level >= ED_DIAG_TR2) hexDump(result, got, 20);
    }
    destroyTransportData(d);
    if (got > 0 && size == 0) break;
    if (n > 1 && choose_next(handle) < 1) break;
  }
  return result;
}

int TC_start_receiver(MoxHandle* handle) {
  if (handle == nullptr) return warn("cannot start receiver - null common handle", -1);
  TransportController* tc = handle->transport_controller;
  if (tc == nullptr) return warn("cannot start receiver - null tc handle", -1);
  ED_DIAG(ED_DIAG_TR1, kModule, "TC_start_receiver() %s", "start");
  // The control record and its lock are made on the first start and reused by later ones.
  if (tc->receiver == nullptr) {
    tc->receiver = static_cast<ReceiverControl*>(ed_xcalloc(1, sizeof(ReceiverControl)));
    tc->receiver->poll_delay_us = kPollDelayUs;
    tc->receiver->handle = handle;
    tc->receiver->lock = createLock("receiver lock");
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "Spinning tc_receiver reader thread.");
  if (runThread(run_receiver_thread, tc->receiver) != 0) {
    ED_DIAG(ED_DIAG_ERR, kModule, "tc receiver thread failed!!!!");
    return -1;
  }
  long waits = 0;
  // The caller gets control back once the thread has reported its state. If a receiver was already
  // running, the new thread ends by itself and this loop sees RUNNING, so the call still returns
  // 0.
  for (int s = receiver_state(tc); s != TC_RECEIVER_RUNNING && s != 3; s = receiver_state(tc)) {
    doSleepMs(1000);  // ed_sleep(0, 0) is a yield; a millisecond keeps the poll cheap
    ++waits;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "tcr waitcount..%ld...", waits);
  return 0;
}

int TC_stop_receiver(TransportController* tc) {
  if (tc == nullptr) return warn("Cannot start revceiver in transport controller - null handle", -1);
  if (tc->receiver == nullptr) return warn("Cannot start revceiver in transport controller - null receiver handle", -1);
  // Must not be reached from a process function: the receiver thread sets TC_RECEIVER_STOPPED only
  // after that function has returned, so the wait below would not end. If the thread has already
  // stopped, the wait is over at the first look.
  takeLock(tc->receiver->lock);
  tc->stop_flag = 1;
  releaseLock(tc->receiver->lock);
  ED_DIAG(ED_DIAG_TR1, kModule, "tc_stop_receiver: waiting for stop");
  while (receiver_state(tc) != TC_RECEIVER_STOPPED) doSleepMs(1000);
  return 0;
}

int tc_stop_receivers(MoxHandle* handle, int check) {
  if (handle == nullptr) return warn("Null common handle", -1);
  TransportController* tc = handle->transport_controller;
  if (tc == nullptr) return warn("Null transport controller", -1);
  if (handle->active_transport == nullptr) return warn("Null transport", -1);
  const int n = TC_numTransports(tc);
  bool any_pending = false;
  bool any_error = false;
  int called = 0;
  for (int i = 0; i < n; ++i) {
    Transport_t* t = handle->active_transport;
    // A transport without this function is logged and passed over; it affects neither the count
    // nor the status.
    if (t->ops.stop_receivers == nullptr) {
      ED_DIAG(ED_DIAG_WNG, kModule, "stop_rcv has not been implemented for the current transport");
    } else {
      int rc = t->ops.stop_receivers(t->info, check);
      ++called;
      any_pending = any_pending || rc > 0;
      any_error = any_error || rc < 0;
    }
    if (n > 1 && choose_next(handle) < 1) break;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "%d stop receivers were called on transport list", called);
  // With check at 0 the transports' own results are not passed on, so mox_stop_receivers reports
  // -1 only when the controller or the active transport is missing.
  if (check == 0) return 0;
  // Pending outranks error, so a polling caller goes on waiting: results of 1, -1 and 0 give 1,
  // and -1 shows once nothing is pending.
  int status = any_pending ? 1 : any_error ? -1 : 0;
  ED_DIAG(ED_DIAG_TR2, kModule, "checkstatus rc %d", status);
  return status;
}
