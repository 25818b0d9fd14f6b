// State reports, nominal states, operator requests, tree locks, resets and the tree test of the
// engine-level deck driver, each as the bridge writes it into the engine.
#include <cstdio>
#include <cstring>

#include "daemon/bridge/deck/deck_engine.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace zq::deck {

namespace {

struct StateRow {
  OpState state;
  unsigned reported;
  const char* reportedText;
  unsigned operational;
  const char* operationalText;
};
// Unknown has no row because reportState handles it in a branch of its own. A state without a row
// would leave the status variables as they were.
constexpr StateRow kStates[] = {
    {OpState::Online, 512, "Online", 2, "Okay"},
    {OpState::Offline, 4, "Offline", 2, "Okay"},
    {OpState::FailedOffline, 8, "Failed Offline", 8, "Error"},
    {OpState::StuckOnline, 2048, "Stuck Online", 2, "Okay"},
    {OpState::PendingOnline, 256, "Pending Online", 2, "Okay"},
    {OpState::PendingOffline, 4096, "Pending Offline", 2, "Okay"},
    {OpState::Ineligible, 16384, "Ineligible", 2, "Okay"},
};

// Request variables in the holder's own storage, handed to the facade as its array form.
class RequestVars {
 public:
  void add(const std::string& name, int number, const std::string& text) {
    iv_names.push_back(name);
    iv_texts.push_back(text);
    iv_numbers.push_back(number);
  }
  // The pointers are taken only now, after all add() calls, because a growing vector may move its
  // strings. They hold until the next add() or the end of this object, so it must outlive the
  // facade call that gets them. With nothing added the result is null instead of an empty array.
  const Qel_Variable_Array_Structure* get() {
    iv_vars.clear();
    for (std::size_t i = 0; i < iv_names.size(); ++i) {
      iv_vars.push_back({iv_names[i].data(), iv_numbers[i], iv_texts[i].data()});
    }
    iv_array = {int(iv_vars.size()), iv_vars.data()};
    return iv_vars.empty() ? nullptr : &iv_array;
  }

 private:
  std::vector<std::string> iv_names, iv_texts;
  std::vector<int> iv_numbers;
  std::vector<Qel_Variable_Structure> iv_vars;
  Qel_Variable_Array_Structure iv_array{};
};

// Compares without regard to case but returns the table's spelling, so a request and its later
// withdrawal carry the same id: "operator" gives "Operator" and 0x8000. Unlisted sources all share
// "UNKNOWN" with no addition.
const char* sourceId(const std::string& source, unsigned* addition) {
  static const struct {
    const char* name;
    unsigned addition;
  } kSources[] = {{"ExtSched", 0x2000}, {"Automation", 0x4000}, {"Operator", 0x8000}};
  for (const auto& s : kSources) {
    if (strcasecmp(source.c_str(), s.name) == 0) {
      *addition = s.addition;
      return s.name;
    }
  }
  *addition = 0;
  return "UNKNOWN";
}

// Gives the base to which the source's addition is added. Priorities above 2 fall to 0x720000,
// below the base of priority 0.
unsigned band(unsigned priority) {
  switch (priority) {
    case 0: return 0x1720000;
    case 1: return 0x2720000;
    case 2: return 0x3720000;
    default: return 0x720000;
  }
}

}  // namespace

// Replaces the engine's current selection with this one resource; the request calls that follow
// act on it. A failed clear is recorded but does not stop the step, as only the result of
// Add_By_Name decides the answer.
bool EngineDeckDriver::selectResource(const std::string& engineName, const std::string& what) {
  checked(iv_engine->Qel_Ins_Clear_Resource_Selection(), 4, what, ": Clear_Resource_Selection");
  // The facade's array takes mutable char pointers, hence the local copy of the name.
  std::string name = engineName;
  char* names[] = {name.data()};
  Qel_String_Array_Structure array{1, names};
  return checked(iv_engine->Qel_Ins_Add_By_Name(&array), 0, what, ": Add_By_Name ", engineName) == 0;
}

