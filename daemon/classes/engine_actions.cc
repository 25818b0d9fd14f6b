// The class actions of NRV.DROMAControl that reach the engine directly: a binary work item run
// by the engine (an administrative command: its size is bounded, the bridge checks its form
// before the engine runs it) and a what-if simulation of given events.
#include <cstdlib>
#include <cstring>
#include <list>

#include "daemon/classes/droma_control.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_bridge.h"
#include "daemon/core/messages.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_responses.h"

// Without a bridge in the daemon's context the call returns RC_OH_NO and leaves the list as it
// was. Otherwise the bridge works on the caller's own list, which velmarSimul reads back once this
// returns.
int engineSimulation(ModelStore* droma, std::list<SimulationEntry>* entries) {
  EngineBridge* bridge = engineBridge(droma->context());
  if (bridge == nullptr) return RC_OH_NO;
  return static_cast<int>(bridge->startSimulation(entries));
}

namespace {

// Ends a refused or failed action: the error is sent, released and the response completed, in that
// order, because the response still reads the error. The caller gives the error up and must return
// at once, hence the "return answerError(...)" form in both actions.
void answerError(qopl_rmf2v::RMActionResponse* response, int index, cu_error_t* error) {
  response->ActionErrorResponse(index, error);
  cu_rel_error_1(error);
  response->ResponseComplete();
}

cu_error_t* refusal(int number, const char* function, const char* action = nullptr) {
  return pkgError(0x1000f, tavelunMsgIdOf(number), function, __LINE__, __FILE__, nullptr, action);
}

// 2621-018: the engine call failed with its code.
cu_error_t* engineFailure(const char* function, const char* call, int rc) {
  return pkgError(0x1000f, tavelunMsgIdOf(18), function, __LINE__, __FILE__, nullptr, call, rc);
}

// An absent array counts as empty, so the length check in velmarSimul can run before anything
// dereferences the array.
uint32_t countOf(const zq_sd_element_t& e) { return e.value.ptr_array != nullptr ? e.value.ptr_array->count : 0; }

// Neither reader checks the array or the index; i must be below countOf(e), which velmarSimul
// establishes for all six arrays before its loop.
const char* textAt(const zq_sd_element_t& e, uint32_t i) { return e.value.ptr_array->elems[i].ptr_char; }
uint32_t numberAt(const zq_sd_element_t& e, uint32_t i) { return e.value.ptr_array->elems[i].val_uint32; }

// Three arrays of the orders: names, step numbers, action codes ("-", 0, 0 when there are none).
zq_structured_data_t* ordersOutput(const std::list<SimulationEntry>& orders) {
  // At least one row is allocated: no orders give one placeholder row, three orders give three
  // rows.
  const uint32_t n = orders.empty() ? 1 : static_cast<uint32_t>(orders.size());
  zq_array_t* names = zq_alloc_array(n);
  zq_array_t* steps = zq_alloc_array(n);
  zq_array_t* actions = zq_alloc_array(n);
  zq_structured_data_t* out = zq_alloc_sd(3);
  // Everything below dereferences these four pointers without another check.
  if (names == nullptr || steps == nullptr || actions == nullptr || out == nullptr) die(1, __LINE__, __FILE__);
  out->elems[0] = {ZQ_CHAR_PTR_ARRAY, zq_value_t{.ptr_array = names}};
  out->elems[1] = {ZQ_UINT32_ARRAY, zq_value_t{.ptr_array = steps}};
  out->elems[2] = {ZQ_UINT32_ARRAY, zq_value_t{.ptr_array = actions}};
  if (orders.empty()) {
    droma_trace(TR_INFO, 1, 3230, "\nDROMAControlRccp::velmarsimul - no orders created\n");
    // Only the name is written here; the 0 for step number and action code relies on
    // zq_alloc_array handing out cleared elements.
    names->elems[0].ptr_char = zq_alloc_string("-");
    return out;
  }
  droma_trace(TR_INFO, 1, 3231, "\nDROMAControlRccp::velmarsimul - received:%d orders\n", static_cast<int>(n));
  uint32_t i = 0;
  for (const SimulationEntry& order : orders) {
    droma_trace(TR_INFO, 2, 3232, "\nDROMAControlRccp::velmarsimul - order name received:%s\n",
                order.name != nullptr ? order.name : "");
    // A null name goes out as empty text instead of being skipped, so index i means the same order
    // in all three arrays.
    names->elems[i].ptr_char = zq_alloc_string(order.name != nullptr ? order.name : "");
    steps->elems[i].val_uint32 = order.stepnumber;
    actions->elems[i].val_uint32 = order.action;
    ++i;
  }
  return out;
}

}  // namespace

