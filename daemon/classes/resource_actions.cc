// The resource actions of groups and managed resources: operator requests (SubmitRequest,
// ListRequest) on both, the subscriptions of groups (Subscribe, Unsubscribe). A node other than
// the master sends every action on to the master unread; the inputs are read by the checked
// readers of action_inputs.h.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "daemon/classes/action_inputs.h"
#include "daemon/classes/managed_resource.h"
#include "daemon/classes/redirection.h"
#include "daemon/classes/resource_group.h"
#include "daemon/classes/resource_group_values.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/res_base.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"

namespace {

void answerError(qopl_rmf2v::RMActionResponse* response, int index, cu_error_t* error) {
  response->ActionErrorResponse(index, error);
  response->ResponseComplete();
  cu_rel_error_1(error);
}

// Answers output (freed here) and completes the response.
void answerOutput(qopl_rmf2v::RMActionResponse* response, int index, zq_structured_data_t* output) {
  if (output == nullptr) throw std::bad_alloc();
  response->ActionResponse(index, output);
  response->ResponseComplete();
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = output});
}

// Request actions need release 1.2.0.0: true when the action was refused here (2621-026).
bool refusedBelowRelease(const DaemonContext& context, qopl_rmf2v::RMActionResponse* response, int index,
                         const char* function) {
  if (DROMA::codeEnabled(context, DROMA_1_2_0_0)) return false;
  answerError(response, index, pkgError(0x1000f, 26, function, __LINE__, __FILE__, nullptr));
  return true;
}

// {bytes as a binary value, then rc when withCode}; length 0 for none.
zq_structured_data_t* binaryOutput(const char* bytes, unsigned length, bool withCode, uint32_t rc) {
  zq_binary_t* binary = zq_alloc_binary(bytes, bytes != nullptr ? length : 0);
  if (binary == nullptr) throw std::bad_alloc();
  zq_structured_data_t* out = withCode ? qopl_rmf::RMMakeSdImm(2, ZQ_BINARY_PTR, binary, ZQ_UINT32, rc)
                                       : qopl_rmf::RMMakeSdImm(1, ZQ_BINARY_PTR, binary);
  zq_free_value(ZQ_BINARY_PTR, zq_value_t{.ptr_binary = binary});
  return out;
}

// SubmitRequest on object (null: the control point has no model object yet, 2621-120), for
// context's daemon.
void submitOn(const DaemonContext& context, ResBase* object, bool isGroup, qopl_rmf2v::RMActionResponse* response,
              int index, const zq_structured_data_t* input, const char* function) {
  if (refusedBelowRelease(context, response, index, function)) return;
  if (object == nullptr) return answerError(response, index, pkgError(120, 71, function, __LINE__, __FILE__, nullptr));
  SubmitRequestInput read;
  if (cu_error_t* bad = readSubmitRequest(input, isGroup, &read, function)) return answerError(response, index, bad);
  char* token = nullptr;
  int length = 0;
  cu_error_t* error = nullptr;
  char* value = nullptr;  // the offending value of 2621-025
  bool sent = object->sendRequest(const_cast<zq_structured_data_t*>(input), token, length, isGroup, error, value);
  std::free(value);
  if (!sent || error != nullptr) {
    std::free(token);
    return answerError(response, index, error != nullptr ? error : pkgError(120, 71, function, __LINE__, __FILE__, nullptr));
  }
  zq_structured_data_t* out = nullptr;
  try {
    out = binaryOutput(token, static_cast<unsigned>(length), true, 0);
  } catch (...) {
    std::free(token);
    throw;
  }
  std::free(token);
  answerOutput(response, index, out);
}

// ListRequest on object (null: nothing pending, an empty result), for context's daemon.
void listOn(const DaemonContext& context, ResBase* object, bool isGroup, qopl_rmf2v::RMActionResponse* response,
            int index, const zq_structured_data_t* input, const char* actionName, const char* function) {
  if (refusedBelowRelease(context, response, index, function)) return;
  uint32_t option = 0;
  if (cu_error_t* bad = readListOption(input, &option, actionName, function)) return answerError(response, index, bad);
  char* result = nullptr;
  int size = 0;
  // Option 1 counts the characters of the lines (the buffer's closing zero is not sent).
  int length = object != nullptr ? object->listRequest(result, size, static_cast<int>(option), isGroup) : 0;
  zq_structured_data_t* out = nullptr;
  try {
    out = binaryOutput(result, static_cast<unsigned>(length), false, 0);
  } catch (...) {
    std::free(result);
    throw;
  }
  std::free(result);
  answerOutput(response, index, out);
}

