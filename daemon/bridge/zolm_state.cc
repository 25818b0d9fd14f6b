// The states the platform reports (operational, node, resource quorum, health, move) written as
// variables of the object's engine resource.
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/droma_trace.h"
#include "engine/base/istring.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

// One reported value and what it becomes in the engine.
struct StateRow {
  unsigned value;
  unsigned number;
  const char* text;
};

// One operational state with the two variables it sets: reported goes to the reported status,
// operational to the operational status, each with its text.
struct OpStateRow {
  rmc_opstate_t state;
  unsigned reported;
  const char* text;
  unsigned operational;
  const char* operationalText;
};

constexpr OpStateRow kOpStates[] = {
    {RMC_OPSTATE_ONLINE, observed::Available, "Online", 2, "Okay"},
    {RMC_OPSTATE_OFFLINE, observed::SoftDown, "Offline", 2, "Okay"},
    {RMC_OPSTATE_FAILED_OFFLINE, observed::HardDown, "Failed Offline", 8, "Error"},
    {RMC_OPSTATE_STUCK_ONLINE, observed::Problem, "Stuck Online", 2, "Okay"},
    {RMC_OPSTATE_PENDING_ONLINE, observed::Starting, "Pending Online", 2, "Okay"},
    {RMC_OPSTATE_PENDING_OFFLINE, observed::Stopping, "Pending Offline", 2, "Okay"},
    {RMC_OPSTATE_INELIGIBLE, observed::StandBy, "Ineligible", 2, "Okay"},
};

constexpr StateRow kNodeStates[] = {
    {NODE_UP, observed::Available, "Online"},
    {NODE_DOWN, observed::SoftDown, "Offline"},
    {NODE_GONE, observed::SysGone, "Gone!"},
};

constexpr StateRow kQuorumStates[] = {
    {HAS_RBOQ_QUORUM, 16, "Resource has Quorum"},
    {PENDING_RBOQ_QUORUM, 8, "Resource Quorum is Pending"},
    {NO_RBOQ_QUORUM, 4, "Resource is not in Quorum"},
    {RBOQ_NOT_SUPPORTED, 2, "Resource Based Quorum Not Supported"},
    {RBOQ_UNKNOWN, 1, "Resource Based Quorum is Unknown"},
};

constexpr StateRow kHealthStates[] = {
    {RMC_HEALTHSTATE_SYSTEMGONE, 2, "System Gone"}, {RMC_HEALTHSTATE_UNKNOWN, 4, "Unknown"},
    {RMC_HEALTHSTATE_NORMAL, 16, "Normal"},         {RMC_HEALTHSTATE_WARNING, 32, "Warning"},
    {RMC_HEALTHSTATE_MINOR, 64, "Minor"},           {RMC_HEALTHSTATE_CRITICAL, 128, "Critical"},
    {RMC_HEALTHSTATE_FATAL, 256, "Fatal"},
};
// Used for every health value that is not in the table, so an unknown one is reported rather than
// refused.
constexpr StateRow kHealthOther = {0, 1, "Not applicable"};

constexpr StateRow kMoveStates[] = {
    {ZQ_MOVESTATE_NONE, 1, "Resource Move State is None"},
    {ZQ_MOVESTATE_PREPARING, 2, "Resource Move State is Preparing"},
    {ZQ_MOVESTATE_READY, 4, "Resource Move State is Ready"},
    {ZQ_MOVESTATE_FAILED, 32, "Resource Move State is Failed"},
    {ZQ_MOVESTATE_ENDING, 8, "Resource Move State is Ending"},
    {ZQ_MOVESTATE_UNKNOWN, 32768, "Resource Move State is Unknown"},
    {ZQ_MOVESTATE_NOTSUPPORTED, 64, "Resource Move State is Not Supported"},
};

