/*
 * Checks the client's structured data for the submit, list and subscribe actions and hands the
 * values back in plain form. A submit input is matched by position against a field table: one pass
 * refuses wrong types, and only then does a second pass read values. The other two readers test
 * their small fixed shapes directly. Each reader first resets its output and returns null on
 * success. Texts and arrays still point into the input, so the input must outlive the result.
 */
#include "daemon/classes/action_inputs.h"

#include <string>

#include "daemon/core/messages.h"
#include "platform/rmc/wire_value.h"

namespace {

// One field of an input: its name, type and where it is read to.
enum Slot { PRIORITY, ACTION, SOURCE, NODES, USER_ID, COMMENTS };
struct Field {
  const char* name;
  zq_data_type_t type;
  Slot slot;
};

// The order is part of the input's format: element i is checked against entry i. Nodes exists only
// for groups, so UserID is element 4 here but element 3 in the resource table.
constexpr Field kGroupSubmit[] = {{"Priority", ZQ_UINT32, PRIORITY},     {"Action", ZQ_UINT32, ACTION},
                                  {"Source", ZQ_CHAR_PTR, SOURCE},       {"Nodes", ZQ_UINT64_ARRAY, NODES},
                                  {"UserID", ZQ_CHAR_PTR, USER_ID},      {"Comments", ZQ_CHAR_PTR, COMMENTS}};
constexpr Field kResourceSubmit[] = {{"Priority", ZQ_UINT32, PRIORITY}, {"Action", ZQ_UINT32, ACTION},
                                     {"Source", ZQ_CHAR_PTR, SOURCE},   {"UserID", ZQ_CHAR_PTR, USER_ID},
                                     {"Comments", ZQ_CHAR_PTR, COMMENTS}};

// Reads the union member that belongs to the slot, so the element's type must have been checked
// before. The two numbers need a flag because 0 could be a given value; for pointers, null means
// absent.
void readField(const zq_value_t& v, Slot slot, SubmitRequestInput* out) {
  switch (slot) {
    case PRIORITY:
      out->hasPriority = true;
      out->priority = v.val_uint32;
      break;
    case ACTION:
      out->hasAction = true;
      out->action = v.val_uint32;
      break;
    case SOURCE:
      out->source = v.ptr_char;
      break;
    case NODES:
      out->nodes = v.ptr_array;
      break;
    case USER_ID:
      out->userID = v.ptr_char;
      break;
    case COMMENTS:
      out->comments = v.ptr_char;
      break;
  }
}

cu_error_t* badSubmitValue(const std::string& value, const char* name, const char* function) {
  return pkgError(0x1000f, 25, function, __LINE__, __FILE__, nullptr, value.c_str(), name);
}

cu_error_t* badInput(const char* actionName, const char* function) {
  return pkgError(0x1000f, 108, function, __LINE__, __FILE__, nullptr, actionName != nullptr ? actionName : "");
}

}  // namespace

cu_error_t* readSubmitRequest(const zq_structured_data_t* input, bool isGroup, SubmitRequestInput* out,
                              const char* function) {
  *out = SubmitRequestInput{};
  if (input == nullptr || input->count == 0) return badSubmitValue("missing input parameter", "", function);
  const Field* fields = isGroup ? kGroupSubmit : kResourceSubmit;
  // These are the lengths of the two tables and must change with them, as they keep the index
  // below inside the table.
  uint32_t defined = isGroup ? 6 : 5;
  if (input->count > defined) return badSubmitValue(std::to_string(input->count), "input", function);
  for (uint32_t i = 0; i < input->count; ++i) {
    const zq_sd_element_t& e = input->elems[i];
    // An empty element still holds its position: in a group input, a ZQ_NONE third element leaves
    // the source null and Nodes stays the fourth.
    if (e.data_type == ZQ_NONE) continue;
    if (e.data_type != fields[i].type) {
      return badSubmitValue(zq::wire::typeName(static_cast<uint32_t>(e.data_type)), fields[i].name, function);
    }
  }
  // Every element present has its field's type.
  for (uint32_t i = 0; i < input->count; ++i) {
    if (input->elems[i].data_type != ZQ_NONE) readField(input->elems[i].value, fields[i].slot, out);
  }
  // Fields already read remain in the output on this refusal, so the output counts only when null
  // is returned.
  if (!out->hasPriority) return badSubmitValue("NULL", "Priority", function);
  if (!out->hasAction) return badSubmitValue("NULL", "Action", function);
  return nullptr;
}

cu_error_t* readListOption(const zq_structured_data_t* input, uint32_t* option, const char* actionName,
                           const char* function) {
  *option = 0;
  if (input == nullptr || input->count == 0) return nullptr;
  if (input->count != 1 || input->elems[0].data_type != ZQ_UINT32) return badInput(actionName, function);
  uint32_t given = input->elems[0].value.val_uint32;
  // An explicit 0 is refused, although leaving the option out yields 0. The output is 0 after a
  // refusal too, so only the returned error tells the two apart.
  if (given != 1 && given != 2) return badInput(actionName, function);
  *option = given;
  return nullptr;
}

cu_error_t* readSubscription(const zq_structured_data_t* input, SubscribeInput* out, const char* actionName,
                             const char* function) {
  *out = SubscribeInput{};
  // The count is tested first, so the later tests never reach past the third element. A null
  // consumer is refused, while an empty text passes.
  if (input == nullptr || input->count != 3 || input->elems[0].data_type != ZQ_CHAR_PTR ||
      input->elems[0].value.ptr_char == nullptr || input->elems[1].data_type != ZQ_UINT32 ||
      input->elems[2].data_type != ZQ_UINT64) {
    return badInput(actionName, function);
  }
  out->consumer = input->elems[0].value.ptr_char;
  out->family = input->elems[1].value.val_uint32;
  out->filter = input->elems[2].value.val_uint64;
  return nullptr;
}
