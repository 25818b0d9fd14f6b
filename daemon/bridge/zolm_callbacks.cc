// The engine's callbacks into the daemon: requests the engine places on or removes from a
// resource (replicated as operator requests of the object), the engine's event buffers (to the
// publisher agent) and the engine's trace lines (into the daemon's trace). Nothing leaves the
// engine while a what-if simulation runs.
// Threads: installed by the bridge before the engine runs; called on the thread driving the
// engine.
#include "daemon/bridge/zolm_callbacks.h"

#include <cstring>
#include <list>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/request.h"
#include "daemon/core/res_base.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/dv/qel_trace.h"

namespace zolm {

namespace {

constexpr unsigned kNotifyAdd = 0x20000000;
constexpr unsigned kNotifyDel = 0x40000000;

uint32_t bandOf(unsigned priority) {
  if (priority <= 0x1FFFFFF) return 0;
  if (priority <= 0x2FFFFFF) return 1;
  if (priority <= 0x3FFFFFF) return 2;
  return 3;
}

uint32_t actionOf(unsigned orderId) {
  switch (orderId) {
    case 8: return REQUEST_START;
    case 4: return REQUEST_STOP;
    case 2: return REQUEST_MOVE;
    case 1: return REQUEST_LOCK;
    default: return orderId;
  }
}

}  // namespace

void notifyNewRequest(void* object, unsigned priority, unsigned orderId, const char* source, unsigned flag) {
  if (DROMA_ZOLM::simulationMode != 0) return;
  // The engine hands back the "config/pointer" text: only a live object it names is told.
  const char* text = static_cast<const char*>(object);
  ResBase* target = ObjectIds::resolve(text);
  if (target == nullptr) {
    droma_trace(TR_INFO, 1, 1270, "DROMA_notifyNewRequest() reference %.64s names no object: ignored",
                text != nullptr ? text : "");
    return;
  }
  auto* r = new request();
  r->action = actionOf(orderId);
  r->source = strdup(source != nullptr ? source : "");
  r->priority = bandOf(priority);
  r->flag = flag == kNotifyAdd ? 2 : flag == kNotifyDel ? 4 : 1;
  std::list<request*> list{r};
  target->flagResourceRequest(&list);
  list.clear();
}

void publishEvents(void* buffer) {
  if (DROMA_ZOLM::simulationMode != 0 || DROMA_ZOLM::sv_droma_pub == nullptr) return;
  DROMA_ZOLM::sv_droma_pub->publish(buffer);
}

void engineTrace(IString*, unsigned category, unsigned level, const char* text) {
  droma_trace(static_cast<int>(category), static_cast<int>(level), 1, "%s", text != nullptr ? text : "");
}

void installEngineCallbacks() {
  qelInstallBridgeCallbacks(&publishEvents, &notifyNewRequest);
  qelInstallTraceSink(&engineTrace);
}

}  // namespace zolm