void EngineDeckDriver::reportState(const std::string& object) {
  reportState(object, engineResource(object), iv_model.node(object), iv_model.resource(object));
}

// Opens no sequence, so the caller must have one open. A node takes precedence and leaves `res`
// unread; when `n` is null, `res` must point to the object's model entry.
void EngineDeckDriver::reportState(const std::string& object, QelResource* r, Node* n, Resource* res) {
  if (!r) {
    violation("ReportState: Unable to find ZOLM resource for DROMA resource " + object);
    return;
  }
  if (n) {
    // An Unknown node keeps its last "status/reported" and is only marked by "reported/unknown";
    // the known states write both, which clears the mark again.
    switch (n->state) {
      case NodeState::Unknown:
        set(r, "reported/unknown", 1, "Unknown status");
        set(r, "status/automation", 4, "Unknown status");
        break;
      case NodeState::Up: set(r, "status/reported", 512, "Online"), set(r, "reported/unknown", 0, "Known status"); break;
      case NodeState::Down: set(r, "status/reported", 4, "Offline"), set(r, "reported/unknown", 0, "Known status"); break;
      case NodeState::Gone: set(r, "status/reported", 2, "Gone!"), set(r, "reported/unknown", 0, "Known status"); break;
    }
    return;
  }
  set(r, "flag/failed", 0, "Unknown status");
  // Unknown means two things. A resource never reported with a known state gets 32768 and
  // "reported/unknown" 0. One reported before keeps its last status and gets "reported/unknown" 1:
  // after Online it still shows 512.
  if (res->state == OpState::Unknown) {
    if (!res->reported) set(r, "status/reported", 32768, "Uninitialized status");
    set(r, "reported/unknown", res->reported ? 1 : 0, res->reported ? "Unknown status" : "Known status");
    set(r, "status/operational", 1, "Unknown status");
    set(r, "status/automation", 4, "Unknown status");
  } else {
    for (const StateRow& row : kStates) {
      if (row.state != res->state) continue;
      set(r, "status/reported", row.reported, row.reportedText);
      set(r, "reported/unknown", 0, "Known status");
      set(r, "status/operational", row.operational, row.operationalText);
    }
    // Set only for a known state, so repeated Unknown reports at the beginning keep writing the
    // uninitialized status.
    res->reported = true;
  }
  set(r, "flag/automation", res->manual ? 1 : 0, res->manual ? "In manual mode" : "Not in manual mode");
}

void EngineDeckDriver::report(const std::string& object) {
  beginSequence();
  reportState(object);
  endSequence("report " + object);
}

void EngineDeckDriver::reportValue(const std::string& object, const std::string& variable, unsigned number,
                                   const std::string& text) {
  beginSequence();
  // Goes straight to setVar because name and text are run-time strings, while set() is meant for
  // literals.
  if (QelResource* r = engineResource(object)) r->setVar(variable.c_str(), number, text.c_str());
  else violation("ReportValue: Unable to find ZOLM resource for DROMA resource " + object);
  endSequence("report " + variable + " of " + object);
}

// Works inside the caller's sequence. A name that is no group, or one the engine does not know
// yet, is passed over without a violation.
void EngineDeckDriver::addNominalRequest(const std::string& group) {
  const Group* g = iv_model.group(group);
  QelResource* r = engineResource(group);
  if (!g || !r) return;
  // Any nominal value other than 1 is treated as offline.
  const bool online = g->nominal == 1;
  set(r, "status/desired/default", online ? 1 : 2, online ? "Nominal State: Online" : "Nominal State: Offline");
  if (!selectResource(engineName(group), "UpdateRGAttr " + group)) return;
  injectNominalRequest(online, group);
}

// Both directions use the same id and source and differ in order value and priority: 8 with
// 0x740000 for online, 4 with 0x720000 for offline. The group must already be selected.
int EngineDeckDriver::injectNominalRequest(bool online, const std::string& group) {
  return check("Add_Request for Nominal State of " + group,
               iv_engine->Qel_Ins_Add_Request("desiredStatus", "droma",
                                              online ? "Nominal State: Online" : "Nominal State: Ofline", online ? 8 : 4,
                                              online ? 0x740000 : 0x720000, 256, 0, 0, nullptr),
               0);
}

