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
  // Keeps a reference only, so the mutex must outlive the scope; the destructor unlocks on every
  // way out, exceptions included.
  explicit Hold(Qel_Mutex& m) : m(m) { m.lock(); }
  ~Hold() { m.unlock(); }
  Qel_Mutex& m;
};

}  // namespace

void ReplaceConfig::mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info) {
  Hold g(replaceMapLock[map]);
  // A new name gets a null slot, on which delete does nothing. For a name already present the
  // earlier record is deleted and the new one takes its place, so pointers to the earlier record
  // end here.
  ReplaceInfo*& slot = mapReplace[map][name];
  delete slot;
  slot = info;
  // An insertion ends any enumeration in progress: the next call that continues it returns null,
  // and the reader has to restart with first set.
  iterReplaceMap[map] = mapReplace[map].end();
}

// The lock covers the look-up only. The record returned stays owned by the map and is gone once it
// is replaced or an abort clears the map.
ReplaceInfo* ReplaceConfig::findReplaceInfoMap(MapEntity map, std::string name) {
  Hold g(replaceMapLock[map]);
  auto it = mapReplace[map].find(name);
  return it == mapReplace[map].end() ? nullptr : it->second;
}

// With "a" and "b" staged, a call with first set gives a's record, the next gives b's, and later
// ones give null because the position rests at the end. The position is shared by all callers of
// the map, so two interleaved enumerations would skip records for each other.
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
  // The pointer is appended as it is, with no check for null or for a duplicate.
  listPeerRcp[map].push_back(rcp);
}

std::vector<qopl_rmf2v::RMRcp*> ReplaceConfig::peerRcpsForTest(MapEntity map) {
  Hold g(peerRcpLock[map]);
  // The copy is built while the lock is held, so the caller can walk it without the lock.
  return {listPeerRcp[map].begin(), listPeerRcp[map].end()};
}

char* ReplaceConfig::getIpString(const char* host) {
  if (host == nullptr || *host == '\0') throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  addrinfo hints{};
  // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid; the stream
  // type avoids one entry per socket type for the same address.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  }
  char text[INET_ADDRSTRLEN] = {0};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  // The list can go before the result is tested, because the text was written to the local buffer
  // and not into the list.
  freeaddrinfo(found);
  if (ok == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "inet_ntop", errno);
  // The buffer ends with this function, so the caller gets a heap copy and releases it with
  // free().
  char* copy = strdup(text);
  if (copy == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", errno);
  return copy;
}

const char* ReplaceConfig::getClientName() {
  // Read once, so the whole search compares against the same id even if the client changes
  // meanwhile; 0 means no client is recorded.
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

// Only the reason is noted and nothing is scheduled, so no expiry follows; 0 is the value for a
// stopped timer.
void ReplaceConfig::startReplTimer(int reason) { its_ReplTimerReason = reason; }

cu_error_t* ReplaceConfig::replace_verifyMR(const zq_resource_handle_t*, const char* rgName, unsigned int) {
  // A resource without a group passes, and so does one whose group is staged. A group that exists
  // only in the old policy is not found here and gives error 104 with its name.
  if (rgName == nullptr || *rgName == '\0' || findReplaceInfoMap(RGMAP, rgName) != nullptr) return nullptr;
  return pkgError(104, 55, "ReplaceConfig::replace_verifyMR", __LINE__, __FILE__, nullptr, rgName);
}

void ReplaceConfig::defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                                          const rm_attribute_value* values, int count) {
  try {
    // Thrown inside the try so that a missing registry also marks the update invalid, just as a
    // failed addResource does.
    if (gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "RMVerUpd", 0);
    gpRMVerUpd->addResource(static_cast<int>(classIndex), handle, values, static_cast<unsigned>(count), nullptr);
  } catch (...) {
    if (gpDROMA != nullptr) gpDROMA->setUpdInvalid();
    // The bare throw passes on the original exception with its type and data unchanged.
    throw;
  }
}

void ReplaceConfig::saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                           unsigned int variety, unsigned int mandatory, const char* rgName,
                           qopl_rmf2v::RMRcp* rcp) {
  auto* info = new ReplaceInfo();
  if (handle != nullptr) info->rh = *handle;
  // A missing name is staged as an empty string, while a missing source or group stays null.
  info->pName = zq_alloc_string(name != nullptr ? name : "");
  info->pSourceRh = source != nullptr ? zq_alloc_handle(*source) : nullptr;
  info->pRg = rgName != nullptr ? zq_alloc_string(rgName) : nullptr;
  // A null copy is a failure only when there was something to copy, so an absent source or group
  // does not raise the error.
  bool copied = info->pName != nullptr && (source == nullptr || info->pSourceRh != nullptr) &&
                (rgName == nullptr || info->pRg != nullptr);
  if (!copied) {
    delete info;
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", ENOMEM);
  }
  info->variety = variety;
  info->mandatory = mandatory;
  // The control point is kept by pointer, not copied.
  info->rcp = rcp;
  // The map owns the record from here on, so it must not be deleted or used afterwards.
  mapReplaceInsert(MRMAP, info->pName, info);
}

// Least: there is no open replacement update yet; the marks and the staged definitions go.
cu_error_t* ReplaceConfig::abortReplaceConfig() {
  static const char* const kFunc = "ReplaceConfig::abortReplaceConfig";
  if (!isInReplaceConfigMode()) return pkgError(0x1000f, 112, kFunc, __LINE__, __FILE__, nullptr);
  its_ReplTimerReason = 0;
  // A daemon that does not lead cleans up its own side and still returns the error; only the
  // lead's abort returns null.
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
  // The fields are set before sendState, so the aborted state is already in place when the state
  // is sent.
  its_ReplaceConfig = 2;
  its_ReplaceLead = 0;
  its_VelmarCfgClientId = 0;
  if (gpDROMA != nullptr) gpDROMA->sendState(0);
  for (int m = 0; m < kMapEntities; ++m) {
    // One map is locked at a time, and its lock is released before the next is taken.
    Hold g(replaceMapLock[m]);
    for (auto& entry : mapReplace[m]) delete entry.second;
    mapReplace[m].clear();
    // clear() invalidates the stored position, so it is put back to the end before the lock is
    // released.
    iterReplaceMap[m] = mapReplace[m].end();
  }
  return nullptr;
}
