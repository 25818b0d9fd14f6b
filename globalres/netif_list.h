// The interface list of the service IP class: one entry per interface address of the node
// (the calling thread's network namespace), read with interface configuration requests.
//
// Entries are singly linked, each one allocation holding the fixed part followed by the
// interface name; the list holds them in the reverse of the order in which the system reported
// them. Threads: a list belongs to one thread at a time.
#pragma once

#include <cstddef>

constexpr int kNetIfAddrLen = 46;  // an address text with its NUL

struct NetIfList {
  NetIfList* pNext;
  char* pName;  // behind the fixed part, e.g. "eth0" or the alias "eth0:1"
  int family;   // 2 IPv4, 10 IPv6
  char ipaddr[kNetIfAddrLen];
  char netmask[kNetIfAddrLen];
  char dstaddr[kNetIfAddrLen];
  char brdaddr[kNetIfAddrLen];
  int flags;  // 0x1 up, 0x2 broadcast, 0x10 point-to-point
  int alias;  // 1 when the name contains ":"
};

// A new entry for name (all texts empty), or null when memory runs out.
NetIfList* newNetIfBlock(const char* name, int family);
void freeNetIfBlock(NetIfList* entry);
void freeNetIfList(NetIfList* list);
// Reads the list into *list (null when the node has no address). Throws RMOperError on a
// failed request; a failed broadcast-address request ends the process with status 1.
void getNetIfList(NetIfList** list);
// 0 when both lists hold the same entries (name, family, flags, address, netmask, destination
// address), 1 when they differ.
int cmpNetIfList(const NetIfList* a, const NetIfList* b);

// Owns a list for the length of a scope.
class NetIfListHolder {
 public:
  NetIfListHolder() = default;
  ~NetIfListHolder() { freeNetIfList(iv_list); }
  NetIfListHolder(const NetIfListHolder&) = delete;
  NetIfListHolder& operator=(const NetIfListHolder&) = delete;
  void read() {
    freeNetIfList(iv_list);
    iv_list = nullptr;
    getNetIfList(&iv_list);
  }
  NetIfList* get() const { return iv_list; }
  NetIfList** slot() { return &iv_list; }
  NetIfList* release() {
    NetIfList* l = iv_list;
    iv_list = nullptr;
    return l;
  }

 private:
  NetIfList* iv_list = nullptr;
};