void EngineDeckDriver::nominal(const std::string& group) {
  beginSequence();
  addNominalRequest(group);
  endSequence("nominal state of " + group);
}

void EngineDeckDriver::request(const OperatorRequest& req) {
  beginSequence();
  if (!engineResource(req.target)) {
    iv_waitingRequests[req.target].push_back(req);  // injected when the object is declared
  } else {
    addOperatorRequest(req);
  }
  endSequence("request for " + req.target);
}

// Replays what request() parked for an object, in order of arrival, so a withdrawal still follows
// the request it withdraws. The list is taken out of the map before the replay and is therefore
// used once. The caller must have a sequence open and the object known to the engine.
void EngineDeckDriver::injectRequests(const std::string& object) {
  auto it = iv_waitingRequests.find(object);
  if (it == iv_waitingRequests.end()) return;
  std::vector<OperatorRequest> waiting = std::move(it->second);
  iv_waitingRequests.erase(it);
  for (const OperatorRequest& r : waiting) addOperatorRequest(r);
}

void EngineDeckDriver::addOperatorRequest(const OperatorRequest& req) {
  const std::string name = engineName(req.target);
  unsigned addition = 0;
  const char* source = sourceId(req.source, &addition);
  // A lock request (action 4) makes no use of this source or of the priority. Locks go through the
  // counter of lockResource, and their result is not passed on to the requester.
  if (req.action == 4) {
    // As the bridge does: every holder shares the one request of the daemon's own source.
    if (req.withdraw) unlockResource(req.target, "droma");
    else lockResource(req.target, "droma", true);
    return;
  }
  if (!selectResource(name, "ModifyAttrRequests " + req.target)) return;
  const bool move = req.action == 2;
  const char* id = move ? "desiredMove" : "desiredStatus";
  // A withdrawal is matched by id and source alone: withdrawing "desiredStatus" for "Operator"
  // takes no account of whether that request asked for online or offline. User, comment, nodes and
  // priority are ignored here.
  if (req.withdraw) {
    check("Remove_Request " + std::string(id) + " of " + req.target, iv_engine->Qel_Ins_Remove_Request(id, source), 4);
    return;
  }
  const std::string prefix = std::string("request/") + id + "/";
  RequestVars vars;
  if (req.action == 7 || req.action == 8) vars.add(prefix + "override", 1, "");
  if (!req.user.empty()) vars.add(prefix + "operator", 1, req.user);
  if (!req.comment.empty()) vars.add(prefix + "comment", 1, req.comment);
  std::string nodes;
  // Node names are translated to engine names and joined by single spaces; the same text serves
  // the request's nodelist and "MoveAnchor".
  for (const std::string& n : req.nodes) nodes += (nodes.empty() ? "" : " ") + engineName(n);
  if (move && !req.token.empty()) vars.add(prefix + "token", 1, req.token);
  if (move && !nodes.empty()) vars.add(prefix + "nodelist", 1, nodes);
  // Actions 0 and 7 give order value 8, a move gives 2 and the rest give 4. Action 8 thus has the
  // same order value as a plain offline request and differs by its override variable.
  const int order = move ? 2 : (req.action == 0 || req.action == 7) ? 8 : 4;
  // The priority is base plus source: priority 1 from "Operator" gives 0x2720000 + 0x8000 =
  // 0x2728000.
  const int rc = check("Add_Request " + std::string(id) + " for " + req.target,
                       iv_engine->Qel_Ins_Add_Request(id, source, "Request Online", order,
                                                      int(band(req.priority) + addition), 0x40000100, 0, 0, vars.get()),
                       0);
  // As the bridge does: the binder reads the nodes a move leaves on "MoveAnchor".
  QelResource* anchor = iv_engine->findResource("MoveAnchor");
  if (move && rc == 0 && !nodes.empty() && anchor) anchor->setVar("request/desiredMove/nodelist", 1, nodes.c_str());
}