// Checks the input's form and size, then that the engine runs, before the work item is handed
// over; each failure leaves through answerError, so the response is completed once on every path.
void DROMAControlRccp::velmarDVS(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                                 const char* name) {
  static const char* const kFunc = "DROMAControlRccp::velmarDVS";
  // The order of the tests matters: the count is known to be 1 before elems[0] is read, and the
  // type is known to be binary before ptr_binary is taken from the value.
  const bool shaped = input != nullptr && input->count == 1 && input->elems[0].data_type == ZQ_BINARY_PTR &&
                      input->elems[0].value.ptr_binary != nullptr;
  // The bound is inclusive: 67108864 bytes pass, one more is refused. The length is read only when
  // shaped holds.
  if (!shaped || input->elems[0].value.ptr_binary->length > kMaxWorkitem) {
    return answerError(response, index, refusal(301, kFunc, name));
  }
  if (!controlServices().engineRunning(getDROMA())) return answerError(response, index, refusal(303, kFunc));
  zq_binary_t* item = input->elems[0].value.ptr_binary;
  // Starting from null makes the delete[] on the failure path harmless when the engine produced no
  // buffer.
  char* output = nullptr;
  unsigned length = 0;
  int rc = controlServices().executeWorkitem(getDROMA(), item->data, static_cast<long>(item->length), &output, &length);
  if (rc != 0) {
    delete[] output;
    return answerError(response, index, engineFailure(kFunc, "executeWorkitem", rc));
  }
  // Success without a buffer is answered with an empty binary, whatever length was reported.
  zq_binary_t* bytes = zq_alloc_binary(output, output != nullptr ? length : 0);
  delete[] output;
  zq_structured_data_t* out = zq_alloc_sd(1);
  if (bytes == nullptr || out == nullptr) die(1, __LINE__, __FILE__);
  out->elems[0] = {ZQ_BINARY_PTR, zq_value_t{.ptr_binary = bytes}};
  response->ActionResponse(index, out);
  // The trace reads bytes, which by now belongs to out, so it has to stay above the release.
  droma_trace(TR_INFO, 1, 3233, "DROMAControlRccp::velmarDVS output length %u", bytes->length);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
  response->ResponseComplete();
}

// Turns six parallel input arrays into a list of events, lets the engine replace that list with
// the orders it generated, and answers with those orders as three arrays.
void DROMAControlRccp::velmarSimul(qopl_rmf2v::RMActionResponse* response, int index,
                                   const zq_structured_data_t* input, const char* name) {
  static const char* const kFunc = "DROMAControlRccp::velmarSimul";
  if (input == nullptr) {
    droma_trace(TR_INFO, 1, 3234, "\nDROMAControlRccp::velmarsimul - input null:%s\n", name);
    return answerError(response, index, refusal(301, kFunc, name));
  }
  if (!controlServices().engineRunning(getDROMA())) {
    droma_trace(TR_INFO, 1, 3235, "\nDROMAControlRccp::velmarsimul - ZOLMQ not activated\n");
    return answerError(response, index, refusal(303, kFunc));
  }
  // The types are listed by position and match the order in which the SimulationEntry arguments
  // are read below.
  static const zq_data_type_t kTypes[6] = {ZQ_CHAR_PTR_ARRAY, ZQ_UINT32_ARRAY,   ZQ_UINT32_ARRAY,
                                           ZQ_UINT32_ARRAY,   ZQ_CHAR_PTR_ARRAY, ZQ_CHAR_PTR_ARRAY};
  bool shaped = input->count == 6;
  // The loop is entered only with exactly six elements and stops at the first wrong type, so it
  // never reads past the input.
  for (uint32_t i = 0; shaped && i < 6; ++i) shaped = input->elems[i].data_type == kTypes[i];
  if (!shaped) return answerError(response, index, refusal(301, kFunc, name));
  const zq_sd_element_t* e = input->elems;
  // The first array sets the number of events. The others may be longer and their surplus is
  // ignored: with 3 names, an array of 5 passes and one of 2 is refused. An empty first array
  // passes too and starts a simulation without events.
  const uint32_t n = countOf(e[0]);
  for (uint32_t i = 1; i < 6; ++i) {
    if (countOf(e[i]) >= n) continue;
    droma_trace(TR_INFO, 1, 3236, "\nDROMAControlRccp::velmarsimul - incomplete tuples:%s\n", name);
    return answerError(response, index, refusal(301, kFunc, name));
  }
  std::list<SimulationEntry> entries;
  for (uint32_t i = 0; i < n; ++i) {
    entries.emplace_back(textAt(e[0], i), numberAt(e[1], i), numberAt(e[2], i), numberAt(e[3], i), textAt(e[4], i),
                         textAt(e[5], i));
  }
  droma_trace(TR_INFO, 1, 3237, "\nDROMAControlRccp::velmarsimul - Start simulation");
  int rc = controlServices().startSimulation(getDROMA(), &entries);
  droma_trace(TR_INFO, 1, 3238, "\nDROMAControlRccp::velmarsimul - Stop simulation");
  // On failure the list is not read, since it need not hold orders then.
  if (rc != 0) return answerError(response, index, engineFailure(kFunc, "startSimulation", rc));
  // An empty list is still a successful answer, carrying the placeholder row.
  zq_structured_data_t* out = ordersOutput(entries);
  response->ActionResponse(index, out);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
  response->ResponseComplete();
  droma_trace(TR_INFO, 1, 3239, "DROMAControlRccp::velmarsimul action %d answered", index);
}
