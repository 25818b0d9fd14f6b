// Seam of the resource model and the daemon object: the DROMA, ResBase and model operations the
// resource classes call and whose subsystems (the core's checks and factories, subscriptions)
// have not landed yet. Those that stand in for later work are marked "least"; the issues that
// bring the real ones replace them and remove this file.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "event/publisher/droma_publisher.h"

namespace {

// The EventFilter of a Subscription entry {Consumer, EventFamily, EventFilter}, or null.
zq_sd_element_t* eventFilter(zq_array_t* subscriptions, uint32_t i) {
  zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
  if (sd == nullptr || sd->count < 3 || sd->elems[2].data_type != ZQ_UINT64) return nullptr;
  return &sd->elems[2];
}

}  // namespace

bool DROMA::validateSubscribers(const zq_array_t* subscriptions, char** answer) {
  std::string list;
  for (uint32_t i = 0; subscriptions != nullptr && i < subscriptions->count; ++i) {
    const zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
    if (sd == nullptr || sd->count == 0 || sd->elems[0].data_type != ZQ_CHAR_PTR) continue;
    const char* consumer = sd->elems[0].value.ptr_char;
    if (consumer == nullptr || *consumer == '\0') continue;
    list += (list.empty() ? "" : " ") + std::string(consumer);
  }
  if (list.empty()) {
    *answer = strdup("");
    if (*answer == nullptr) throw std::bad_alloc();
    return true;
  }
  return validatePublisherList(list.c_str(), answer, true);
}

// Least: while the publisher agent cannot check (it runs with the engine on the master), only the
// built-in "RMC" is known; the first other name is refused.
bool DROMA::validatePublisherList(const char* list, char** answer, bool configured) {
  std::string names = list != nullptr ? list : "";
  char* result = nullptr;
  bool valid = false;
  if (gpPubM != nullptr)
    valid = gpPubM->validateConsumerList(names.c_str(), configured ? nullptr : its_Publishers, &result) == 0;
  if (result == nullptr) {
    std::string refused;
    for (size_t at = 0; at < names.size() && refused.empty();) {
      size_t end = names.find(' ', at);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(at, end - at);
      if (!name.empty() && name != "RMC") refused = name;
      at = end + 1;
    }
    valid = refused.empty();
    result = strdup(valid ? names.c_str() : refused.c_str());
    if (result == nullptr) throw std::bad_alloc();
  }
  droma_trace(TR_INFO, 2, 3181, "DROMA::validatePublisherList() [%s]: %s [%s]", names.c_str(),
              valid ? "valid" : "refused", result);
  *answer = result;
  return valid;
}

zq_array_t* Equivalency::bldArray(ObjList* objects) {
  if (objects == nullptr || objects->empty()) return cu_ptr_empty_array;
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(objects->size()));
  if (out == nullptr) die(1, __LINE__, __FILE__);
  uint32_t k = 0;
  for (void* o : *objects) out->elems[k++].ptr_rsrc_handle = static_cast<ResBase*>(o)->getRsrcHndl();
  return out;
}

void ResBase::prepSubscription(zq_array_t* subscriptions) {
  itsResetInitBit.clear();
  itsResetInitBitValid = subscriptions != nullptr && subscriptions->count > 0;
  for (uint32_t i = 0; itsResetInitBitValid && i < subscriptions->count; ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    itsResetInitBit.push_back(filter != nullptr && (filter->value.val_uint64 & 1) != 0);
    if (filter != nullptr) filter->value.val_uint64 &= ~1ull;
  }
}

void ResBase::prepSubscription2(zq_array_t* subscriptions, bool clear) {
  if (!itsResetInitBitValid || subscriptions == nullptr) return;
  for (uint32_t i = 0; i < subscriptions->count && i < itsResetInitBit.size(); ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    if (filter == nullptr || !itsResetInitBit[i]) continue;
    filter->value.val_uint64 = clear ? filter->value.val_uint64 & ~1ull : filter->value.val_uint64 | 1ull;
  }
}

void ResBase::invalidateResetBit() { itsResetInitBitValid = false; }

// Least: the registry never holds an initial-event bit (prepSubscription clears it before every
// write), so there is nothing to reset until the subscriptions keep their own.
void ResBase::resetSubscriberInitBit() {
  droma_trace(TR_INFO, 2, 3182, "ResBase::resetSubscriberInitBit() %s", rsrcName != nullptr ? rsrcName : "");
}
