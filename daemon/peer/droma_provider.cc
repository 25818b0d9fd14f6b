#include "daemon/peer/droma_provider.h"

#include "daemon/core/droma_trace.h"

Provider::Provider(const Attr* attributes) {
  if (attributes != nullptr) its_Attr = *attributes;
}

Provider::~Provider() {
  for (CBRegister* r : its_Regs) delete r;
}

int Provider::getMemberCt() {
  std::lock_guard<std::mutex> g(its_Lock);
  return static_cast<int>(its_Members.size());
}

bool Provider::Register(void* pObj, unsigned int id) {
  std::lock_guard<std::mutex> g(its_Lock);
  CBRegister* r = findReg(id, false);
  if (r == nullptr) {
    its_Regs.push_back(new CBRegister(pObj, id));
    return true;
  }
  if (r->pObj == nullptr) {
    r->pObj = pObj;
    return true;
  }
  return false;
}

void Provider::UnRegister(unsigned int id) {
  std::lock_guard<std::mutex> g(its_Lock);
  delete findReg(id, true);
}

CBRegister* Provider::findReg(unsigned int id, bool erase) {
  for (auto it = its_Regs.begin(); it != its_Regs.end(); ++it) {
    if ((*it)->id != id) continue;
    CBRegister* r = *it;
    if (erase) its_Regs.erase(it);
    return r;
  }
  return nullptr;
}

void Provider::goodbyeGroup() {
  std::lock_guard<std::mutex> g(its_Lock);
  its_Goodbye = true;
  its_Members.clear();
  droma_trace(TR_INFO, 1, 401, "Provider::goodbyeGroup() left group %s",
              its_Attr.groupName ? its_Attr.groupName : "");
}

bool Provider::hasSaidGoodbyeForTest() {
  std::lock_guard<std::mutex> g(its_Lock);
  return its_Goodbye;
}

void Provider::setMembersForTest(std::vector<unsigned int> members) {
  std::lock_guard<std::mutex> g(its_Lock);
  its_Members = std::move(members);
}

DROMAProvider::DROMAProvider(void* droma, Attr* attributes) : Provider(attributes), its_pDROMA(droma) {}