// Counts the holders in the engine's "lock/count" and places a request only for the first one.
// Returns 0 when the lock is held or the object is unknown to the engine, 1 when it was not
// granted or the object could not be selected, and 3 when a later facade call failed.
int EngineDeckDriver::lockResource(const std::string& object, const char* source, bool forced) {
  QelResource* r = engineResource(object);
  if (!r) return 0;
  const unsigned count = r->getVarInt("lock/count") + 1;
  r->setVarInt("lock/count", count);
  // A further holder joins the existing lock: the second call raises the count from 1 to 2 and
  // returns 0 without another request or evaluation.
  if (count != 1) return 0;
  if (!selectResource(engineName(object), "LockResource " + object)) {
    r->setVarInt("lock/count", count - 1);
    return 1;
  }
  RequestVars vars;
  // Only operator lock requests force; lock() asks without it and may be refused.
  if (forced) vars.add("request/lock/force", 1, "Force");
  if (check("LockResource " + object + ": Add_Request",
            iv_engine->Qel_Ins_Add_Request("lock", source, "Test and grant order lock", 1, 0, 0, 0, 0, vars.get()), 0)) {
    r->setVarInt("lock/count", count - 1);
    return 3;
  }
  // Evaluated here and not left to the end of the sequence, because the answer in "lock/status" is
  // needed on the next line. On a grant the request stays in the engine until the last holder
  // unlocks.
  if (check("LockResource " + object + ": Evaluate", iv_engine->Qel_Ins_Evaluate(), 0)) return 3;
  if (r->getVarInt("lock/status") == 1) return 0;
  // Refused: the count goes back so that the next attempt is again the first holder and places a
  // new request.
  r->setVarInt("lock/count", count - 1);
  // The evaluation ran procedures on selections of their own: the withdrawal selects the object
  // again first (the bridge's step removes the request from whatever is selected).
  if (!selectResource(engineName(object), "LockResource " + object)) return 3;
  if (check("LockResource " + object + ": Remove_Request", iv_engine->Qel_Ins_Remove_Request("lock", source), 0)) {
    return 3;
  }
  return 1;
}

// Mirrors lockResource: with two holders the first unlock takes the count from 2 to 1 and leaves
// the request alone, and the second reaches 0 and removes it. The source must equal the one used
// for locking, or the request is not the one named in the removal.
int EngineDeckDriver::unlockResource(const std::string& object, const char* source) {
  QelResource* r = engineResource(object);
  if (!r) return 0;
  const unsigned count = r->getVarInt("lock/count") - 1;
  r->setVarInt("lock/count", count);
  if (count != 0) return 0;
  if (!selectResource(engineName(object), "UnlockResource " + object)) return 1;
  return check("UnlockResource " + object + ": Remove_Request", iv_engine->Qel_Ins_Remove_Request("lock", source), 0)
             ? 3
             : 0;
}

int EngineDeckDriver::lock(const std::string& group) {
  beginSequence();
  const int rc = lockResource(group, "droma", false);
  // Result 1 is an ordinary refusal for the caller to handle; only higher results, which stand for
  // failed facade calls, count as violations.
  if (rc > 1) violation("LockTree " + group + ": result " + std::to_string(rc));
  endSequence("lock " + group);
  return rc;
}

int EngineDeckDriver::unlock(const std::string& group) {
  beginSequence();
  const int rc = unlockResource(group, "droma");
  if (rc > 1) violation("UnlockTree " + group + ": result " + std::to_string(rc));
  endSequence("unlock " + group);
  return rc;
}