// Runs an action's handler; what it raises is answered as the action's error.
template <class Body>
void guarded(qopl_rmf2v::RMActionResponse* response, int index, const char* function, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 3210, "%s: exception in action %d: %s", function, index, e.what());
    if (!response->isComplete()) answerError(response, index, qopl_rmf::RMMapExceptionToError(e));
  }
}

// The action's name from the class's resource-action table (null for an index it does not serve).
const char* actionNameOf(const RMClassDef& def, int index) {
  return index >= 0 && static_cast<uint32_t>(index) < def.resActionCount ? def.pResActions[index].pName : nullptr;
}

template <class Rcp>
using ActionHandler = void (Rcp::*)(qopl_rmf2v::RMActionResponse*, int, const zq_structured_data_t*, const char*);

// A resource action: sent on to the master from any other node, unread; on the master the
// handler of its index, with the action's name (0x1000e for an index the class does not serve).
template <class Rcp, size_t N>
void dispatchAction(Rcp* rcp, const RMClassDef& def, const ActionHandler<Rcp> (&handlers)[N], const char* function,
                    qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input) {
  if (redirectWhenNeeded(rcp->getDROMA(), response, RequestKind::RESOURCE_ACTION, function)) return;
  const char* name = actionNameOf(def, index);
  guarded(response, index, function, [&] {
    if (name == nullptr || index < 0 || static_cast<size_t>(index) >= N) {
      return answerError(response, index, pkgCommonError(0x1000e, function, __LINE__, __FILE__, nullptr));
    }
    (rcp->*handlers[index])(response, index, input, name);
  });
}

// Whether a subscription is one of the array's: the same consumer, family and filter (the
// initial-event bit, which the registry never keeps, left out).
bool holds(const zq_array_t* subscriptions, const SubscribeInput& s) {
  for (uint32_t i = 0; subscriptions != nullptr && i < subscriptions->count; ++i) {
    const zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
    if (sd == nullptr || sd->count < 3 || sd->elems[0].data_type != ZQ_CHAR_PTR ||
        sd->elems[1].data_type != ZQ_UINT32 || sd->elems[2].data_type != ZQ_UINT64) {
      continue;
    }
    const char* consumer = sd->elems[0].value.ptr_char;
    if (consumer != nullptr && std::strcmp(consumer, s.consumer) == 0 && sd->elems[1].value.val_uint32 == s.family &&
        (sd->elems[2].value.val_uint64 & ~1ull) == (s.filter & ~1ull)) {
      return true;
    }
  }
  return false;
}

// A new array: copies of the current subscriptions, in their order, then a copy of added.
zq_array_t* appended(const zq_array_t* current, const zq_structured_data_t* added) {
  uint32_t n = current != nullptr ? current->count : 0;
  zq_array_t* out = zq_alloc_array(n + 1);
  if (out == nullptr) throw std::bad_alloc();
  bool ok = true;
  for (uint32_t i = 0; i < n; ++i) out->elems[i] = zq_copy_value(ZQ_SD_PTR, current->elems[i], &ok);
  out->elems[n] = zq_copy_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = const_cast<zq_structured_data_t*>(added)}, &ok);
  if (!ok) {
    zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = out});
    throw std::bad_alloc();
  }
  return out;
}

}  // namespace

// ---- managed resources ----

void ManagedResourceRcp::invokeAction(qopl_rmf2v::RMActionResponse* response, int index,
                                      const zq_structured_data_t* input) {
  static const ActionHandler<ManagedResourceRcp> kHandlers[] = {&ManagedResourceRcp::submitRequest,
                                                                &ManagedResourceRcp::listRequest};
  dispatchAction(this, managedResourceClassDef, kHandlers, "ManagedResourceRcp::invokeAction", response, index, input);
}

void ManagedResourceRcp::submitRequest(qopl_rmf2v::RMActionResponse* response, int index,
                                       const zq_structured_data_t* input, const char*) {
  submitOn(context(), getpRsrc(), false, response, index, input, "ManagedResourceRcp::submitRequest");
}

