// The least bodies of the replacement controller that the resource classes call, until the
// replacement protocol fills them: the replacement maps, the peer control point lists, the
// look-up of the replacement client's address, and what the managed-resource define stages.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/core/droma.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/peer/replace_config.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Holds a Qel_Mutex for a scope.
struct Hold {
  explicit Hold(Qel_Mutex& m) : m(m) { m.lock(); }
  ~Hold() { m.unlock(); }
  Qel_Mutex& m;
};

}  // namespace

void ReplaceConfig::mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info) {
  Hold g(replaceMapLock[map]);
  ReplaceInfo*& slot = mapReplace[map][name];
  delete slot;
  slot = info;
  iterReplaceMap[map] = mapReplace[map].end();
}

ReplaceInfo* ReplaceConfig::findReplaceInfoMap(MapEntity map, std::string name) {
  Hold g(replaceMapLock[map]);
  auto it = mapReplace[map].find(name);
  return it == mapReplace[map].end() ? nullptr : it->second;
}

ReplaceInfo* ReplaceConfig::enumReplaceInfoMap(MapEntity map, bool first) {
  Hold g(replaceMapLock[map]);
  auto& at = iterReplaceMap[map];
  if (first) {
    at = mapReplace[map].begin();
  } else if (at != mapReplace[map].end()) {
    ++at;
  }
  return at == mapReplace[map].end() ? nullptr : at->second;
}

void ReplaceConfig::savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) {
  Hold g(peerRcpLock[map]);
  listPeerRcp[map].push_back(rcp);
}

std::vector<qopl_rmf2v::RMRcp*> ReplaceConfig::peerRcpsForTest(MapEntity map) {
  Hold g(peerRcpLock[map]);
  return {listPeerRcp[map].begin(), listPeerRcp[map].end()};
}

char* ReplaceConfig::getIpString(const char* host) {
  if (host == nullptr || *host == '\0') throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  }
  char text[INET_ADDRSTRLEN] = {0};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  if (ok == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "inet_ntop", errno);
  char* copy = strdup(text);
  if (copy == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", errno);
  return copy;
}

const char* ReplaceConfig::getClientName() {
  uint64_t id = getVelmarCfgClient();
  if (id == 0 || gpDROMA == nullptr) return nullptr;
  for (ResBase* object : gpDROMA->snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(object);
    if (node->getNodeID() == id) return node->getName(true);
  }
  return nullptr;
}

// ---- the managed-resource define during a replacement ----

// Least: the command timer is a mark (the replacement protocol runs it on the worker).
void ReplaceConfig::cancelReplTimer() { its_ReplTimerReason = 0; }

void ReplaceConfig::startReplTimer(int reason) { its_ReplTimerReason = reason; }

cu_error_t* ReplaceConfig::replace_verifyMR(const zq_resource_handle_t*, const char* rgName, unsigned int) {
  if (rgName == nullptr || *rgName == '\0' || findReplaceInfoMap(RGMAP, rgName) != nullptr) return nullptr;
  return pkgError(104, 55, "ReplaceConfig::replace_verifyMR", __LINE__, __FILE__, nullptr, rgName);
}

void ReplaceConfig::defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                                          const rm_attribute_value* values, int count) {
  try {
    if (gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "RMVerUpd", 0);
    gpRMVerUpd->addResource(static_cast<int>(classIndex), handle, values, static_cast<unsigned>(count), nullptr);
  } catch (...) {
    if (gpDROMA != nullptr) gpDROMA->setUpdInvalid();
    throw;
  }
}

void ReplaceConfig::saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                           unsigned int variety, unsigned int mandatory, const char* rgName,
                           qopl_rmf2v::RMRcp* rcp) {
  auto* info = new ReplaceInfo();
  if (handle != nullptr) info->rh = *handle;
  info->pName = zq_alloc_string(name != nullptr ? name : "");
  info->pSourceRh = source != nullptr ? zq_alloc_handle(*source) : nullptr;
  info->pRg = rgName != nullptr ? zq_alloc_string(rgName) : nullptr;
  bool copied = info->pName != nullptr && (source == nullptr || info->pSourceRh != nullptr) &&
                (rgName == nullptr || info->pRg != nullptr);
  if (!copied) {
    delete info;
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", ENOMEM);
  }
  info->variety = variety;
  info->mandatory = mandatory;
  info->rcp = rcp;
  mapReplaceInsert(MRMAP, info->pName, info);
}

