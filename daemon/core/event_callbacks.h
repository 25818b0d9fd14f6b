// The callbacks of the RMC event registrations made for automated resources: the selection
// callbacks (events on every resource a container's select string matches; the container is an
// equivalency or an aggregate) and the resource callbacks (events on one resource registered by
// its handle). They turn events into model changes, take part once in their registrar's wait
// (first-event accounting) and keep the last error they met. makeResource finds or makes the
// model object of a resource a selection reports.
//
// Threads: handleCallback runs on the RMC dispatch thread, one event at a time per session. The
// registrar reads errors (copyError), tells a callback to stop signalling (doNotSignal, with the
// bundle locked) and detaches a callback it gives up (detach, without the bundle locked); a
// delivery in progress holds the callback's delivery lock, so a detached callback never touches
// its target again. firstTime is guarded by the bundle's lock.
// Ownership: a recorded callback belongs to the object it is recorded on; one given up belongs
// to the exchange until RMC can no longer call it. The bundle is shared with the registrar.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "daemon/core/res_base.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/rmc_responses.h"
#include "daemon/core/startup_callbacks.h"

class ClassInfo;
class DROMA;
class Node;
class ResBase;
class Resource;

// The values an event reports, each type checked (a value of another type counts as absent and
// is traced).
struct ResourceEvent {
  const char* name = nullptr;
  bool hasOpState = false;
  uint32_t opState = 2147483647;
  const zq_array_t* nodeIds = nullptr;  // unsigned 64-bit
  bool hasType = false;
  uint32_t type = 2147483647;
  const zq_resource_handle_t* aggregate = nullptr;
  uint32_t startTO = 0, periodTO = 0, monitorTO = 0, stopTO = 0;
  bool hasMoveState = false;
  zq_movestate_t moveState = ZQ_MOVESTATE_NOTSUPPORTED;
  const zq_array_t* moveFrom = nullptr;  // unsigned 64-bit
  bool hasOpQuorumState = false;
  uint32_t opQuorumState = 2147483647;
  bool hasHealthState = false;
  uint32_t healthState = 2147483647;
  bool configChanged = false;
  // A change event (no flags): not the answer to a registration, nor a new match or its loss.
  bool changeEvent = false;
};
ResourceEvent readResourceEvent(const mc_event_2_t& ev);
// The error number of a registration refused, or of an error event, when RMC cannot reach the
// resource manager of the resource's node (a partition, a manager away): the resource is
// registered again once it can be.
constexpr int32_t kRmUnreachable = 0x40004;
// Whether an aggregate handle names a resource (header word not 0, its low half not 0x3fff,
// its high half not 0xffff).
bool isAggregateHandle(const zq_resource_handle_t* h);

// The common frame of the callbacks of this file.
class DromaEventCallback : public RMACEventCallbackV1 {
 public:
  explicit DromaEventCallback(BundlePtr cond) : pCond(std::move(cond)) {}
  int handleCallback(RMACResponseBaseV1* response) final;
  // The last error met (owned by the callback; read it while no event is delivered).
  cu_error_t* getError() const { return pError.get(); }
  // A copy of the last error (the caller owns it), or null.
  cu_error_t* copyError();
  bool hasError();
  // The error number of the last error event (0 when none came).
  int32_t eventErrnum() const { return its_EventErrnum.load(); }
  // A first event after this leaves the registrar's count alone. The bundle's lock is held.
  void doNotSignal();
  // The target goes away or the registration is given up: no later event touches it.
  void detach();
  bool isDetached() const { return its_Detached; }

 protected:
  // Handles one event; false ends the handling without first-event accounting.
  virtual bool handle(const mc_event_2_t& ev) = 0;
  // After an event was accounted. first: the first of its registration; waitedFor: a first
  // event that came while its registrar still waited for it.
  virtual void afterEvent(bool first, bool waitedFor) { (void)first, (void)waitedFor; }
  void setError(cu_error_t* error) { pError.set(error); }

  KeptError pError;
  BundlePtr pCond;

 private:
  void accountFirstEvent();

  std::mutex its_Delivery;
  std::atomic<bool> its_Detached{false};
  std::atomic<int32_t> its_EventErrnum{0};
  first_time_t firstTime = FIRST_TIME;
};

// ---- selection callbacks ----

class SlctCallback : public DromaEventCallback {
 public:
  SlctCallback(ResBase* container, DROMA* droma, BundlePtr cond)
      : DromaEventCallback(std::move(cond)), pItsDROMA(droma), pItsContainer(container) {}

