// A group's state from the engine's update observation: the compound status (desired,
// observed, binding) becomes the group's operational state, and the group's quorum, health and
// move phase its quorum, health and move status. During a simulation only the state is
// recorded, as a simulated order; the group stays as it is.
// Runs on the thread holding the engine lock, inside the sequence.
#include <cstdio>
#include <cstring>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/request.h"
#include "daemon/core/resource_group.h"
#include "engine/agent/qel_agent_queue.h"

namespace {

// Observed status bits.
enum : unsigned {
  // Compared as whole values, never masked, so a combination such as 512 + 1024 = 1536 matches no
  // case and ends as an invalid row.
  kNull = 0, kUnknown = 1, kSysGone = 2, kSoftDown = 4, kHardDown = 8, kStarting = 256, kAvailable = 512,
  kDegraded = 1024, kProblem = 2048, kStopping = 4096, kWasAvailable = 8192, kStandBy = 16384, kInhibited = 32768,
};
// Binding status values.
enum : unsigned { kUnbound = 1, kBound = 2, kUnwanted = 4, kUnbindable = 8, kSacrificed = 16, kSacrifical = 32 };
// A simulated order has only these three outcomes, so the richer group states are folded into
// them: Stuck_Online counts as online, Ineligible as failed.
enum : unsigned { kSimFailed = 5, kSimOnline = 6, kSimOffline = 7 };

// One decision: the state to set, the event line and the code for a simulation. With valid false,
// line is null and must not be logged.
struct GroupState {
  bool valid;
  rmc_opstate_t state;
  const char* line;
  unsigned simCode;
};

GroupState row(rmc_opstate_t state, const char* line, unsigned code) { return {true, state, line, code}; }

bool isUp(unsigned observed) { return observed == kAvailable || observed == kDegraded || observed == kWasAvailable; }
// kHardDown is left out on purpose of the lookup order: it means Failed_Offline whatever the
// binding, while these two values need the binding to decide.
bool isDown(unsigned observed) { return observed == kUnknown || observed == kSoftDown; }
bool failedBinding(unsigned binding) { return binding == kUnbindable || binding == kSacrificed; }
bool offlineBinding(unsigned binding) { return binding == kUnbound || binding == kUnwanted || binding == 128; }

// The rows shared by both desired states: down, failed, stuck and ineligible.
GroupState common(unsigned observed, unsigned binding, const char* pendingLine, bool wanted) {
  // A down group is judged by its binding. One that is neither failed nor offline is still on its
  // way: observed 4 with binding 2 gives Pending_Online if wanted, else Pending_Offline, and a
  // simulation counts both as offline.
  if (isDown(observed)) {
    if (failedBinding(binding)) return row(RMC_OPSTATE_FAILED_OFFLINE, "   ResGroup is Failed_Offline", kSimFailed);
    if (offlineBinding(binding)) return row(RMC_OPSTATE_OFFLINE, "   ResGroup is Offline", kSimOffline);
    return row(wanted ? RMC_OPSTATE_PENDING_ONLINE : RMC_OPSTATE_PENDING_OFFLINE, pendingLine, kSimOffline);
  }
  // From here the binding no longer matters; the observed value alone picks the row.
  switch (observed) {
    case kSysGone:
    case kHardDown: return row(RMC_OPSTATE_FAILED_OFFLINE, "   ResGroup is Failed_Offline", kSimFailed);
    case kProblem: return row(RMC_OPSTATE_STUCK_ONLINE, "   ResGroup is Stuck_Online", kSimOnline);
    case kStandBy: return row(RMC_OPSTATE_INELIGIBLE, "   ResGroup is Ineligible", kSimFailed);
    default: return {false, RMC_OPSTATE_UNKNOWN, nullptr, 0};
  }
}

// Desired state 1. For an up group the binding decides: observed 512 gives Online with binding 2,
// Pending_Offline with 32, and Pending_Online with anything else.
GroupState availableState(unsigned observed, unsigned binding) {
  if (isUp(observed)) {
    if (binding == kSacrifical) return row(RMC_OPSTATE_PENDING_OFFLINE, "   ResGroup is Pending_Offline 3", kSimOnline);
    if (binding == kBound) return row(RMC_OPSTATE_ONLINE, "   ResGroup is Online", kSimOnline);
    return row(RMC_OPSTATE_PENDING_ONLINE, "   ResGroup is Pending_Online", kSimOnline);
  }
  if (observed == kStarting) return row(RMC_OPSTATE_PENDING_ONLINE, "   ResGroup is Pending_Online", kSimOnline);
  if (observed == kStopping) return row(RMC_OPSTATE_PENDING_OFFLINE, "   ResGroup is Pending_Offline 4", kSimOnline);
  return common(observed, binding, "   ResGroup is Pending_Online", true);
}

GroupState unavailableState(unsigned observed, unsigned binding) {
  // A group that should be down but is up or in transition is Pending_Offline whatever its
  // binding; a simulation still counts it as online.
  if (isUp(observed) || observed == kStarting || observed == kStopping) {
    return row(RMC_OPSTATE_PENDING_OFFLINE, "   ResGroup is Pending_Offline 2", kSimOnline);
  }
  return common(observed, binding, "   ResGroup is Pending_Offline 1", false);
}

rmc_healthstate_t healthOf(unsigned health) {
  // Bit 0x02 overrides every other bit, so 0x82 is unknown, not critical.
  if (health == 0 || (health & 0x02) != 0) return RMC_HEALTHSTATE_UNKNOWN;
  // The order is the precedence, since the first matching bit wins: 0x90 holds both 0x80 and 0x10
  // and yields critical, not normal.
  static constexpr struct {
    unsigned bit;
    rmc_healthstate_t state;
  } rules[] = {{0x01, RMC_HEALTHSTATE_SYSTEMGONE}, {0x04, RMC_HEALTHSTATE_NOTAPPLICABLE}, {0x100, RMC_HEALTHSTATE_FATAL},
               {0x80, RMC_HEALTHSTATE_CRITICAL},   {0x40, RMC_HEALTHSTATE_MINOR},          {0x20, RMC_HEALTHSTATE_WARNING},
               {0x10, RMC_HEALTHSTATE_NORMAL}};
  for (const auto& r : rules) {
    if ((health & r.bit) != 0) return r.state;
  }
  return RMC_HEALTHSTATE_UNKNOWN;
}

struct MoveRow {
  unsigned phase;
  unsigned status;
  const char* line;
};
// Phases are matched exactly, and several may share a status: 0x40, 0x80 and 0x100 all report 0x40
// and differ only in the logged line.
constexpr MoveRow kMoveRows[] = {
    {0, 1, "ResGroup Move Status is Not Supported"},
    {1, 2, "ResGroup Move Status is None"},
    {2, 4, "ResGroup Move Status is Preparing"},
    {4, 8, "ResGroup Move Status is Execution Stop"},
    {8, 0x10, "ResGroup Move Status is Canceling"},
    {0x10, 0x20, "ResGroup Move Status is Execution Start (Online)"},
    {0x20, 0x20, "ResGroup Move Status is Execution Start (Skip Offline)"},
    {0x40, 0x40, "ResGroup Move Status is Execution Backout (Online Failed)"},
    {0x80, 0x40, "ResGroup Move Status is Execution Backout (Online In Place)"},
    {0x100, 0x40, "ResGroup Move Status is Execution Backout (Online In Place)"},
    {0x200, 0x80, "ResGroup Move Status is Completing"},
    {0x400, 0x10, "ResGroup Move Status is Cancelling"},
};

struct QuorumRow {
  unsigned value;
  rboq_status_t quorum;
  const char* line;
};
constexpr QuorumRow kQuorumRows[] = {
    {1, RBOQ_UNKNOWN, "ResGroup Quorum is Unknown"},
    {2, RBOQ_NOT_SUPPORTED, "ResGroup Quorum is Not Supported"},
    {4, NO_RBOQ_QUORUM, "ResGroup is not in Quorum"},
    {8, PENDING_RBOQ_QUORUM, "ResGroup Quorum is Pending"},
    {0x10, HAS_RBOQ_QUORUM, "ResGroup has Quorum"},
};

}  // namespace

