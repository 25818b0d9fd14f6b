// The control class settings, texts and status of the singleton.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/versions.h"

// Settings arrive here one at a time and are stored for the rest of the daemon, with a trace entry
// for most. Lists and texts are copied, so callers keep ownership of what they pass. Names and the
// time text are guarded by its_NameLock, the logic deck's path and loaded flag by lock().
// buildStatusText() gathers names, versions, counts and quorum flags into the text that
// postStatus() shows.
void DROMA::setTimeOut(uint32_t v) {
  its_TimeOut = v;
  droma_trace(TR_INFO, 2, 210, "DROMA::setTimeOut %u", v);
}

void DROMA::setResourceRestartTimeOut(uint32_t v) {
  its_ResourceResetTimeOut = v;
  droma_trace(TR_INFO, 2, 211, "DROMA::setResourceRestartTimeOut %u", v);
}

void DROMA::setRetryCount(uint32_t v) {
  its_RetryCnt = v;
  droma_trace(TR_INFO, 2, 212, "DROMA::setRetryCount %u", v);
}

void DROMA::setOperationalFlags(uint32_t v) {
  its_OperationalFlags = v;
  droma_trace(TR_INFO, 2, 213, "DROMA::setOperationalFlags 0x%x", v);
}

void DROMA::setAutomation(uint32_t v) {
  its_Automation = v;
  droma_trace(TR_INFO, 2, 214, "DROMA::setAutomation %u", v);
}

// Replaces the list with a deep copy; null just clears it. The old list is freed before the new
// one is read, so the argument must not be its_ExcludedNodes itself.
void DROMA::setExcludedNodes(const zq_array_t* nodes) {
  if (its_ExcludedNodes != nullptr) {
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = its_ExcludedNodes});
    // Cleared at once, so that a failed allocation below throws with the member null rather than
    // pointing to freed memory.
    its_ExcludedNodes = nullptr;
  }
  if (nodes == nullptr) return;
  zq_array_t* copy = zq_alloc_array(nodes->count);
  if (copy == nullptr) throwOperError("DROMA::setExcludedNodes", __LINE__, __FILE__, "malloc", ENOMEM);
  for (uint32_t i = 0; i < nodes->count; ++i) {
    const zq_resource_handle_t* h = nodes->elems[i].ptr_rsrc_handle;
    // A null entry becomes a copy of the invalid handle, which keeps the positions and the count
    // equal to the caller's.
    copy->elems[i].ptr_rsrc_handle = zq_alloc_handle(h ? *h : *cu_ptr_invld_rsrc_hndl_1);
  }
  // Stored only after each element is filled in.
  its_ExcludedNodes = copy;
  droma_trace(TR_INFO, 2, 215, "DROMA::setExcludedNodes %u nodes", copy->count);
}

void DROMA::setEnablePublishers(const char* names) {
  if (names != nullptr && *names != '\0' && !codeEnabled(context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 2, 216, "Enable Publisher mode is set to default...< DROMA_1_2_0_0");
  }
  // Null and an empty text both end with its_Publishers null. The old text is freed before the new
  // one is copied, so names must not point into it.
  std::free(its_Publishers);
  its_Publishers = nullptr;
  if (names != nullptr && *names != '\0') {
    its_Publishers = strdup(names);
    if (its_Publishers == nullptr) {
      throwOperError("DROMA::setEnablePublishers", __LINE__, __FILE__, "strdup", errno);
    }
  }
  droma_trace(TR_INFO, 2, 217, "DROMA::setEnablePublishers [%s]", its_Publishers ? its_Publishers : " ");
}

void DROMA::setLogicDeck(const char* path) {
  lock();
  std::free(its_pDeck);
  its_pDeck = path ? strdup(path) : nullptr;
  bool failed = path != nullptr && its_pDeck == nullptr;
  // errno is read before unlock(), which could change it. The throw waits until the lock is
  // released, so a failed copy does not leave it held.
  int err = errno;
  unlock();
  if (failed) throwOperError("DROMA::setLogicDeck", __LINE__, __FILE__, "strdup", err);
}

void DROMA::setLogicDeckLoaded() {
  lock();
  its_LogicDeckLoaded = true;
  unlock();
  // The flag is set first and lock() released before this lock is taken. A waiter in
  // waitLogicDeckLoaded() therefore either sees the flag or is already waiting when the broadcast
  // comes, and the two locks are never held here together.
  its_DeckLoadedCV.lock();
  its_DeckLoadedCV.broadcast();
  its_DeckLoadedCV.unlock();
  droma_trace(TR_INFO, 2, 218, "DROMA::setLogicDeckLoaded -  Logic Deck loaded");
}

bool DROMA::getLogicDeckLoaded() {
  lock();
  bool loaded = its_LogicDeckLoaded;
  unlock();
  droma_trace(TR_INFO, 3, 219, "DROMA::getLogicDeckLoaded -  its_LogicDeckLoaded=%d", loaded ? 1 : 0);
  return loaded;
}

void DROMA::setSelf(Node* self) { context().gpSelf = self; }

const char* DROMA::getMasterName() {
  its_NameLock.lock();
  const char* name = its_MasterName.c_str();
  its_NameLock.unlock();
  return name;
}

void DROMA::setMasterName(const char* name) {
  its_NameLock.lock();
  // A std::string cannot be assigned from a null pointer, so null is stored as an empty name.
  its_MasterName = name ? name : "";
  its_NameLock.unlock();
}

const char* DROMA::getMyNodeName() {
  its_NameLock.lock();
  const char* name = its_myNodeName.c_str();
  its_NameLock.unlock();
  return name;
}

