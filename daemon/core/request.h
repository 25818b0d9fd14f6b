// One operator request held by a model object (resource group or managed resource), and the
// identity token the master gives it.
// Threads: a request belongs to the object that holds it and is guarded by that object's request
// lock.
// Ownership: the record owns its texts, node-id array and token and frees them when destroyed;
// the node list refers to model objects it does not own.
#pragma once

#include <cstdint>
#include <list>

#include "platform/cu/cu_value.h"

class Node;

// The master that accepted a request and when (seconds, microseconds); 16 bytes.
struct token_t {
  uint64_t nodeID;
  uint32_t time[2];
};
static_assert(sizeof(token_t) == 16, "a token is 16 bytes");

enum Req_t : uint32_t {
  REQUEST_START = 0,
  REQUEST_STOP = 1,
  REQUEST_MOVE = 2,
  REQUEST_CANCEL = 3,
  REQUEST_LOCK = 4,
  REQUEST_UNLOCK = 5,
  REQUEST_MOVE_CANCEL = 6,
  REQUEST_START_OVR = 7,
  REQUEST_STOP_OVR = 8,
};

// The flags of the copies handed to the engine: added, replaced by a newer one, removed.
constexpr uint32_t REQ_FLAG_ADDED = 0x80000000u;
constexpr uint32_t REQ_FLAG_REPLACED = 0xC0000000u;
constexpr uint32_t REQ_FLAG_REMOVED = 0xE0000000u;

struct request {
  // Priority 0, the action, nothing else.
  explicit request(uint32_t action = 0);
  // With a copy of source (none when null); full adds an all-zero token, empty user id and
  // comments and an empty node-id array.
  request(uint32_t action, const char* source, bool full);
  // Duplicates every field.
  request(const request& other);
  // Copies priority, action, nodes, flag and source; token, node ids, user id, comments and
  // Nodes only where other has them (this request keeps its own otherwise).
  request& operator=(const request& other);
  void clone(const request& other) { *this = other; }
  ~request();
  // The same action and the same source text (or both none).
  bool operator==(const request& other) const;

  uint32_t priority = 0;
  uint32_t action = 0;
  char* source = nullptr;
  std::list<Node*> nodes;
  zq_array_t* nodeIDs = nullptr;
  char* Nodes = nullptr;
  uint32_t flag = 0;
  token_t* token = nullptr;
  char* userID = nullptr;
  char* comments = nullptr;
};

// Whether a cancelling action (REQUEST_CANCEL, REQUEST_UNLOCK, REQUEST_MOVE_CANCEL, or the
// removal 0xFFFFFFFF) removes a held request of this action.
bool requestRemoves(uint32_t cancelling, uint32_t held);
bool isCancellingAction(uint32_t action);