void DROMA_ZOLM::SetRGState(RG* group, AgentOrder* order) {
  if (group == nullptr || order == nullptr) {
    setRc(RC_SNO);
    log(group == nullptr ? "SetRGState: Called with null Resource" : "SetRGState: Called with null Order");
    return;
  }
  unsigned binding = 0, observed = 0, desired = 0, operational = 2, quorum = 0, health = 0, phase = 0;
  std::string text;
  // Records RC_SNO and logs when a variable is missing, but leaves it to the caller whether to
  // stop.
  auto required = [&](const char* name, unsigned& value, const char* missing) {
    if (findValues(order, name, value, text)) return true;
    setRc(RC_SNO);
    log(missing);
    return false;
  };
  // The checks short-circuit: the first missing variable is the one logged, and the group is left
  // untouched.
  if (!required(zolm::var::StatusBinding, binding, "SetRGState: Status/binding variable not found on observation") ||
      !required(zolm::var::StatusObserved, observed, "SetRGState: Status/observed variable not found on observation") ||
      !required(zolm::var::StatusDesired, desired, "SetRGState: Status/desired variable not found on observation")) {
    return;
  }
  // Bit 0x100 is dropped because bindings are compared for equality: 0x102 has to become 2 to
  // count as bound.
  binding &= ~0x100u;
  if (!findValues(order, zolm::var::OperationalCorrelation, operational, text)) {
    log("SetRGState: Status/operational variable not found on observation");
    operational = 2;
  }
  // Either of these bits overrides the observed status, even kNull or kInhibited, so a valid
  // desired state leads to Failed_Offline.
  if ((operational & 0x18) != 0) observed = kHardDown;
  // Quorum is needed only after the state, yet it is checked here so that the call ends before
  // anything is recorded.
  if (!required(zolm::var::GroupQuorum, quorum, "SetRGState: group/quorum variable not found on observation")) return;
  // The results are ignored here: a missing health or phase sets the return code, but the state
  // and quorum are still processed.
  required("correlation/status/health", health, "SetRGState: correlation/status/health variable not found on observation");
  required("order/move/phase", phase, "SetRGState: order/move/phase variable not found on observation");
  token_t token{};
  unsigned unused = 0;
  // The token is taken from the text, not the number. Unless all four hex words parse, it stays
  // all zero.
  if (findValues(order, "request/desiredMove/token", unused, text)) {
    uint32_t w[4] = {};
    if (std::sscanf(text.c_str(), "%x %x %x %x", &w[0], &w[1], &w[2], &w[3]) == 4) {
      static_assert(sizeof(token) == sizeof(w), "the move token is four words");
      std::memcpy(&token, w, sizeof(token));
    }
  } else {
    log("SetRGState: request/desiredMove/token variable not found on observation");
  }

  const bool sim = simulationMode != 0;
  // Zero is only logged; it passes the next check and is then handled like 2 and 4, as a group
  // that should be down.
  if (desired == 0) eventlog("   ResGroup has no valid desiredState !");
  if (desired != 0 && desired != 1 && desired != 2 && desired != 4) {
    setRc(RC_SNO);
    log("SetRGState: Invalid desired status", static_cast<long>(desired));
  } else if (observed == kNull || observed == kInhibited) {
    // The engine's own values for "not known yet" and "held": the group keeps its state.
    setRc(RC_NOGO);
    log("SetRGState: Observed status without a group state", static_cast<long>(observed));
  } else {
    const GroupState s = desired == 1 ? availableState(observed, binding) : unavailableState(observed, binding);
    if (!s.valid) {
      setRc(RC_SNO);
      log("SetRGState: Invalid observed status", static_cast<long>(observed));
    } else {
      eventlog(s.line);
      if (sim) {
        generateSimOrder(group, s.simCode, false);
      } else {
        group->setRGState(s.state);
      }
    }
  }
  // The error branches above do not return, so outside a simulation quorum, health and move status
  // are still updated when the state was rejected.
  if (sim) return;

  if (quorum == 0) eventlog("ResGroup Quorum Uninitialized");
  // An uninitialized quorum is looked up as 1 and so reported as unknown.
  const unsigned q = quorum == 0 ? 1 : quorum;
  const QuorumRow* quorumRow = nullptr;
  for (const QuorumRow& r : kQuorumRows) {
    if (r.value == q) quorumRow = &r;
  }
  // Stops before health and move status; a state set above stays in place.
  if (quorumRow == nullptr) {
    setRc(RC_SNO);
    log("SetRGState: Unexpected group quorum value", static_cast<long>(quorum));
    return;
  }
  eventlog(quorumRow->line);
  group->setRGQuorum(quorumRow->quorum);
  const rmc_healthstate_t h = healthOf(health);
  detail("SetRGState: health state", static_cast<long>(h));
  group->setRGHealth(h);
  // A match returns from inside the loop, so the code after it runs only for a phase without a
  // row; state, quorum and health have been passed on by then.
  for (const MoveRow& r : kMoveRows) {
    if (r.phase != phase) continue;
    eventlog(r.line);
    detail("SetRGState: move status", static_cast<long>(r.status));
    group->setRGMoveStatus(r.status, &token);
    return;
  }
  setRc(RC_SNO);
  log("SetRGState: Unexpected group move status value", static_cast<long>(phase));
}
