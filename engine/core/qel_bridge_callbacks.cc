/*
 * Forwards event publication and request notification through two file-local function pointers;
 * installing overwrites both together, and a null pointer simply turns its own callback into a
 * no-op.
 */
#include "engine/core/qel_bridge_callbacks.h"

namespace {
QelPublishEventsFunc gPublish = nullptr;
QelNotifyNewRequestFunc gNotify = nullptr;
}  // namespace

void qelInstallBridgeCallbacks(QelPublishEventsFunc publish, QelNotifyNewRequestFunc notify) {
  gPublish = publish;
  gNotify = notify;
}

void publish_events(void* buffer) {
  if (gPublish) gPublish(buffer);
}

void DROMA_notifyNewRequest(void* object, unsigned priority, unsigned orderWord, const char* sourceId,
                            unsigned reason) {
  if (gNotify) gNotify(object, priority, orderWord, sourceId, reason);
}
