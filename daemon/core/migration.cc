// Version migration: the release table, the compatibility rules, the initial active version and
// the completion of a migration, with the master's step after the group approved it and the
// announcement of this daemon's installed version.
#include "daemon/core/droma_migration.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"
#include "platform/gs/gs_controller.h"

namespace {

// Works out which release number the daemon group can run at and carries a change of that number
// through. A constant table ties each release to a platform level; isQOPLCompatible and
// getInitialAVN compare it with the platform's active version, which they read afresh and leave in
// the context. completeMigration turns automation off, records the proposal in the context and
// sends it as a peer message; postMigrationComplete is the counterpart that turns automation on
// again. Versions are held as one 32-bit number with a byte per part, so plain integer comparison
// orders them.
constexpr uint32_t pack(unsigned v, unsigned r, unsigned m, unsigned f) { return v << 24 | r << 16 | m << 8 | f; }

#define ROW(v, r, m, f, qv, qr, qm, qf, qtext, variety)                                                       \
  {pack(v, r, m, f), #v "." #r "." #m "." #f, pack(qv, qr, qm, qf), qtext, 1, nullptr, variety, variety, variety, \
   variety, variety}

}  // namespace

const droma_version_dependency droma_version_table[numberOfReleases] = {
    ROW(1, 1, 1, 0, 2, 3, 1, 0, "2.3.1.0", 1), ROW(1, 1, 1, 1, 2, 3, 1, 2, "2.3.1.2", 1),
    ROW(1, 1, 2, 0, 2, 3, 1, 4, "2.3.1.4", 1), ROW(1, 1, 2, 1, 2, 3, 1, 5, "2.3.1.5", 1),
    ROW(1, 1, 3, 0, 2, 3, 2, 1, "2.3.2.1", 1), ROW(1, 1, 3, 1, 2, 3, 2, 2, "2.3.2.2", 1),
    ROW(1, 1, 3, 2, 2, 3, 3, 3, "2.3.3.3", 1), ROW(1, 2, 0, 0, 2, 3, 3, 1, "2.3.3.1", 2),
    ROW(1, 2, 0, 1, 2, 3, 3, 3, "2.3.3.3", 2), ROW(1, 2, 0, 2, 2, 3, 4, 1, "2.3.4.1", 2),
    ROW(1, 2, 0, 3, 2, 3, 4, 4, "2.3.4.4", 2), ROW(1, 2, 0, 4, 2, 4, 1, 1, "2.4.1.1", 2),
    ROW(1, 2, 5, 4, 2, 4, 2, 0, "2.4.2.0", 2), ROW(1, 2, 0, 5, 2, 4, 1, 3, "2.4.1.3", 2),
    ROW(1, 2, 0, 6, 2, 4, 1, 4, "2.4.1.4", 2), ROW(2, 0, 0, 0, 2, 4, 1, 1, "2.4.1.1", 3),
    ROW(2, 1, 0, 0, 2, 4, 3, 1, "2.4.3.1", 3), ROW(2, 1, 0, 1, 2, 4, 3, 2, "2.4.3.2", 3),
    ROW(2, 1, 1, 0, 2, 4, 4, 0, "2.4.4.0", 3), ROW(2, 2, 0, 0, 2, 4, 5, 0, "2.4.5.0", 3),
    // The platform text of the last row reads one fix level higher than its number; only the
    // numbers are compared.
    ROW(2, 2, 0, 1, 2, 4, 6, 1, "2.4.6.2", 3),
};

#undef ROW

namespace {

// Guards gPlatformReader, which is shared by all DROMAMigration objects of the process.
std::mutex gPlatformReaderLock;
std::function<uint32_t()> gPlatformReader;

// Both ends belong to the range.
struct VersionRange {
  uint32_t low, high;
};
constexpr int numEquivVerRanges = 2;
constexpr VersionRange equivVerRanges[numEquivVerRanges] = {{0x01010100, 0x0101FFFF}, {0x01020000, 0x010200FF}};

}  // namespace

DROMAMigration::DROMAMigration(DaemonContext& context, DROMA* droma) : its_Context(context), its_pDROMA(droma) {
  // Every row under its id; a later row with the same id would not replace the first.
  for (const droma_version_dependency& row : droma_version_table) mapIVN.emplace(row.id, &row);
}

// An empty function restores reading from the group services controller.
void DROMAMigration::setPlatformVersionForTest(std::function<uint32_t()> read) {
  std::lock_guard<std::mutex> g(gPlatformReaderLock);
  gPlatformReader = std::move(read);
}

// Finds exact ids only; null means that the release has no row.
const droma_version_dependency* DROMAMigration::locateIVN(unsigned ivn) const {
  auto it = mapIVN.find(ivn);
  return it != mapIVN.end() ? it->second : nullptr;
}

