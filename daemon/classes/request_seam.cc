// Seam of the resource model's operator requests: the least ResBase::sendRequest and
// ResBase::listRequest the request actions call, until the model's own (with the replication of
// requests to every daemon and the engine's requests) replace this file. A request is checked,
// kept on the object under its request lock, and listed; no peer message is sent and nothing
// waits for one.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "daemon/classes/action_inputs.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/request.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"

namespace {

constexpr const char* kSend = "ResBase::sendRequest";

// Holds an object's request lock for a scope.
struct RequestsHeld {
  explicit RequestsHeld(ResBase* o) : lock(o->getReqLock()) { lock->lock(); }
  ~RequestsHeld() { lock->unlock(); }
  Qel_Mutex* lock;
};

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

// The stored form of a request's source.
const char* sourceName(const char* source) {
  for (const char* known : {"Operator", "ExtSched", "Automation"}) {
    if (strcasecmp(source, known) == 0) return known;
  }
  return "UNKNOWN";
}

// Whether a cancelling action takes back a request of action held.
bool cancels(uint32_t action, uint32_t held) {
  switch (action) {
    case REQUEST_CANCEL:
      return held == REQUEST_START || held == REQUEST_STOP || held == REQUEST_START_OVR || held == REQUEST_STOP_OVR;
    case REQUEST_UNLOCK:
      return held == REQUEST_LOCK;
    case REQUEST_MOVE_CANCEL:
      return held == REQUEST_MOVE;
    default:
      return false;
  }
}

cu_error_t* badValue(char* valueText, size_t size, const std::string& value, const char* name) {
  std::snprintf(valueText, size, "%s", value.c_str());
  return pkgError(0x1000f, 25, kSend, __LINE__, __FILE__, nullptr, valueText, name);
}

// The checks of a move of a group that the model can make alone: the top of its tree, a node list
// for a group that is not collocated, nodes of the cluster and of the group's allowed nodes, and
// no move held already.
cu_error_t* checkMove(RG* group, const zq_array_t* nodes) {
  if (group->getRoot() == nullptr || group->getRoot()->getBase() != group) {
    return pkgError(66, 66, kSend, __LINE__, __FILE__, nullptr);
  }
  {
    RequestsHeld held(group);
    for (request* r : *group->getRequest()) {
      if (r->action == REQUEST_MOVE) return pkgError(29, 29, kSend, __LINE__, __FILE__, nullptr);
    }
  }
  if ((nodes == nullptr || nodes->count == 0) && group->getMbrLoc() == NO_LOCATION) {
    return pkgError(64, 64, kSend, __LINE__, __FILE__, nullptr);
  }
  ObjList* allowed = group->getAllowedNodes();
  cu_error_t* refused = nullptr;
  for (uint32_t i = 0; nodes != nullptr && i < nodes->count && refused == nullptr; ++i) {
    uint64_t id = nodes->elems[i].val_uint64;
    Node* node = nullptr;
    for (ResBase* o : gpDROMA->snapshot(LISTNODE)) {
      if (static_cast<Node*>(o)->getNodeID() == id) node = static_cast<Node*>(o);
    }
    if (node == nullptr) {
      refused = pkgError(0x1000f, 59, kSend, __LINE__, __FILE__, nullptr, static_cast<unsigned long long>(id));
    } else if (allowed == nullptr || std::find(allowed->begin(), allowed->end(), node) == allowed->end()) {
      refused = pkgError(62, 62, kSend, __LINE__, __FILE__, nullptr);
    }
  }
  delete allowed;
  return refused;
}

// A new token of the master and the time of day.
token_t* newToken() {
  auto* token = new token_t{};
  auto since = zq::env::wallNow().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  token->nodeID = gpDROMA != nullptr ? gpDROMA->getMasterID() : 0;
  token->time[0] = static_cast<uint32_t>(micros / 1000000);
  token->time[1] = static_cast<uint32_t>(micros % 1000000);
  return token;
}

request* newRequest(const SubmitRequestInput& in, token_t* token) {
  auto* r = new request();
  r->token = token;
  r->priority = in.priority;
  r->action = in.action;
  r->source = copyText(sourceName(in.source));
  if (in.nodes != nullptr && in.nodes->count > 0) {
    r->nodeIDs = zq_copy_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = const_cast<zq_array_t*>(in.nodes)}).ptr_array;
    if (r->nodeIDs == nullptr) throw std::bad_alloc();
  }
  if (DROMA::codeEnabled(DROMA_1_2_0_4)) {
    r->userID = copyText(in.userID);
    r->comments = copyText(in.comments);
  }
  return r;
}

std::string tokenHex(const token_t* token) {
  std::string out;
  char byte[3];
  const auto* bytes = reinterpret_cast<const unsigned char*>(token);
  for (size_t k = 0; token != nullptr && k < sizeof(token_t); ++k) {
    std::snprintf(byte, sizeof byte, "%02x", bytes[k]);
    out += byte;
  }
  return out;
}

std::string requestLine(const request& r, bool isGroup) {
  char head[96];
  std::snprintf(head, sizeof head, "priority::%u::action::%u::source::", r.priority, r.action);
  std::string line = head + std::string(r.source != nullptr ? r.source : "") + "::";
  if (isGroup) {
    line += "nodes::{";
    for (uint32_t i = 0; r.nodeIDs != nullptr && i < r.nodeIDs->count; ++i) {
      char id[24];
      std::snprintf(id, sizeof id, "%s%llx", i > 0 ? "," : "", static_cast<unsigned long long>(r.nodeIDs->elems[i].val_uint64));
      line += id;
    }
    line += "}::";
  }
  char flag[32];
  std::snprintf(flag, sizeof flag, "flag::%08x::token::", r.flag);
  line += flag + tokenHex(r.token);
  if (DROMA::codeEnabled(DROMA_1_2_0_4)) {
    line += "::UserID::" + std::string(r.userID ? r.userID : "") + "::Comments::" + (r.comments ? r.comments : "");
  }
  return line + "\n";
}