void DROMA::setMyNodeName(const char* name) {
  its_NameLock.lock();
  its_myNodeName = name ? name : "";
  its_NameLock.unlock();
}

void DROMA::setItsTime(const char* text) {
  std::lock_guard<Qel_Mutex> g(its_NameLock);
  // A text longer than its_Time is cut and still ends in a zero byte; null gives an empty text.
  std::snprintf(its_Time, sizeof(its_Time), "%s", text ? text : "");
  its_Time_ptr = its_Time;
}

// Returns a copy made under the lock, so a later setItsTime() does not change it. While
// its_Time_ptr is null the result is empty.
std::string DROMA::itsTimeCopy() {
  std::lock_guard<Qel_Mutex> g(its_NameLock);
  return its_Time_ptr != nullptr ? std::string(its_Time_ptr) : std::string();
}

// Known types return constant texts. Others are written to _type_name, so 9 gives "UNKNOWN [9]";
// getQuorumState() uses the same buffer, and the next unknown value in either method overwrites
// it.
const char* DROMA::getQuorumTypeStr(unsigned type) {
  static const char* const names[] = {"NORMAL_MODE", "QUICK_STARTUP_MODE", "TRELM_MODE", "PADOQ_MODE"};
  if (type < 4) return names[type];
  std::snprintf(_type_name, sizeof(_type_name), "UNKNOWN [%d]", static_cast<int>(type));
  return _type_name;
}

const char* DROMA::getQuorumState(unsigned state) {
  static const char* const names[] = {"HAS_QUORUM", "PENDING_QUORUM", "NO_QUORUM"};
  if (state < 3) return names[state];
  std::snprintf(_type_name, sizeof(_type_name), "UNKNOWN [%d]", static_cast<int>(state));
  return _type_name;
}

void DROMA::log(const char* text) { droma_trace(TR_INFO, 2, 220, "%s", text ? text : ""); }
void DROMA::eventlog(const char* text) { droma_trace(TR_INFO, 2, 221, "%s", text ? text : ""); }
void DROMA::auditlog(const char* text) { droma_trace(TR_AUDIT, 2, 222, "%s", text ? text : ""); }

// Tests a single bit of the first header word: 0x4001 gives true, 0x8001 false, and a null handle
// false.
bool DROMA::isAFixedRsrc(const zq_resource_handle_t* handle) {
  return handle != nullptr && (handle->header[0] & 0x4000) != 0;
}

short DROMA::swap16(short v) {
  // Shifting the unsigned value keeps the sign bit from spreading: 0x8012 becomes 0x1280, while a
  // signed shift would fill the upper byte with ones.
  auto u = static_cast<uint16_t>(v);
  return static_cast<short>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

// Reverses the four bytes, so 0x12345678 becomes 0x78563412; a second call restores the value.
int DROMA::swap32(int v) { return static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v))); }

void DROMA::setGroupStateForTest(bool joined, bool master, uint64_t cvn) {
  its_Joined = joined;
  its_Master = master;
  its_OurCVN = cvn;
}

// Sets the counts without recomputing the quorum flag. A later calculateQuorum() may replace both
// quorum counts.
void DROMA::setCountsForTest(int totalNodes, int quorumCt, int startupQuorumCt) {
  itsTotalNodeCnt = totalNodes;
  its_QuorumCt = quorumCt;
  its_StartupQuorumCt = startupQuorumCt;
}

// ---- status ----

std::string buildStatusText(DROMA* d) {
  if (d == nullptr) return std::string();
  // Each formatted piece is limited to 511 characters. The node names are appended as strings
  // instead, so their length is not limited.
  auto line = [](const char* format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), format, args...);
    return std::string(buf);
  };
  std::string s;
  // Both names are read under one hold of the lock, which is released before the other objects are
  // asked. Callers of postStatus() should not hold its_NameLock.
  d->its_NameLock.lock();
  s += "\n   My Node Name         : " + d->its_myNodeName + "\n";
  s += "   Master Node Name     : " + d->its_MasterName +
       line(" (node number = %d)\n", static_cast<int>(d->its_MasterNodeNum));
  d->its_NameLock.unlock();
  // The install version stands in while no migration object exists.
  s += line("   Our IVN              : %s\n",
            d->context().gpDROMAMigration ? d->context().gpDROMAMigration->getDROMA_IVN_STR() : DROMA_INSTALL_VN_STR);
  s += line("   Our AVN              : %s\n", versionText(d->context().gActiveDROMA_VN).c_str());
  // Read once, so that the decimal and hexadecimal forms show the same number, such as 26 (0x1a).
  uint64_t cvn = d->getOurCVN();
  s += line("   Our CVN              : %" PRIu64 " (0x%" PRIx64 ")\n", cvn, cvn);
  s += line("   Total Node Count     : %d\n", d->itsTotalNodeCnt.load());
  Membership* group = d->membership();
  // Without a group the count is shown as 0, so the status can be built before the daemon has
  // joined.
  s += line("   Joined Member Count  : %d\n", group ? group->memberCount() : 0);
  s += line("   Config Quorum Count  : %d\n", d->its_QuorumCt.load());
  s += line("   Startup Quorum Count : %d\n", d->its_StartupQuorumCt.load());
  s += line("   Operational Quorum State: %s\n", d->getQuorumState(d->itsOpQuorumState));
  s += line("   In Config Quorum     : %s\n", printBoolean(d->its_InConfigQuorum ? 1 : 0));
  s += line("   In Config State      : %s\n", printBoolean(d->its_InConfig ? 1 : 0));
  const PolicyReplacement* replacement = d->context().policyReplacement;
  s += line("   Replace Config State : %s\n",
            printBoolean(replacement != nullptr && replacement->isInReplaceConfigMode() ? 1 : 0));
  return s;
}
