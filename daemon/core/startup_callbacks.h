// The callbacks and the registration response of the start-up registrations: the nodes of the
// domain (NodeRgstrSlctCbk makes the Node objects from the first event and keeps them up to date)
// and the domain's operational quorum (PeerDomainRgstrCbk), and EvntRgstrResp, the answer of any
// event registration. Each callback takes part once in its registrar's wait (first-event
// accounting) and keeps the last error it met.
//
// Threads: handleCallback and processResponse run on the RMC dispatch thread; the registrar reads
// the errors with the bundle locked. The bundle is shared, so a first event after the registrar
// gave up still finds it.
#pragma once

#include <cstdint>

#include "daemon/core/rmc_exchange.h"
#include "daemon/core/rmc_responses.h"

class DROMA;
class DROMASubscriber;
class Equivalency;
class Node;
class ResBase;

enum first_time_t { NOT_FIRST_TIME = 0, FIRST_TIME = 1, FIRST_TIME_NO_SIGNAL = 2 };

// Counts the registrar's outstanding answer down for the first event (unless told not to) and
// signals; a failure of the bundle's primitives goes to error. Nothing happens after the first.
void accountFirstEvent(ConditionBundle& cond, first_time_t& firstTime);

class EvntRgstrResp : public RegistrationResponse {
 public:
  EvntRgstrResp(DROMA* droma, BundlePtr cond);
  ~EvntRgstrResp() override;
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }
  mc_registration_id_t getRegID() const { return id; }

 private:
  [[maybe_unused]] ResBase* pRsrc = nullptr;
  DROMA* pDROMA;
  KeptError pError;
  BundlePtr pCond;
  mc_registration_id_t id = 0;
};

class NodeRgstrSlctCbk : public RMACEventCallbackV1 {
 public:
  NodeRgstrSlctCbk(DROMA* droma, DROMASubscriber* subscriber, Equivalency* equ, BundlePtr cond);
  int handleCallback(RMACResponseBaseV1* response) override;
  cu_error_t* getError() const { return pError.get(); }
  // Creates the default equivalency of all nodes as the start-up does (the handles are not used).
  void createLocalRsrc(const zq_resource_handle_t* handles, unsigned count);

 private:
  void handleEvent(const mc_event_2_t& ev);
  // The initial event of a node: makes or refreshes it and registers it.
  void nodeReported(const mc_event_2_t& ev, Node* node);

  DROMA* pItsDROMA;
  [[maybe_unused]] DROMASubscriber* pItsGSSub;
  Equivalency* pItsEquiv;
  KeptError pError;
  BundlePtr pCond;
  first_time_t firstTime = FIRST_TIME;
};

class PeerDomainRgstrCbk : public RMACEventCallbackV1 {
 public:
  // droma: the singleton told of the quorum state (null: none).
  PeerDomainRgstrCbk(DROMA* droma, BundlePtr cond) : pItsDROMA(droma), pCond(std::move(cond)) {}
  int handleCallback(RMACResponseBaseV1* response) override;
  cu_error_t* getError() const { return pError.get(); }

 private:
  DROMA* pItsDROMA;
  KeptError pError;
  BundlePtr pCond;
  first_time_t firstTime = FIRST_TIME;
};

// The select string of the peer domain of the cluster: Name=="<name>", quotes and backslashes
// of the name escaped.
std::string peerDomainSelect(const char* clusterName);
