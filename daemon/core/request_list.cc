// The ListRequest action: the held requests as text lines or as an array of structured values,
// each in a buffer of exactly the size it needs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/core/node.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"

namespace {

// snprintf returns the length of the full text, and that length is read back from buf, so a piece
// must stay below 64 characters. The longest one made here, the flag with its labels, has 23.
std::string format(const char* fmt, auto... args) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

// One line: priority, action, source, (a group's) nodes, flag, the token's bytes as held, and
// from 1.2.0.4 the user id and comments.
std::string lineOf(const request& r, bool rg, bool withUser) {
  // The casts print priority and action as signed numbers, so 0xFFFFFFFF would show as -1. A
  // group's request with priority 1, action 0, source Operator and nodes 1 and 10 begins
  // priority::1::action::0::source::Operator::nodes::{1,a}::.
  std::string line = "priority::" + std::to_string(static_cast<int>(r.priority)) + "::action::" +
                     std::to_string(static_cast<int>(r.action)) + "::source::" + text(r.source) + "::";
  if (rg) {
    line += "nodes::{";
    bool first = true;
    for (Node* n : r.nodes) {
      line += format(first ? "%llx" : ",%llx", static_cast<unsigned long long>(n->getNodeID()));
      first = false;
    }
    line += "}::";
  }
  line += format("flag::%08x::token::", r.flag);
  // A request without a token prints 16 zero bytes, so the field keeps its 32 hex digits.
  token_t token = r.token != nullptr ? *r.token : token_t{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&token);
  for (size_t k = 0; k < sizeof token; ++k) line += format("%02x", bytes[k]);
  if (withUser) line += std::string("::UserID::") + text(r.userID) + "::Comments::" + text(r.comments);
  return line + "\n";
}

zq_array_t* nodeIdsOf(const request& r) {
  if (r.nodes.empty()) return cu_ptr_empty_array;
  zq_array_t* ids = zq_alloc_array(static_cast<uint32_t>(r.nodes.size()));
  if (ids == nullptr) throwOperError("ResBase::listRequest", __LINE__, __FILE__, "malloc", ENOMEM);
  uint32_t k = 0;
  // The ids come from the nodes, not from nodeIDs, so an id for which applyRequest found no node
  // does not appear.
  for (Node* n : r.nodes) ids->elems[k++].val_uint64 = n->getNodeID();
  return ids;
}

// The structured value of one request (freed by the caller).
zq_structured_data_t* valueOf(const request& r, bool rg, bool withUser) {
  zq_array_t* ids = rg ? nodeIdsOf(r) : nullptr;
  zq_structured_data_t* sd;
  const char* source = text(r.source);
  if (rg && withUser) {
    // The first argument equals the number of type and value pairs after it (7, 5, 6 or 4 in these
    // branches); a new field needs both changed.
    sd = qopl_rmf::RMMakeSdImm(7, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT64_ARRAY, ids,
                               ZQ_UINT32, r.flag, ZQ_CHAR_PTR, text(r.userID), ZQ_CHAR_PTR, text(r.comments));
  } else if (rg) {
    sd = qopl_rmf::RMMakeSdImm(5, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT64_ARRAY, ids,
                               ZQ_UINT32, r.flag);
  } else if (withUser) {
    sd = qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT32, r.flag,
                               ZQ_CHAR_PTR, text(r.userID), ZQ_CHAR_PTR, text(r.comments));
  } else {
    sd = qopl_rmf::RMMakeSdImm(4, ZQ_UINT32, r.priority, ZQ_UINT32, r.action, ZQ_CHAR_PTR, source, ZQ_UINT32, r.flag);
  }
  if (ids != nullptr) zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  return sd;
}

// Asks for at least one byte, because calloc may answer null for size zero and that would pass for
// a failure. The zeroed memory also ends listRequest's text lines.
char* newBuffer(size_t size) {
  char* p = static_cast<char*>(std::calloc(1, size > 0 ? size : 1));
  if (p == nullptr) throwOperError("ResBase::listRequest", __LINE__, __FILE__, "malloc", ENOMEM);
  return p;
}

// Rounds up to a multiple of 8: 20 gives 27 & ~7 = 24, and 24 stays 24.
size_t round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The array of structured values laid out in one buffer: the array, then each value's copy.
char* structuredForm(const std::list<request*>& held, bool rg, bool withUser, int& size) {
  std::vector<zq_structured_data_t*> values;
  for (request* r : held) values.push_back(valueOf(*r, rg, withUser));
  size_t head = round8(sizeof(zq_array_t) + values.size() * sizeof(zq_value_t));
  size_t total = head;
  // Measured before the allocation; the copy loop below must go through the same values, or cursor
  // would run past total.
  for (zq_structured_data_t* v : values) total += qopl_rmf::RMSizeValue(ZQ_SD_PTR, zq_value_t{.ptr_sd = v});
  char* buffer = newBuffer(total);
  auto* array = reinterpret_cast<zq_array_t*>(buffer);
  array->count = static_cast<uint32_t>(values.size());
  char* cursor = buffer + head;
  for (size_t k = 0; k < values.size(); ++k) {
    array->elems[k] = qopl_rmf::RMCopyValue(ZQ_SD_PTR, zq_value_t{.ptr_sd = values[k]}, &cursor);
    zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = values[k]});
  }
  size = static_cast<int>(total);
  return buffer;
}

}  // namespace

// A which other than 0 (structured) or 1 (text) returns 0 with no packet. For text, totalLen
// counts the closing zero byte and the result does not: with no request held they are 1 and 0. The
// packet is heap memory left to the caller.
int ResBase::listRequest(char*& packet, int& totalLen, int which, bool rg) {
  packet = nullptr;
  totalLen = 0;
  if (which != 0 && which != 1) return 0;
  const bool withUser = DROMA::codeEnabled(context(), DROMA_1_2_0_4);
  // Works on copies, so the request lock is not held while the output is built; both ways out
  // delete them.
  std::list<request*> held = copyRequests();
  int result = 0;
  try {
    if (which == 1) {
      std::string lines;
      for (request* r : held) lines += lineOf(*r, rg, withUser);
      packet = newBuffer(lines.size() + 1);
      std::memcpy(packet, lines.data(), lines.size());
      totalLen = static_cast<int>(lines.size() + 1);
      result = static_cast<int>(lines.size());
    } else {
      packet = structuredForm(held, rg, withUser, totalLen);
      result = totalLen;
    }
  } catch (...) {
    for (request* r : held) delete r;
    throw;
  }
  for (request* r : held) delete r;
  return result;
}
