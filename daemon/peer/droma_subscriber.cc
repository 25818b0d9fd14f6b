#include "daemon/peer/droma_subscriber.h"

#include <cstring>

#include "daemon/core/droma_trace.h"

int DROMASubscriber::nodeRegister(void* pNode, unsigned int nodeid, const char* strflag) {
  std::lock_guard<std::mutex> g(its_NodeLock);
  auto it = its_Nodes.find(nodeid);
  if (it != its_Nodes.end() && pNode != nullptr) {
    it->second.pNode = pNode;
    return it->second.state;
  }
  Record r;
  r.pNode = pNode;
  if (pNode == nullptr && strflag != nullptr) {
    bool up = std::strcmp(strflag, "initial") == 0 || std::strcmp(strflag, "joining") == 0;
    r.state = up ? STATE_UP : (std::strcmp(strflag, "leaving") == 0 ? STATE_DOWN : STATE_NONE);
  }
  its_Nodes[nodeid] = r;
  droma_trace(TR_INFO, 2, 410, "DROMASubscriber::nodeRegister() node %u state %d", nodeid, r.state);
  return r.state;
}

void DROMASubscriber::nodeUnRegister(unsigned int nodeid) {
  std::lock_guard<std::mutex> g(its_NodeLock);
  its_Nodes.erase(nodeid);
}

void* DROMASubscriber::nodeOf(unsigned int nodeid) {
  std::lock_guard<std::mutex> g(its_NodeLock);
  auto it = its_Nodes.find(nodeid);
  return it == its_Nodes.end() ? nullptr : it->second.pNode;
}

size_t DROMASubscriber::countForTest() {
  std::lock_guard<std::mutex> g(its_NodeLock);
  return its_Nodes.size();
}