// A request as structured data {Priority, Action, Source, [Nodes], flag, [UserID, Comments]}.
zq_structured_data_t* requestData(const request& r, bool isGroup) {
  static zq_array_t kNoNodes{0, 0};
  zq_array_t* nodes = r.nodeIDs != nullptr ? r.nodeIDs : &kNoNodes;
  const char* source = r.source != nullptr ? r.source : "";
  bool user = DROMA::codeEnabled(DROMA_1_2_0_4);
  const char* userID = r.userID != nullptr ? r.userID : "";
  const char* comments = r.comments != nullptr ? r.comments : "";
  if (isGroup) {
    return user ? qopl_rmf::RMMakeSdImm(7, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source,
                                        ZQ_UINT64_ARRAY, nodes, ZQ_UINT32, r.flag, ZQ_CHAR_PTR, userID, ZQ_CHAR_PTR,
                                        comments)
                : qopl_rmf::RMMakeSdImm(5, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source,
                                        ZQ_UINT64_ARRAY, nodes, ZQ_UINT32, r.flag);
  }
  return user ? qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT32,
                                      r.flag, ZQ_CHAR_PTR, userID, ZQ_CHAR_PTR, comments)
              : qopl_rmf::RMMakeSdImm(4, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT32,
                                      r.flag);
}

// The packed form: the request count, one 8-byte slot per request (the offset of its value),
// then the values at 8-byte boundaries after a header area of twice (8 + 8 per request) bytes.
void packRequests(const std::vector<zq_structured_data_t*>& values, char*& result, unsigned int& length) {
  size_t header = 2 * (8 + 8 * values.size());
  size_t total = header;
  for (zq_structured_data_t* v : values) total += qopl_rmf::RMSizeValue(ZQ_SD_PTR, zq_value_t{.ptr_sd = v});
  result = new char[total]();
  length = static_cast<unsigned int>(total);
  auto count = static_cast<uint32_t>(values.size());
  std::memcpy(result, &count, sizeof count);
  char* cursor = result + header;
  for (size_t k = 0; k < values.size(); ++k) {
    uint64_t offset = static_cast<uint64_t>(cursor - result);
    std::memcpy(result + 8 + 8 * k, &offset, sizeof offset);
    qopl_rmf::RMCopyValue(ZQ_SD_PTR, zq_value_t{.ptr_sd = values[k]}, &cursor);
  }
}

}  // namespace

// Least: checked and kept here; the move checks that need the engine's view (a move in progress
// in the cluster, the group's state, fixed members) are left to the model's own.
void ResBase::sendRequest(const zq_structured_data_t* input, char*& token, unsigned int& tokenLen, bool isGroup,
                          cu_error_t*& error, char* valueText, size_t valueTextSize) {
  token = nullptr;
  tokenLen = 0;
  SubmitRequestInput in;
  if ((error = readSubmitRequest(input, isGroup, &in, kSend)) != nullptr) return;
  if (in.priority > 2) {
    error = badValue(valueText, valueTextSize, std::to_string(in.priority), "Priority");
    return;
  }
  if (in.action > REQUEST_STOP_OVR) {
    error = badValue(valueText, valueTextSize, std::to_string(in.action), "Action");
    return;
  }
  if (in.source == nullptr || *in.source == '\0') {
    error = badValue(valueText, valueTextSize, "NULL", "Source");
    return;
  }
  const char* source = sourceName(in.source);
  auto* made = new char[sizeof(token_t)]();
  if (in.action == REQUEST_CANCEL || in.action == REQUEST_UNLOCK || in.action == REQUEST_MOVE_CANCEL) {
    size_t removed = 0;
    {
      RequestsHeld held(this);
      itsRequests.remove_if([&](request* r) {
        bool match = r->source != nullptr && strcasecmp(r->source, source) == 0 && cancels(in.action, r->action);
        if (match) {
          delete r;
          ++removed;
        }
        return match;
      });
    }
    if (removed == 0) {
      delete[] made;
      error = pkgError(0x1000f, 27, kSend, __LINE__, __FILE__, nullptr, in.source);
      return;
    }
  } else {
    if (isGroup && in.action == REQUEST_MOVE) {
      if ((error = checkMove(static_cast<RG*>(this), in.nodes)) != nullptr) {
        delete[] made;
        return;
      }
    }
    token_t* kept = newToken();
    std::memcpy(made, kept, sizeof(token_t));
    request* r = newRequest(in, kept);
    RequestsHeld held(this);
    itsRequests.push_back(r);
  }
  droma_trace(TR_INFO, 1, 3207, "%s %s: priority %u action %u source %s", kSend, rsrcName ? rsrcName : "",
              in.priority, in.action, source);
  token = made;
  tokenLen = sizeof(token_t);
}

void ResBase::listRequest(char*& result, unsigned int& length, unsigned int option, bool isGroup) {
  if (option > 1) return;
  RequestsHeld held(this);
  if (option == 1) {
    std::string text;
    for (request* r : itsRequests) text += requestLine(*r, isGroup);
    result = new char[text.size() + 1];
    std::memcpy(result, text.c_str(), text.size() + 1);
    length = static_cast<unsigned int>(text.size());
    return;
  }
  std::vector<zq_structured_data_t*> values;
  for (request* r : itsRequests) values.push_back(requestData(*r, isGroup));
  packRequests(values, result, length);
  for (zq_structured_data_t* v : values) zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = v});
}