uint32_t DROMAMigration::readPlatformVersion() {
  ha_gs_qopl_version_t v{};
  std::function<uint32_t()> reader;
  {
    std::lock_guard<std::mutex> g(gPlatformReaderLock);
    // The reader is copied so that it runs outside the lock; it may then take its time or set
    // another reader without a deadlock.
    reader = gPlatformReader;
  }
  if (reader) {
    uint32_t q = reader();
    v = {static_cast<uint16_t>(q >> 24), static_cast<uint16_t>((q >> 16) & 0xFF), static_cast<uint16_t>((q >> 8) & 0xFF),
         static_cast<uint16_t>(q & 0xFF), q};
  } else {
    qopl_gscl_V3::GSController own(0);
    HostMembership* hosts = its_Context.hostMembership;
    // The membership's controller is preferred; the local one serves while there is no membership
    // or it has no controller yet.
    qopl_gscl_V3::GSController* c =
        hosts != nullptr && hosts->getController() != nullptr ? hosts->getController() : &own;
    if (c->get_qopl_active_version(&v) != HA_GS_OK) v = {};  // unknown: reads as version 0
  }
  // Stored on failure too, so the context then holds version 0. That is below every platform level
  // in the table, and getInitialAVN falls back to the first row, 0x01010100.
  its_Context.gQOPLActiveVersion = v;
  droma_trace(TR_INFO, 2, 2010, "DROMAMigration: platform active version %u.%u.%u.%u (0x%x)", v.version, v.release,
              v.modlevel, v.fixlevel, v.quick_version);
  return v.quick_version;
}

bool DROMAMigration::isCompatible(unsigned avn) const {
  const droma_version_dependency* own = locateIVN(its_OurInstallVersion);
  if (own != nullptr && own->incompatible_list != nullptr) {
    droma_trace(TR_INFO, 2, 2011, "DROMAMigration::isCompatible() known incompatible releases found:\n");
    // The list ends at a 0 entry, so 0 cannot be listed as a release.
    for (const uint32_t* r = own->incompatible_list; *r != 0; ++r) {
      droma_trace(TR_INFO, 2, 2012, "DROMAMigration::isCompatible()   0x%x", *r);
      if (*r == avn) {
        droma_trace(TR_INFO, 1, 2013, "DROMAMigration::isCompatible() Our IVN is incompatible to 0x%x", avn);
        return false;
      }
    }
  }
  // True up to and including our own version: with 0x02020000 installed, 0x02020000 passes and
  // 0x02020001 does not.
  return avn < its_OurInstallVersion + 1;
}

bool DROMAMigration::isQOPLCompatible(unsigned avn) {
  const uint32_t platform = readPlatformVersion();
  const droma_version_dependency* best = &droma_version_table[0];
  for (const droma_version_dependency& row : droma_version_table) {
    if (row.id == avn) {
      bool ok = platform >= row.qoplid;
      droma_trace(TR_INFO, 1, 2014, "DROMAMigration::isQOPLCompatible() 0x%x found: %s", avn, ok ? "compatible" : "not compatible");
      return ok;
    }
    if (row.id > avn) return platform >= best->qoplid;  // not in the table below this row
    best = &row;
  }
  // Reached when avn is greater than every id in the table; no platform level is known for it, so
  // it is accepted.
  return true;
}

unsigned DROMAMigration::getInitialAVN(bool isR11) {
  const uint32_t platform = readPlatformVersion();
  uint32_t bestFit = droma_version_table[0].id;
  uint32_t bestR11 = droma_version_table[0].id;
  bool matched = false;
  for (const droma_version_dependency& row : droma_version_table) {
    if (row.qoplid == platform) {
      matched = true;
      bestFit = std::max(bestFit, row.id);
      // Tracked separately because the overall best may be a later release that an isR11 caller
      // cannot use.
      if (row.id < DROMA_1_2_0_0) bestR11 = std::max(bestR11, row.id);
    } else if (row.qoplid < platform && !matched && row.id > bestFit) {
      bestFit = row.id;
      if (row.id < DROMA_1_2_0_0 && row.id > bestR11) bestR11 = row.id;
    }
  }
  unsigned answer = isR11 ? bestR11 : bestFit;
  droma_trace(TR_INFO, 1, 2015, "DROMAMigration::getInitialAVN() proposed the best fit DROMA VRMF number: 0x%x", answer);
  return answer;
}

