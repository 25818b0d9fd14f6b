// The daemon-group provider: Provider keeps the members' registrations and the current-member
// list of the daemon group; DROMAProvider is the daemon's provider, which forwards the group
// protocol callbacks to the central singleton.
//
// So far the provider does not reach group services: it never joins, its member list is what the
// group protocol puts there (empty), and goodbyeGroup only records the departure.
// Threads: every operation takes the provider lock unless said otherwise.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "daemon/core/group_attr.h"

// The registration of one member: the caller's object for it (not owned) and its member id.
struct CBRegister {
  CBRegister(void* obj, unsigned int memberId) : pObj(obj), id(memberId) {}
  void* pObj;
  unsigned int id;
};

class Provider {
 public:
  explicit Provider(const Attr* attributes);
  virtual ~Provider();

  // Number of current members of the group.
  int getMemberCt();
  // Registers pObj for member id: true when added or filled in, false when it already had one.
  bool Register(void* pObj, unsigned int id);
  void UnRegister(unsigned int id);
  // The registration of member id (erase: taken out of the list, the caller owns it). No lock.
  CBRegister* findReg(unsigned int id, bool erase);
  // Leaves the group at once (group services' goodbye).
  void goodbyeGroup();
  bool hasSaidGoodbyeForTest();
  void setMembersForTest(std::vector<unsigned int> members);

 protected:
  Attr its_Attr;
  std::mutex its_Lock;
  std::list<CBRegister*> its_Regs;
  std::vector<unsigned int> its_Members;
  bool its_Goodbye = false;
};

class DROMAProvider : public Provider {
 public:
  DROMAProvider(void* droma, Attr* attributes);
  void* getDROMA() { return its_pDROMA; }

 private:
  void* its_pDROMA;
};
