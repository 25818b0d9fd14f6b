// Seam: the least of the resource model that the engine bridge reads and that the model's own
// work has not built yet: the subscriptions as records, the states of a managed resource as
// the engine is told them, the list comparison of the central object, and the hook through
// which the bridge learns that a model object is gone. The later model work replaces these
// bodies and keeps the declarations.
#include <algorithm>
#include <atomic>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/res_base.h"
#include "daemon/core/resource.h"

namespace {

std::atomic<ResBase::GoneHook> gGoneHook{nullptr};

// One entry of the Subscription attribute: Consumer (text), EventFamily, EventFilter; false
// for an entry of another shape.
bool readSubscription(const zq_value_t& value, subscription& out) {
  const zq_structured_data_t* sd = value.ptr_sd;
  if (sd == nullptr || sd->count < 3) return false;
  const zq_sd_element_t& consumer = sd->elems[0];
  const zq_sd_element_t& family = sd->elems[1];
  const zq_sd_element_t& filter = sd->elems[2];
  if (consumer.data_type != ZQ_CHAR_PTR || consumer.value.ptr_char == nullptr) return false;
  if (family.data_type != ZQ_UINT32 && family.data_type != ZQ_INT32) return false;
  if (filter.data_type != ZQ_UINT64 && filter.data_type != ZQ_INT64) return false;
  out.Consumer = consumer.value.ptr_char;
  out.EventFamily = family.value.val_uint32;
  out.EventFilter = filter.value.val_uint64;
  return true;
}

}  // namespace

void ResBase::setGoneHook(GoneHook hook) { gGoneHook = hook; }

void ResBase::notifyGone(ResBase* object) {
  if (GoneHook hook = gGoneHook.load()) hook(object);
}

std::list<subscription>* ResBase::getSubscriptions() {
  lock();
  std::list<subscription>* copy = nullptr;
  for (void* entry : itsSubscriptions ? *itsSubscriptions : ObjList()) {
    subscription s;
    if (!readSubscription(zq_value_t{.ptr_sd = static_cast<zq_structured_data_t*>(entry)}, s)) {
      droma_trace(TR_ERRORS, 1, 150, "ResBase::getSubscriptions() %s: an entry is no subscription",
                  rsrcName ? rsrcName : "");
      continue;
    }
    if (copy == nullptr) copy = new std::list<subscription>();
    copy->push_back(std::move(s));
  }
  unlock();
  return copy;
}

void DROMA::diffList(ObjList* newMbrs, ObjList* oldMbrs, ObjList** oldDelMbrs, ObjList** newAddMbrs,
                     ObjList** intersectMbrs) {
  if (oldDelMbrs == nullptr && newAddMbrs == nullptr && intersectMbrs == nullptr) return;
  auto fresh = [](ObjList** out) {
    if (out == nullptr) return;
    if (*out == nullptr) {
      *out = new ObjList();
    } else {
      (*out)->clear();
    }
  };
  fresh(oldDelMbrs);
  fresh(newAddMbrs);
  fresh(intersectMbrs);
  auto holds = [](const ObjList* list, void* e) {
    return list != nullptr && std::find(list->begin(), list->end(), e) != list->end();
  };
  for (void* e : newMbrs ? *newMbrs : ObjList()) {
    ObjList** to = holds(oldMbrs, e) ? intersectMbrs : newAddMbrs;
    if (to != nullptr) (*to)->push_back(e);
  }
  if (oldDelMbrs == nullptr || oldMbrs == nullptr) return;
  for (void* e : *oldMbrs) {
    if (!holds(newMbrs, e)) (*oldDelMbrs)->push_back(e);
  }
}

rmc_opstate_t Resource::getState(bool reported) {
  lock();
  rmc_opstate_t state = ResState;
  if (!reported) ReportedState = state;
  unlock();
  droma_trace(TR_INFO, 4, 930, "Resource::getState() %s: %d", rsrcName ? rsrcName : "", static_cast<int>(state));
  return state;
}

zq_movestate_t Resource::getMoveState() {
  if (!DROMA::codeEnabled(0x1020000)) return static_cast<zq_movestate_t>(999);
  lock();
  zq_movestate_t state = ResMoveState;
  unlock();
  return state;
}

uint32_t Resource::getOpQuorumState() {
  if (!DROMA::codeEnabled(0x1020000)) return RBOQ_NOT_SUPPORTED;
  lock();
  uint32_t state = ResBasedOpQuorumState;
  unlock();
  return state;
}

uint32_t Resource::getHealthState() {
  if (!DROMA::codeEnabled(0x1020000)) return 4;
  lock();
  uint32_t state = ResHealthState;
  unlock();
  return state;
}