// Least: there is no open replacement update yet; the marks and the staged definitions go.
cu_error_t* ReplaceConfig::abortReplaceConfig() {
  static const char* const kFunc = "ReplaceConfig::abortReplaceConfig";
  if (!isInReplaceConfigMode()) return pkgError(0x1000f, 112, kFunc, __LINE__, __FILE__, nullptr);
  its_ReplTimerReason = 0;
  if (getReplaceLead() != 1) {
    if (getReplaceClient() == 1) {
      rmvPeerRcps();
      setReplaceClient(0);
    }
    if (gpDROMA != nullptr) gpDROMA->setNewCfgInit(0);
    clearReplaceConfigMode();
    if (gpDROMA != nullptr) gpDROMA->sendState(0);
    return pkgError(0x1000f, 112, kFunc, __LINE__, __FILE__, nullptr);
  }
  its_ReplaceConfig = 2;
  its_ReplaceLead = 0;
  its_VelmarCfgClientId = 0;
  if (gpDROMA != nullptr) gpDROMA->sendState(0);
  for (int m = 0; m < kMapEntities; ++m) {
    Hold g(replaceMapLock[m]);
    for (auto& entry : mapReplace[m]) delete entry.second;
    mapReplace[m].clear();
    iterReplaceMap[m] = mapReplace[m].end();
  }
  return nullptr;
}

// ---- the equivalency and relationship defines during a replacement ----

namespace {

bool givenText(const char* s) { return s != nullptr && *s != '\0'; }

char* copyText(const char* s) { return s != nullptr ? zq_alloc_string(s) : nullptr; }

zq_array_t* copyHandles(const zq_array_t* a) {
  if (a == nullptr) return nullptr;
  zq_array_t* copy = zq_alloc_array(a->count);
  for (uint32_t i = 0; i < a->count; ++i) {
    const zq_resource_handle_t* h = a->elems[i].ptr_rsrc_handle;
    copy->elems[i].ptr_rsrc_handle = h != nullptr ? zq_alloc_handle(*h) : nullptr;
  }
  return copy;
}

}  // namespace

// Least: the name among the staged equivalencies, then what needs no member looked up.
cu_error_t* ReplaceConfig::replace_verifyEQ(const char* name, const char* memberClass, const zq_array_t* membership,
                                            const char* selectString, uint32_t policy, uint32_t minimum) {
  static const char* const kFunc = "ReplaceConfig::replace_verifyEQ";
  if (givenText(name) && findReplaceInfoMap(EQMAP, name) != nullptr) {
    return pkgError(200, tavelunMsgIdOf(200), kFunc, __LINE__, __FILE__, nullptr, name);
  }
  if (minimum == 0 || minimum > 100) return pkgError(216, tavelunMsgIdOf(216), kFunc, __LINE__, __FILE__, nullptr);
  bool members = membership != nullptr && membership->count > 0;
  if (members && givenText(selectString)) return pkgError(201, tavelunMsgIdOf(201), kFunc, __LINE__, __FILE__, nullptr);
  if (members) return nullptr;
  if (!givenText(selectString) && (policy & 1) == 0) return pkgError(217, tavelunMsgIdOf(217), kFunc, __LINE__, __FILE__, nullptr);
  if (givenText(selectString) && (policy & 3) != 0) return pkgError(215, tavelunMsgIdOf(215), kFunc, __LINE__, __FILE__, nullptr);
  if (!givenText(memberClass)) return pkgError(208, tavelunMsgIdOf(208), kFunc, __LINE__, __FILE__, nullptr);
  return nullptr;
}

void ReplaceConfig::saveEQ(const zq_resource_handle_t* handle, const char* name, const char* memberClass,
                           const zq_array_t* membership, const char* selectString, uint32_t policy,
                           qopl_rmf2v::RMRcp* rcp) {
  auto* info = new ReplaceInfo();
  if (handle != nullptr) info->rh = *handle;
  info->pName = zq_alloc_string(name != nullptr ? name : "");
  info->pMbrClass = copyText(memberClass);
  info->pMbr = copyHandles(membership);
  info->pSlctString = copyText(selectString);
  info->policy = policy;
  info->rcp = rcp;
  mapReplaceInsert(EQMAP, info->pName, info);
}

cu_error_t* ReplaceConfig::replace_verifyMRel(const zq_resource_handle_t* source, const zq_array_t*, uint32_t kind,
                                              uint32_t, const char* name) {
  static const char* const kFunc = "ReplaceConfig::replace_verifyMRel";
  if (kind == 0) return pkgError(154, tavelunMsgIdOf(154), kFunc, __LINE__, __FILE__, nullptr);
  if (givenText(name) && findReplaceInfoMap(RLMAP, name) != nullptr) {
    return pkgError(152, tavelunMsgIdOf(152), kFunc, __LINE__, __FILE__, nullptr, name);
  }
  if (source == nullptr) return pkgError(150, tavelunMsgIdOf(150), kFunc, __LINE__, __FILE__, nullptr);
  return nullptr;
}

void ReplaceConfig::saveMRel(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                             const zq_array_t* targets, uint32_t kind, uint32_t condition, uint32_t variety,
                             qopl_rmf2v::RMRcp* rcp) {
  auto* info = new ReplaceInfo();
  if (handle != nullptr) info->rh = *handle;
  info->pName = zq_alloc_string(name != nullptr ? name : "");
  info->pSource = source != nullptr ? zq_alloc_handle(*source) : nullptr;
  info->pTarget = copyHandles(targets);
  info->relation = kind;
  info->condition = condition;
  info->variety = variety;
  info->rcp = rcp;
  mapReplaceInsert(RLMAP, info->pName, info);
}