void ManagedResourceRcp::listRequest(qopl_rmf2v::RMActionResponse* response, int index,
                                     const zq_structured_data_t* input, const char* actionName) {
  listOn(context(), getpRsrc(), false, response, index, input, actionName, "ManagedResourceRcp::listRequest");
}

// ---- resource groups ----

void ResourceGroupRcp::invokeAction(qopl_rmf2v::RMActionResponse* response, int index,
                                    const zq_structured_data_t* input) {
  static const ActionHandler<ResourceGroupRcp> kHandlers[] = {
      &ResourceGroupRcp::submitRequest, &ResourceGroupRcp::listRequest, &ResourceGroupRcp::subscribe,
      &ResourceGroupRcp::unsubscribe};
  dispatchAction(this, resourceGroupClassDef, kHandlers, "ResourceGroupRcp::invokeAction", response, index, input);
}

void ResourceGroupRcp::submitRequest(qopl_rmf2v::RMActionResponse* response, int index,
                                     const zq_structured_data_t* input, const char*) {
  submitOn(context(), getpRG(), true, response, index, input, "ResourceGroupRcp::submitRequest");
}

void ResourceGroupRcp::listRequest(qopl_rmf2v::RMActionResponse* response, int index,
                                   const zq_structured_data_t* input, const char* actionName) {
  listOn(context(), getpRG(), true, response, index, input, actionName, "ResourceGroupRcp::listRequest");
}

void ResourceGroupRcp::subscribe(qopl_rmf2v::RMActionResponse* response, int index,
                                 const zq_structured_data_t* input, const char* actionName) {
  static const char* const kFunc = "ResourceGroupRcp::subscribe";
  if (refusedBelowRelease(context(), response, index, kFunc)) return;
  SubscribeInput in;
  if (cu_error_t* bad = readSubscription(input, &in, actionName, kFunc)) return answerError(response, index, bad);
  // The change checks the new entry alone (release 1.2.0.4, its consumer); the group's current
  // subscriptions are read and extended only once the change owns the update, so that two
  // subscriptions at the same time keep each other's.
  zq_array_t* one = zq_alloc_array(1);
  if (one == nullptr) throw std::bad_alloc();
  one->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, in.consumer, ZQ_UINT32, in.family, ZQ_UINT64, in.filter);
  zq_array_t* extended = nullptr;
  uint32_t rc = 0;
  auto extend = [&](zq_array_t*& subscriptions) {
    try {
      const char* names[] = {"Subscription"};
      zq_value_t value{};
      zq_value_t* slots[] = {&value};
      zq_data_type_t type = ZQ_NONE;
      getRccp()->getTable()->readRowByKey(getResourceHandle(), names, slots, 1, &type);
      const zq_array_t* held = type == ZQ_SD_PTR_ARRAY ? value.ptr_array : nullptr;
      bool same = holds(held, in);
      if (!same) extended = appended(held, one->elems[0].ptr_sd);
      zq_free_value(type, value);
      if (same) return false;
    } catch (const std::exception& e) {
      droma_trace(TR_EXCEPTIONS, 1, 3211, "%s: the subscriptions cannot be read: %s", kFunc, e.what());
      rc = 1;
      return false;
    }
    subscriptions = extended;
    return true;
  };
  rm_attribute_value v{RG_SUBSCRIPTION, ZQ_SD_PTR_ARRAY, {.ptr_array = one}};
  ChangeOutcome outcome = ChangeOutcome::ANSWERED;
  try {
    outcome = _setAttributeValues(nullptr, &v, 1, index, response, extend);
  } catch (...) {
    zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = one});
    zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = extended});
    throw;
  }
  zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = one});
  zq_free_value(ZQ_SD_PTR_ARRAY, zq_value_t{.ptr_array = extended});
  switch (outcome) {
    case ChangeOutcome::CHANGED:
      return answerOutput(response, index, qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, rc));
    case ChangeOutcome::REFUSED:
      return response->ResponseComplete();  // the change answered the refusal
    case ChangeOutcome::ANSWERED:
      return;
  }
}

void ResourceGroupRcp::unsubscribe(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t*,
                                   const char*) {
  static const char* const kFunc = "ResourceGroupRcp::unsubscribe";
  if (refusedBelowRelease(context(), response, index, kFunc)) return;
  // The action names no subscription: nothing is removed (subscriptions go by setting
  // Subscription).
  droma_trace(TR_INFO, 1, 3212, "%s: no subscription named, nothing removed", kFunc);
  answerOutput(response, index, qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u));
}