 protected:
  bool handle(const mc_event_2_t& ev) final;
  void afterEvent(bool first, bool waitedFor) override;
  // The class's error event rule: true when the error is packaged (false: traced only).
  virtual bool reportsErrors() { return true; }
  // The class's own step for the flags of the event; the member found (may be replaced).
  // The trees a member made here joined go in trees: the engine is told of them once the event's
  // values are in the member.
  virtual bool onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node* node, ClassInfo* info, ResBase*& member,
                       ObjList& trees);
  // The class's update of a resource member.
  virtual void update(Resource* member, const ResourceEvent& v) = 0;
  void removeMember(ResBase* member);
  // A fixed resource member on no node yet is placed on the node the event names (its trees go in
  // trees).
  void placeOnNamedNode(Resource* member, Node* node, ObjList& trees);
  // A resource member without a name yet takes the one the event carries (its trees go in trees).
  void nameIfUnnamed(Resource* member, const char* name, ObjList& trees);
  // Makes the member of an event not known yet and releases the member lock; the trees it
  // touched go in trees.
  void makeMemberAndUnlock(const mc_event_2_t& ev, const ResourceEvent& v, ClassInfo* info, ResBase*& member,
                           ObjList& trees);

  DROMA* pItsDROMA;
  ResBase* pItsContainer;
  bool once = true;
};

class SlctOpStateCbk : public SlctCallback {
 public:
  using SlctCallback::SlctCallback;

 protected:
  bool onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node* node, ClassInfo* info, ResBase*& member,
               ObjList& trees) override;
  void update(Resource* member, const ResourceEvent& v) override;
};

// The selection callbacks whose error events are reported only from 1.2.0.0 on.
class SlctGatedCallback : public SlctCallback {
 public:
  using SlctCallback::SlctCallback;

 protected:
  bool reportsErrors() override;
};

class SlctMoveStateCbk : public SlctGatedCallback {
 public:
  using SlctGatedCallback::SlctGatedCallback;

 protected:
  void update(Resource* member, const ResourceEvent& v) override;
};

class SlctOpQuorumStateCbk : public SlctGatedCallback {
 public:
  using SlctGatedCallback::SlctGatedCallback;

 protected:
  void update(Resource* member, const ResourceEvent& v) override;
};

class SlctHealthStateCbk : public SlctGatedCallback {
 public:
  using SlctGatedCallback::SlctGatedCallback;

 protected:
  void update(Resource* member, const ResourceEvent& v) override;
};

class SlctConfigChgCbk : public SlctCallback {
 public:
  using SlctCallback::SlctCallback;

 protected:
  bool onFlags(const mc_event_2_t& ev, const ResourceEvent& v, Node* node, ClassInfo* info, ResBase*& member,
               ObjList& trees) override;
  void update(Resource* member, const ResourceEvent& v) override;
};

// ---- resource callbacks ----

class RsrcCallback : public DromaEventCallback {
 public:
  RsrcCallback(Resource* resource, BundlePtr cond) : DromaEventCallback(std::move(cond)), pRsrc(resource) {}

 protected:
  bool handle(const mc_event_2_t& ev) final;
  void afterEvent(bool first, bool waitedFor) override;
  // The class's handling of an event without error; false ends it (no error recorded, no
  // accounting).
  virtual bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) = 0;
  // The class's handling of an error event.
  virtual void onError(const mc_event_2_t& ev) = 0;
  // The resource's node is down (RMC reports the resource when it serves it again).
  virtual void onNodeOffline();
  // Whether the first event lowers the verification counter.
  virtual bool countsForVerify() { return true; }
  void errorEvent(const mc_event_2_t& ev, bool report);

  Resource* pRsrc;
  bool once = true;
  bool its_MadeKnown = false;  // the event handled last made the resource valid (delivery)
};

class RsrcOpStateCbk : public RsrcCallback {
 public:
  using RsrcCallback::RsrcCallback;

 protected:
  bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) override;
  void onError(const mc_event_2_t& ev) override;
  void onNodeOffline() override;

 private:
  void placeFixed(const ResourceEvent& v);
};

class RsrcMoveStateCbk : public RsrcCallback {
 public:
  using RsrcCallback::RsrcCallback;

 protected:
  bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) override;
  void onError(const mc_event_2_t& ev) override;
};

// The quorum and health callbacks: the error 0x40015 is never reported, the others from
// 1.2.0.0 on; their first event does not count for the verification.
class RsrcOptionalStateCbk : public RsrcCallback {
 public:
  using RsrcCallback::RsrcCallback;

 protected:
  void onError(const mc_event_2_t& ev) override;
  bool countsForVerify() override { return false; }
};

class RsrcOpQuorumStateCbk : public RsrcOptionalStateCbk {
 public:
  using RsrcOptionalStateCbk::RsrcOptionalStateCbk;

 protected:
  bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) override;
};

class RsrcHealthStateCbk : public RsrcOptionalStateCbk {
 public:
  using RsrcOptionalStateCbk::RsrcOptionalStateCbk;

 protected:
  bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) override;
};

class RsrcConfigChgCbk : public RsrcCallback {
 public:
  using RsrcCallback::RsrcCallback;

 protected:
  bool onEvent(const mc_event_2_t& ev, const ResourceEvent& v) override;
  void onError(const mc_event_2_t& ev) override;
};

// Finds or makes the model object (of droma) of a resource a selection reports and adds it to the
// container; pRsrc in and out; pError receives a packaged error (the caller owns it).
void makeResource(DROMA& droma, const zq_resource_handle_t* rsrcHndl, ClassInfo* pInfo, const char* rsrcName,
                  ResBase* container, int type, const zq_array_t* nodeIdAry, ResBase*& pRsrc, cu_error_t*& pError);