// An inputAVN of 0 means that the daemon chooses the version. The result is null on every return,
// and without a DROMA object the proposal is only recorded, not sent.
cu_error_t* DROMAMigration::completeMigration(unsigned op, unsigned inputAVN) {
  droma_trace(TR_INFO, 1, 2016, "DROMAMigration::completeMigration() - set engine to manual mode.");
  if (its_pDROMA != nullptr) {
    // Automation stops before the proposal goes out, so the engine is already in manual mode while
    // the group handles it.
    its_pDROMA->updAutomation(false);
    its_pDROMA->setInMigration(1);
  }
  unsigned proposed = inputAVN;
  if (proposed != 0) {
    droma_trace(TR_INFO, 1, 2017, "DROMAMigration::completeMigration() - proposed inputAVN number (0x%x).", proposed);
  } else {
    // The maximum keeps the chosen version from falling below the active one when the platform
    // level suggests an older release.
    proposed = std::max<unsigned>(static_cast<unsigned>(its_Context.gActiveDROMA_VN), getInitialAVN(false));
    droma_trace(TR_INFO, 1, 2018, "DROMAMigration::completeMigration() - proposed IVN number (0x%x).", proposed);
  }
  (void)op;  // a forced completion takes the same steps
  its_Context.gProposedDROMA_AVN = proposed;
  MigrationRequest request = makeMigrationRequest(proposed);
  if (its_pDROMA != nullptr) {
    char* data = copyPayload(&request, sizeof request);
    if (data == nullptr) die(its_pDROMA, 4, __LINE__, __FILE__);
    its_pDROMA->sendPeerMsg(MIGRATE_MSGID, data, static_cast<int>(sizeof request));
  }
  return nullptr;
}

// Returns 1 as soon as our installed version or that of one node differs from the active version,
// and 0 when all agree. Without a DROMA object only our own version is compared.
int DROMAMigration::evalMixedVersions() {
  if (its_Context.gActiveDROMA_VN != its_OurInstallVersion) return 1;
  for (ResBase* n : its_pDROMA != nullptr ? its_pDROMA->snapshot(LISTNODE) : std::vector<ResBase*>()) {
    droma_trace(TR_INFO, 2, 2019, "DROMAMigration::evalMixedVersions() - Node Name = %s, IVN = 0x%x",
                n->getName(true) ? n->getName(true) : "", n->get_DROMA_IVN());
    if (n->get_DROMA_IVN() != its_Context.gActiveDROMA_VN) return 1;
  }
  return 0;
}

// 0x01010100 and 0x01010302 are equivalent through the first range. Outside the ranges only the
// last part may differ: 0x02010000 matches 0x02010001 but not 0x02010100. The ranges cover whole
// blocks of 256, so swapping the arguments does not change the answer.
bool DROMAMigration::equivVersions(unsigned v1, unsigned v2) {
  if (v1 < DROMA_1_1_1_0 || v2 < DROMA_1_1_1_0) return false;
  for (const VersionRange& r : equivVerRanges) {
    if (v1 >= r.low && v1 <= r.high) return v2 >= r.low && v2 <= r.high;
  }
  return (v1 >> 8) == (v2 >> 8);
}

// ---- the daemon's steps ----

void DROMA::refreshResourceStates() {
  if (context().engineQueue == nullptr) return;
  for (ResBase* r : snapshot(LISTMGDRSRC)) {
    r->queueEngineWork(REPORT_RSRC_OPQUORUM_STATE);
    r->queueEngineWork(REPORT_MOVESTATE);
  }
}

void DROMA::postMigrationComplete() {
  // The resource states are queued again only when the active version differs from the registry's,
  // and before automation returns.
  if (context().gActiveDROMA_VN != context().gAVNInRegistry) {
    droma_trace(TR_INFO, 1, 2020, "DROMA::postMigrationComplete() - updating engine with new attribute information...");
    refreshResourceStates();
  }
  droma_trace(TR_INFO, 1, 2021, "DROMA::postMigrationComplete() - set engine to auto mode.");
  updAutomation(true);
  setInMigration(0);
  ControlPoints& points = *context().controlPoints;
  // The active version is replicated only once the control class has its control point.
  if (points.hasClassControlPoint(ControlClass::DROMA_CONTROL)) points.replicateActiveVersion();
  postStatus(this);
}

void DROMA::sendIVN() {
  DROMAMigration* migration = context().gpDROMAMigration;
  // Without a migration object the built-in install version is announced.
  INVinfo_t info{its_myNodeNum, migration != nullptr ? migration->getDROMAInstallVersionNum() : DROMA_INSTALL_VN};
  droma_trace(TR_INFO, 1, 2022, "DROMA::sendIVN() - send our IVN (0x%x) to master - SENDIVN_MSGID.", info.vIVN);
  char* data = copyPayload(&info, sizeof info);
  if (data == nullptr) die(this, 4, __LINE__, __FILE__);
  sendPeerMsg(SENDIVN_MSGID, data, static_cast<int>(sizeof info));
}
