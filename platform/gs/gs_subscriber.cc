/*
 * Sends subscribe and unsubscribe requests through the client and passes incoming notifications to
 * virtual callbacks, which do nothing unless overridden. The id that attach returns at
 * construction goes into both requests, and the destructor gives it to detach.
 */
#include "platform/gs/gs_subscriber.h"

#include "platform/gs/gs_records.h"

namespace qopl_gscl_V1 {

using zq::gs::Client;

GSSubscriber::GSSubscriber(const char* groupName, unsigned subscriptionControl)
    : its_GroupName(groupName ? groupName : ""), its_Control(subscriptionControl), its_Client(Client::forNewTarget()) {
  its_Id = its_Client.attach(this);
}

GSSubscriber::~GSSubscriber() { its_Client.detach(its_Id); }

int GSSubscriber::type() const { return 2; }
void GSSubscriber::delayedErrorCb(const ha_gs_delayed_error_notification_t*) {}
void GSSubscriber::subscribeCb(const ha_gs_subscription_notification_t*) {}

ha_gs_rc_t GSSubscriber::subscribeGroup() {
  if (its_GroupName.empty()) return HA_GS_BAD_PARAMETER;
  // A name of 32 characters passes; one of 33 is refused here and no request goes out.
  if (its_GroupName.size() > static_cast<size_t>(HA_GS_MAX_GROUP_NAME)) return HA_GS_NAME_TOO_LONG;
  zq::gs::GsRequest r;
  r.op = zq::gs::OP_SUBSCRIBE;
  r.object = its_Id;
  r.group = its_GroupName;
  r.subscriptionControl = its_Control;
  return static_cast<ha_gs_rc_t>(its_Client.request(r));
}

ha_gs_rc_t GSSubscriber::unsubscribeGroup() {
  zq::gs::GsRequest r;
  r.op = zq::gs::OP_UNSUBSCRIBE;
  r.object = its_Id;
  r.group = its_GroupName;
  return static_cast<ha_gs_rc_t>(its_Client.request(r));
}

void GSSubscriber::deliver(const zq::gs::GsNotify& n) {
  // The records point into this local, which ends with the call; a type other than the two below
  // reaches no callback.
  zq::gs::NotificationRecords rec(n);
  if (n.type == HA_GS_SUBSCRIPTION_NOTIFICATION) subscribeCb(&rec.subscription);
  else if (n.type == HA_GS_DELAYED_ERROR_NOTIFICATION) delayedErrorCb(&rec.delayedError);
}

// Both membership lists stay empty, so a callback given this notification sees counts of 0 and
// null arrays, not the last known members.
zq::gs::GsNotify GSSubscriber::diedNotification() const {
  zq::gs::GsNotify n;
  n.type = HA_GS_SUBSCRIPTION_NOTIFICATION;
  n.group = its_GroupName;
  n.code = HA_GS_SUBSCRIPTION_GS_HAS_DIED;
  return n;
}

}  // namespace qopl_gscl_V1