// Gives null when no row matches; the callers decide whether that is an error or has a fallback.
const StateRow* findState(const StateRow* rows, size_t n, unsigned value) {
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].value == value) return &rows[i];
  }
  return nullptr;
}

}  // namespace

QelResource* DROMA_ZOLM::reportTarget(const char* operation, ResBase* object, bool plain) {
  IString name;
  getName2(object, name, nullptr, false, plain);
  QelResource* resource = my_zolme->findResource(name);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log((std::string(operation) + ": Unable to find ZOLM resource for DROMA resource").c_str(), name.c_str());
  }
  return resource;
}

// Writes an operational state in four variables or more; nothing is evaluated here. The result is
// my_rc, which the helpers set on failure.
ZOLM_RC DROMA_ZOLM::reportState(ResBase* res, rmc_opstate_t state) {
  const bool simulating = simulationMode != 0;
  if (!startOperation("ReportState")) return my_rc;
  // In a simulation the synchronization is left out.
  if (!simulating && !syncFor("ReportState")) return my_rc;
  QelResource* resource = reportTarget("ReportState", res, simulating);
  if (resource == nullptr) return my_rc;
  // Cleared before the value is examined, so even a mixed or unexpected state resets it.
  resource->setVar(var::FlagFailed, 0, "Unknown status");
  // The state carries a manual bit beside its value, and the two are taken apart here. Online with
  // the manual bit set is looked up as plain Online, and the bit alone decides the automation flag
  // below.
  const unsigned value = static_cast<unsigned>(state) & RMF_OPSTATE_MASK;
  const bool manual = (static_cast<unsigned>(state) & RMC_OPSTATE_MANUAL) != 0;
  const char* said = nullptr;
  if (value == RMC_OPSTATE_UNKNOWN) {
    // An object still in its initial state is reported as inhibited and counts as known. For any
    // other, only the unknown mark is set, and the status reported before stays in place.
    if (ResBase::isOpStateInitial(res)) {
      resource->setVar(var::StatusReported, observed::Inhibited, "Uninitialized status");
      resource->setVar(var::ReportedUnknown, 0, "Known status");
    } else {
      resource->setVar(var::ReportedUnknown, 1, "Unknown status");
    }
    resource->setVar(var::StatusOperational, 1, "Unknown status");
    // Only an unknown state resets the automation status; the known states below leave it alone.
    resource->setVar(var::StatusAutomation, automation::Idle, "Unknown status");
    said = "Unknown";
  } else if (value == RMC_OPSTATE_MIXED) {
    // Aggregates report it; it says nothing the engine could use.
    log("ReportState: Mixed state not reported", res);
    // Leaves before the automation flag, so the manual bit of a mixed state is not carried over.
    return my_rc;
  } else {
    const OpStateRow* row = nullptr;
    for (const OpStateRow& r : kOpStates) {
      if (static_cast<unsigned>(r.state) == value) row = &r;
    }
    // Refused before any status variable is written, so the engine keeps the earlier status.
    if (row == nullptr) {
      setRc(RC_SNO);
      log("ReportState: Unexpected state value", static_cast<long>(state));
      return my_rc;
    }
    resource->setVar(var::StatusReported, row->reported, row->text);
    resource->setVar(var::ReportedUnknown, 0, "Known status");
    resource->setVar(var::StatusOperational, row->operational, row->operationalText);
    said = row->text;
  }
  // Written in both cases, so that a resource that leaves manual mode loses the flag.
  if (manual) {
    resource->setVar(var::FlagAutomation, 1, "In manual mode");
  } else {
    resource->setVar(var::FlagAutomation, 0, "Not in manual mode");
  }
  eventlog((std::string("Resources state is ") + said).c_str(), res);
  return my_rc;
}