// The request lives only within this sequence: it is added, evaluated at once and removed again. A
// failed evaluation is recorded but does not prevent the removal.
void EngineDeckDriver::reset(const std::string& group, const std::string& node) {
  beginSequence();
  if (selectResource(engineName(group), "ResetResource " + group)) {
    RequestVars vars;
    // Passes only the address part of the node's pointer text, up to the first space; a text
    // without a space is passed whole.
    vars.add("request/reset/node", 0, pointerText(node).substr(0, pointerText(node).find(' ')));
    check("ResetResource " + group + ": Add_Request",
          iv_engine->Qel_Ins_Add_Request("reset", "droma", "Reset Tree", 1, 0x3720000, 256, 0, 0, vars.get()), 0);
    check("ResetResource " + group + ": Evaluate", iv_engine->Qel_Ins_Evaluate(), 0);
    // Selected anew because the evaluation may have left another selection, and the removal acts
    // on whatever is selected.
    if (selectResource(engineName(group), "ResetResource " + group)) {
      check("ResetResource " + group + ": Remove_Request", iv_engine->Qel_Ins_Remove_Request("reset", "droma"), 0);
    }
  }
  endSequence("reset " + group);
}

bool EngineDeckDriver::exclude(const std::string& node, bool ifEmpty) {
  beginSequence();
  bool excluded = false;
  if (QelResource* r = engineResource(node)) {
    if (ifEmpty) check("ExcludeIfEmpty " + node + ": Evaluate", iv_engine->Qel_Ins_Evaluate(), 0);
    if (!ifEmpty || r->getVarInt("%bd:nodeEmpty") != 1) {
      // Both values have the lowest bit set; the conditional form adds the top bit, so the engine
      // side can tell the two apart.
      r->setVar("node/excluded", ifEmpty ? 0x80000001 : 1, "Excluded");
      // The model's flag follows the engine's variable, and the result tells the caller whether
      // the exclusion was made.
      iv_model.node(node)->excluded = excluded = true;
    }
  } else {
    violation("ActionNode: Unable to find ZOLM resource for DROMA node " + node);
  }
  endSequence("exclude " + node);
  return excluded;
}

// Writes 0 over either form of exclusion and clears the model's flag with it. Unlike exclude(), it
// records no violation for a node the engine does not know.
void EngineDeckDriver::include(const std::string& node) {
  beginSequence();
  if (QelResource* r = engineResource(node)) {
    r->setVar("node/excluded", 0, "Included");
    iv_model.node(node)->excluded = false;
  }
  endSequence("include " + node);
}

void EngineDeckDriver::progress(const std::string& object, unsigned progress, unsigned reason) {
  beginSequence();
  if (QelResource* r = engineResource(object)) {
    // Progress and reason are written before the sequence ends, so the work item sees both
    // together.
    r->setVar("order/automation/progress", progress, "Progress");
    r->setVar("order/automation/progress/reason", reason, "Progress");
  } else {
    violation("ReportProgress: Unable to find ZOLM resource for DROMA resource " + object);
  }
  endSequence("progress of " + object);
}

void EngineDeckDriver::suspend(const std::string& node, bool suspended) {
  beginSequence();
  if (QelResource* r = engineResource(node)) {
    // The flag is written to the engine only; the model is not changed here.
    r->setVar("flag/suspended", suspended ? 1 : 0, suspended ? "Recovery suspended" : "Recovery resumed");
  } else {
    violation("SetSuspended: Unable to find ZOLM resource for DROMA resource " + node);
  }
  endSequence("suspend " + node);
}

bool EngineDeckDriver::active(const std::string& group) {
  beginSequence();
  bool isActive = false;
  if (QelResource* r = engineResource(group)) {
    // Evaluated first so that the observed status read below reflects the changes made so far.
    check("TestResource " + group + ": Evaluate", iv_engine->Qel_Ins_Evaluate(), 0);
    // The mask covers the values 256 to 8192, so pending and stuck states count as active too:
    // 2048 gives true, while 4 (offline) and 16384 (ineligible) give false.
    isActive = (r->getVarInt("status/observed") & 0x3F00) != 0;
  } else {
    violation("TestResource: Unable to find ZOLM resource for DROMA resource " + group);
  }
  endSequence("test " + group);
  return isActive;
}

}  // namespace zq::deck
