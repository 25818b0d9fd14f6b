/*
 * Gives a request deep copies of its texts, node-id array and token, and maps each cancelling
 * action to the held actions it takes away. Copying goes through the same small helpers, so a copy
 * shares no text with its original. A null field stays null in a copied record, and a failed
 * strdup or id-array copy ends in throwOperError with ENOMEM.
 */
#include "daemon/core/request.h"

#include <cstdlib>
#include <cstring>

#include "daemon/core/oper_error.h"

namespace {

char* dupText(const char* s, const char* operation) {
  if (s == nullptr) return nullptr;
  char* copy = strdup(s);
  if (copy == nullptr) throwOperError(operation, __LINE__, __FILE__, "strdup", ENOMEM);
  return copy;
}

zq_array_t* dupIds(const zq_array_t* ids) {
  if (ids == nullptr) return nullptr;
  bool ok = true;
  zq_array_t* copy = zq_copy_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = const_cast<zq_array_t*>(ids)}, &ok).ptr_array;
  if (!ok) throwOperError("request::request", __LINE__, __FILE__, "malloc", ENOMEM);
  return copy;
}

void freeIds(zq_array_t*& ids) {
  if (ids != nullptr) zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  ids = nullptr;
}

// The copy is made before the old text is freed, so a failed strdup leaves the field as it was,
// and text may point into the field itself.
void replace(char*& field, const char* text) {
  char* copy = dupText(text, "request::operator=");
  std::free(field);
  field = copy;
}

}  // namespace

request::request(uint32_t act) : action(act) {}

request::request(uint32_t act, const char* src, bool full) : action(act) {
  source = dupText(src, "request::request");
  if (!full) return;
  token = new token_t{};
  userID = dupText("", "request::request");
  comments = dupText("", "request::request");
  nodeIDs = cu_ptr_empty_array;
}

request::request(const request& o)
    : priority(o.priority), action(o.action), nodes(o.nodes), flag(o.flag) {
  source = dupText(o.source, "request::request");
  nodeIDs = dupIds(o.nodeIDs);
  Nodes = dupText(o.Nodes, "request::request");
  if (o.token != nullptr) token = new token_t(*o.token);
  userID = dupText(o.userID, "request::request");
  comments = dupText(o.comments, "request::request");
}

request& request::operator=(const request& o) {
  if (this == &o) return *this;
  priority = o.priority;
  action = o.action;
  nodes = o.nodes;
  flag = o.flag;
  replace(source, o.source);
  if (o.token != nullptr) {
    if (token == nullptr) token = new token_t;
    *token = *o.token;
  }
  if (o.nodeIDs != nullptr) {
    // Duplicated first, so that an allocation failure leaves the present ids in place.
    zq_array_t* ids = dupIds(o.nodeIDs);
    freeIds(nodeIDs);
    nodeIDs = ids;
  }
  if (o.userID != nullptr) replace(userID, o.userID);
  if (o.comments != nullptr) replace(comments, o.comments);
  if (o.Nodes != nullptr) replace(Nodes, o.Nodes);
  return *this;
}

request::~request() {
  std::free(source);
  freeIds(nodeIDs);
  std::free(Nodes);
  delete token;
  std::free(userID);
  std::free(comments);
}

bool request::operator==(const request& o) const {
  if (action != o.action) return false;
  // strcmp needs two texts; with a null on either side the pointers are compared, which holds just
  // when both are null.
  if (source == nullptr || o.source == nullptr) return source == o.source;
  return std::strcmp(source, o.source) == 0;
}

bool isCancellingAction(uint32_t action) {
  return action == REQUEST_CANCEL || action == REQUEST_UNLOCK || action == REQUEST_MOVE_CANCEL ||
         action == 0xFFFFFFFFu;
}

// Cancelling is matched by kind: REQUEST_CANCEL takes a held REQUEST_STOP_OVR but leaves a
// REQUEST_LOCK, which needs REQUEST_UNLOCK.
bool requestRemoves(uint32_t cancelling, uint32_t held) {
  switch (cancelling) {
    case REQUEST_CANCEL:
      return held == REQUEST_START || held == REQUEST_STOP || held == REQUEST_START_OVR || held == REQUEST_STOP_OVR;
    case REQUEST_UNLOCK: return held == REQUEST_LOCK;
    case REQUEST_MOVE_CANCEL:
    case 0xFFFFFFFFu: return held == REQUEST_MOVE;
    default: return false;
  }
}