// The node form has no synchronization step and no case for simulation, and sets no operational
// status.
ZOLM_RC DROMA_ZOLM::reportState(ResBase* node, node_state_t state) {
  if (!startOperation("ReportState")) return my_rc;
  IString name;
  getName2(node, name, nullptr, false, false);
  QelResource* resource = my_zolme->findResource(name);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ReportState: Unable to find ZOLM node for DROMA resource", name.c_str());
    return my_rc;
  }
  resource->setVar(var::FlagFailed, 0, "Unknown status");
  // The last reported status stays; only the unknown mark and the idle automation status say that
  // it can no longer be relied on. The next known state clears the mark.
  if (state == NODE_UNKNOWN) {
    resource->setVar(var::ReportedUnknown, 1, "Unknown status");
    resource->setVar(var::StatusAutomation, automation::Idle, "Unknown status");
    eventlog("Node state is Unknown", node);
    return my_rc;
  }
  const StateRow* row = findState(kNodeStates, std::size(kNodeStates), static_cast<unsigned>(state));
  if (row == nullptr) {
    setRc(RC_SNO);
    log("ReportState: Unexpected RMC state in reportState(Node)", static_cast<long>(state));
    return my_rc;
  }
  resource->setVar(var::StatusReported, row->number, row->text);
  resource->setVar(var::ReportedUnknown, 0, "Known status");
  eventlog((std::string("Node state is ") + row->text).c_str(), node);
  return my_rc;
}

// The single-variable reports: flag/failed first, then the row's number and text; no row is an
// unexpected value.
ZOLM_RC DROMA_ZOLM::reportValue(const char* operation, ResBase* res, const char* variable,
                                const char* text, unsigned number, const char* unexpected,
                                unsigned value) {
  // The checks run in a fixed order: a missing resource gives RC_NOGO even when the value is
  // unexpected too, and the value is judged only after the resource is found.
  if (!startOperation(operation) || !syncFor(operation)) return my_rc;
  QelResource* resource = reportTarget(operation, res, false);
  if (resource == nullptr) return my_rc;
  resource->setVar(var::FlagFailed, 0, "Unknown status");
  // A null text is how the callers say that no row matched; the variable then keeps its old value.
  if (text == nullptr) {
    setRc(RC_SNO);
    log(unexpected, static_cast<long>(value));
    return my_rc;
  }
  resource->setVar(variable, number, text);
  eventlog(text, res);
  return my_rc;
}

namespace {

// The array length is deduced from the table, so a new row needs no change here. Without other, an
// unmatched value gives null.
template <size_t N>
const StateRow* rowOf(const StateRow (&rows)[N], unsigned value, const StateRow* other = nullptr) {
  const StateRow* row = findState(rows, N, value);
  return row != nullptr ? row : other;
}

}  // namespace

// A value outside the table is passed on as a null text with number 0, which reportValue turns
// into RC_SNO.
ZOLM_RC DROMA_ZOLM::setResOpQuorum(ResBase* res, rboq_status_t state) {
  const StateRow* row = rowOf(kQuorumStates, state);
  return reportValue("SetResOpQuorum", res, var::ResourceQuorum, row ? row->text : nullptr, row ? row->number : 0,
                     "SetResOpQuorum: Unexpected quorum value", state);
}

// The fallback row means that row is never null and its text always set, so the null message for
// unexpected values is never used.
ZOLM_RC DROMA_ZOLM::setResHealthState(ResBase* res, rmc_healthstate_t state) {
  const StateRow* row = rowOf(kHealthStates, state, &kHealthOther);
  return reportValue("SetResHealthState", res, var::ResourceHealth, row->text, row->number, nullptr, state);
}

// Like the quorum report, this has no fallback: a move state outside the table is logged and
// refused.
ZOLM_RC DROMA_ZOLM::reportMoveState(ResBase* res, zq_movestate_t state) {
  const StateRow* row = rowOf(kMoveStates, state);
  return reportValue("ReportMoveState", res, var::StatusMove, row ? row->text : nullptr, row ? row->number : 0,
                     "setResMoveState: Unexpected move state", state);
}
