// The host-membership subscriber of the daemon's group-services set-up: one record per node
// number with the node object the daemon made for it and the membership state last reported.
//
// So far there is no host-membership feed: records come only from nodeRegister.
// Threads: every operation takes the subscriber's node lock.
#pragma once

#include <map>
#include <mutex>

class DROMASubscriber {
 public:
  // Membership states of a record.
  enum : int { STATE_NONE = 0, STATE_UP = 1, STATE_DOWN = 2 };

  // The record of nodeid: with one and pNode given, stores pNode and answers the record's state;
  // else adds a record (state 0 with pNode; 1 for "initial" or "joining", 2 for "leaving") and
  // answers its state.
  int nodeRegister(void* pNode, unsigned int nodeid, const char* strflag);
  void nodeUnRegister(unsigned int nodeid);
  // The node object of a record (null when none).
  void* nodeOf(unsigned int nodeid);
  size_t countForTest();

 private:
  struct Record {
    void* pNode = nullptr;
    int state = STATE_NONE;
  };
  std::mutex its_NodeLock;
  std::map<unsigned int, Record> its_Nodes;
};
