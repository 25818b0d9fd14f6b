// A subscriber of a group services group; this group services serves the subscription of
// "HostMembership", the nodes whose group services run. The first notification after
// subscribing carries the full membership (HA_GS_SUBSCRIPTION_MEMBERSHIP), later ones the
// changes the subscription control asks for (delta joins, delta leaves); the loss of group
// services arrives as HA_GS_SUBSCRIPTION_GS_HAS_DIED.
//
// Threads: requests from any thread; notifications through the controller's dispatch, one at a
// time for this subscriber. Records are valid only during the callback.
// Invariant: a subscriber keeps the client it attached to at construction (Client::forNewTarget).
#pragma once

#include <string>

#include "platform/gs/gs_client.h"
#include "platform/gs/gs_types.h"

namespace qopl_gscl_V1 {

class GSSubscriber : private zq::gs::Target {
 public:
  GSSubscriber(const char* groupName, unsigned subscriptionControl);
  virtual ~GSSubscriber();
  GSSubscriber(const GSSubscriber&) = delete;
  GSSubscriber& operator=(const GSSubscriber&) = delete;

  // 2 = subscriber.
  virtual int type() const;
  virtual void delayedErrorCb(const ha_gs_delayed_error_notification_t* notify);
  [[nodiscard]] virtual ha_gs_rc_t subscribeGroup();
  [[nodiscard]] virtual ha_gs_rc_t unsubscribeGroup();
  virtual void subscribeCb(const ha_gs_subscription_notification_t* notify);

  const std::string& groupName() const { return its_GroupName; }

 private:
  void deliver(const zq::gs::GsNotify& n) override;
  zq::gs::GsNotify diedNotification() const override;

  std::string its_GroupName;
  unsigned its_Control;
  zq::gs::Client& its_Client;
  uint32_t its_Id;
};

}  // namespace qopl_gscl_V1
