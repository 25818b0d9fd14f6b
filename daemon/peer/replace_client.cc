// The replacement client: its announcement to the master, the look-ups the lead and the client
// use to reach each other, and the peer control points the client keeps during a replacement.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/peer/replace_config.h"
#include "platform/rmc/rmac.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_errors.h"

namespace {

// Holds the lock for a scope, so that it is released on an early return or an exception too.
struct Hold {
  explicit Hold(Qel_Mutex& m) : m(m) { m.lock(); }
  ~Hold() { m.unlock(); }
  Qel_Mutex& m;
};

// getIpString() returns text from strdup(), which must go back through free() and not delete.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

// Announces this node to the master by a class action and waits for no result beyond the traces: a
// failure that is a std::exception ends in the handler below, so the caller does not learn of it.
void ReplaceConfig::velmarCfgClient(unsigned int usage, uint64_t nodeId) {
  static const char* const kFunc = "ReplaceConfig::velmarCfgClient";
  // Without a daemon object or a master name this stays null, which getIpString() turns into an
  // exception, and the announcement ends there.
  const char* master = its_pDROMA != nullptr ? its_pDROMA->getMasterName() : nullptr;
  droma_trace(TR_INFO, 1, 1356, "%s() master %s", kFunc, master != nullptr ? master : "(none)");
  try {
    std::unique_ptr<char, FreeText> address(getIpString(master));
    droma_trace(TR_INFO, 1, 1371, "%s() master address %s", kFunc, address.get());
    std::unique_ptr<RMACSessionV1> session = openPeerSession(address.get(), kFunc);
    // The 2 is the number of type and value pairs that follow. Each type must match the width of
    // its value: usage has 32 bits, nodeId 64.
    RMACInvokeClassActionRequestV1 request("NRV.DROMAControl", "ReplaceConfigClient", nullptr, 0, 2, ZQ_UINT32, usage,
                                           ZQ_UINT64, nodeId);
    // ReplaceConfigClient's answer is read as the classes read CreatePeerRcp's.
    unsigned status = 0;
    cu_error_t* error = nullptr;
    const int submitted = its_Context.controlPoints->submitClassAction(*session, request, status, error);
    // A refused submission is a failure, not an answer of status 0.
    if (submitted != 0) throw qopl_rmf::RMOperError(kFunc, __LINE__, __FILE__, "submitRequest", submitted);
    droma_trace(TR_INFO, 1, 1372, "ReplaceConfig::velmarCfgClient Action submitted ...");
    if (error != nullptr) throw qopl_base::CErrorException(error, kFunc, droma_trace_component());
    droma_trace(TR_INFO, 1, 1373, "ReplaceConfig::velmarCfgClient Response %d ", status);
  } catch (const std::exception& e) {
    // The begin goes on to the master without mirroring.
    droma_trace(TR_ERRORS, 1, 1374, "%s() node 0x%" PRIx64 " not announced: %s", kFunc, nodeId, e.what());
  }
  droma_trace(TR_INFO, 1, 1357, "%s() Exit", kFunc);
}

// Running out of memory becomes an RMOperError that names the calling function; other exceptions
// of the session's constructor pass through unchanged.
std::unique_ptr<RMACSessionV1> ReplaceConfig::openPeerSession(const char* address, const char* function) {
  try {
    return std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, address, 0,
                                           MC_SESSION_OPTS_LOCAL_SCOPE | MC_SESSION_OPTS_IP_AUTHENTICATION);
  } catch (const std::bad_alloc&) {
    throw qopl_rmf::RMOperError(function, __LINE__, __FILE__, "new RMACSession", 0);
  }
}

// A list number outside EQMAP to RLMAP is traced and then ignored. The list keeps the bare
// pointer, on which rmvPeerRcps() later calls deleteRcp(), so it must stay valid until then.
void ReplaceConfig::savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) {
  droma_trace(TR_INFO, 1, 1349, "ReplaceConfig::savePeerRcp() list %d", static_cast<int>(map));
  if (map < EQMAP || map > RLMAP) return;
  Hold g(peerRcpLock[map]);
  listPeerRcp[map].push_back(rcp);
  droma_trace(TR_INFO, 1, 1350, "ReplaceConfig::savePeerRcp() Exit");
}

// Empties the lists one after the other, each under its own lock, so no two list locks are held
// together here. An entry leaves its list before it is deleted, and null entries are skipped.
void ReplaceConfig::rmvPeerRcps() {
  droma_trace(TR_INFO, 1, 1353, "ReplaceConfig::rmvPeerRcps() client %d", its_ReplaceClient.load());
  ++its_PeerRemovals;
  for (int m = 0; m < kMapEntities; ++m) {
    Hold g(peerRcpLock[m]);
    while (!listPeerRcp[m].empty()) {
      qopl_rmf2v::RMRcp* rcp = listPeerRcp[m].front();
      listPeerRcp[m].pop_front();
      if (rcp == nullptr) continue;
      // The class and a copy of the handle are fetched before deleteRcp(), because the
      // notification after it needs both and must not go through rcp any more.
      qopl_rmf2v::RMRccp* rccp = rcp->getRccp();
      zq_resource_handle_t handle = *rcp->getResourceHandle();
      rcp->deleteRcp();
      if (m == RGMAP) droma_trace(TR_INFO, 1, 1375, " Notify - rmvPeerRcp:  ");
      if (rccp != nullptr) rccp->notifyResourcesUndefined(&handle, 1);
      droma_trace(TR_INFO, 1, 1355, "ReplaceConfig::rmvPeerRcps() list %d", m);
    }
    // The stored iterator may refer to an element just removed, so it is set to the end of the
    // emptied list.
    iterListPeerRcp[m] = listPeerRcp[m].end();
  }
  droma_trace(TR_INFO, 1, 1354, "ReplaceConfig::rmvPeerRcps() Exit");
}

// Returns a copy made under the lock. The caller must pass a valid list number, as it is used
// directly as an index.
std::vector<qopl_rmf2v::RMRcp*> ReplaceConfig::peerRcpsForTest(MapEntity map) {
  Hold g(peerRcpLock[map]);
  return {listPeerRcp[map].begin(), listPeerRcp[map].end()};
}

// Names come from the daemon's node list, never from a request; getaddrinfo is safe on the
// request threads where the old resolver call was not.
char* ReplaceConfig::getIpString(const char* host) {
  if (host == nullptr || *host == '\0') throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  addrinfo hints{};
  // Limiting the look-up to IPv4 is what makes the cast to sockaddr_in and the INET_ADDRSTRLEN
  // buffer below right: 15 characters at most and the closing zero.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  }
  char text[INET_ADDRSTRLEN] = {0};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  // Freed after inet_ntop(), which reads from the result, and before the check, so that the throw
  // does not leak it.
  freeaddrinfo(found);
  if (ok == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "inet_ntop", errno);
  // text ends with this call, so the caller gets a heap copy and has to free it.
  char* copy = strdup(text);
  if (copy == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", errno);
  return copy;
}

// Null covers three cases: no client is set (id 0), there is no daemon object, or no node in the
// list has that id.
const char* ReplaceConfig::getClientName() {
  uint64_t id = getVelmarCfgClient();
  if (id == 0 || its_pDROMA == nullptr) return nullptr;
  for (ResBase* object : its_pDROMA->snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(object);
    if (node->getNodeID() == id) return node->getName(true);
  }
  return nullptr;
}
