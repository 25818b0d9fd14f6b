// One operator request held by a model object (resource group or managed resource), and the
// identity token the master gives it.
// Threads: a request belongs to the object that holds it and is guarded by that object.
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

struct request {
  request() = default;
  ~request();
  request(const request&) = delete;
  request& operator=(const request&) = delete;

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
