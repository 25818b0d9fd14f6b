// Operator requests into the engine: each request record of a group or managed resource
// becomes an engine request (desired state, move, lock) with its priority band and its
// variables, or withdraws an earlier one.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/node.h"
#include "daemon/core/request.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace var = zolm::var;
namespace name = zolm::name;
namespace rel = zolm::rel;
namespace nature = zolm::nature;
using zolm::PartialUpdate;

namespace {

// The bit of a record's flag that turns it from a new request into the withdrawal of an earlier
// one.
constexpr uint32_t kWithdraw = 0x20000000;

// Only 0, 1 and 2 have bands of their own; any other value falls to 0x720000, the lowest of the
// four. The low 17 bits of each band are zero, so the largest source addition, 0x8000, never
// carries into the band itself.
uint32_t bandOf(uint32_t priority) {
  switch (priority) {
    case 0: return 0x1720000;
    case 1: return 0x2720000;
    case 2: return 0x3720000;
    default: return 0x720000;
  }
}

// The id is given to the engine both when a request is added and when it is removed, so the two
// calls must arrive at the same one; the addition ranks sources within one band.
struct Source {
  const char* id;
  uint32_t addition;
};

// Compared without regard to case; a record without a source counts as an unknown one.
Source sourceOf(const char* text) {
  static const Source kSources[] = {{"ExtSched", 0x2000}, {"Automation", 0x4000}, {"Operator", 0x8000}};
  for (const Source& s : kSources) {
    if (text != nullptr && strcasecmp(text, s.id) == 0) return s;
  }
  return {"UNKNOWN", 0};
}

// Request variables in storage of their own, as the facade's array form.
class Variables {
 public:
  // The entries are copied, so the caller's text, such as the local token buffer, may go away
  // afterwards.
  void add(const std::string& name, int number, const std::string& text) { entries_.push_back({name, number, text}); }
  // The pointers are gathered only here, because a growing entries_ may move its strings and leave
  // earlier pointers dangling. The result points into this object: it holds until the next add()
  // or array() and must not outlive it. Without entries it is null rather than an empty array.
  const Qel_Variable_Array_Structure* array() {
    values_.clear();
    for (Entry& e : entries_) values_.push_back({e.name.data(), e.number, e.text.data()});
    array_ = {static_cast<int>(values_.size()), values_.data()};
    return values_.empty() ? nullptr : &array_;
  }

 private:
  struct Entry {
    std::string name;
    int number;
    std::string text;
  };
  std::vector<Entry> entries_;
  std::vector<Qel_Variable_Structure> values_;
  Qel_Variable_Array_Structure array_{};
};

// Callback for forEachSelectedResource; param is the std::string that collects the names,
// separated by single blanks with none at either end.
int appendStrNodes(QelResource* resource, void* param) {
  auto* text = static_cast<std::string*>(param);
  if (!text->empty()) *text += ' ';
  *text += QelImmStr::getText(resource->getId().getHandle()).c_str();
  return 1;
}

// The texts of one outcome: injected goes to the event log and audit to the audit log after
// success, failure to stepOk as the operation that was being processed.
struct Case {
  const char* injected;
  const char* audit;
  const char* failure;
};
const Case kOnline = {"ModifyAttrRequests: Online request injected:", "Online Request injected",
                      "ModifyAttrRequests, Processing Nominal State Online request"};
const Case kOffline = {"ModifyAttrRequests: Offline request injected:", "Offline Request injected",
                       "ModifyAttrRequests, Processing Nominal State Offline request"};
const Case kMove = {"ModifyAttrRequests: Move request injected:", "Move Request injected",
                    "ModifyAttrRequests, Processing Move request"};
const Case kRemoved = {"ModifyAttrRequests: Nominal State request removed:",
                       "ModifyAttrRequests: Nominal State request removed:",
                       "ModifyAttrRequests, Processing Desired State Request"};

}  // namespace

// Works in two ways. With a given list it takes over the list and its records and injects them at
// once; with null it takes what waits on the resource itself, where an earlier call may have
// parked records. In both cases each record is deleted here, unless it is parked again.
void DROMA_ZOLM::modifyAttrRequests(ResBase* res, std::list<request*>* given) {
  log("ModifyAttrRequests: start", res);
  log("ModifyAttrRequests: simulationMode ", static_cast<long>(simulationMode));
  // A simulation passes an object that carries the engine name as its own.
  const std::string name = simulationMode != 0 ? (res->getEngineName() ? res->getEngineName() : "") : nameOf(res);
  std::list<request*> records;
  Qel_Mutex* requestLock = res->getReqLock();
  if (given != nullptr) {
    records.swap(*given);
    delete given;
  } else {
    // The lock covers only the swap, so the engine calls below run without it and records queued
    // meanwhile stay for a later call.
    requestLock->lock();
    records.swap(*res->getNewRequest());
    requestLock->unlock();
  }
  if (my_zolme->findResource(name.c_str()) == nullptr) {
    if (given != nullptr) {
      // Injected when the translation creates the engine resource.
      log("ModifyAttrRequests, Processing", name.c_str());
      log("Prepared requests for resource not yet created");
      requestLock->lock();
      // Splicing moves the records behind those already waiting, which keeps their order and
      // leaves none here to delete.
      res->getNewRequest()->splice(res->getNewRequest()->end(), records);
      requestLock->unlock();
      return;
    }
    setRc(RC_OH_NO);
    log("ModifyAttrRequests, Processing", name.c_str());
    log("Failovered requests without its resource - die !");
    for (request* r : records) delete r;
    return;
  }
  for (request* record : records) {
    if (record == nullptr) continue;
    injectRequest(res, name, record, given != nullptr);
    delete record;
  }
  // One evaluation serves the whole list. A simulation evaluates by itself after all entries of a
  // step, and records taken from the resource's queue are left to the caller to evaluate.
  if (given != nullptr && simulationMode == 0) engineOk(my_zolme->Qel_Ins_Evaluate(), "ModifyAttrRequests: Evaluate", res);
}

// Turns one record into engine calls. The record is changed on the way but stays the caller's to
// delete, so every early return may simply leave. Its priority is overwritten with the engine's
// value, so a record can pass through here only once.
void DROMA_ZOLM::injectRequest(ResBase* res, const std::string& name, request* record, bool given) {
  const uint32_t action = record->action;
  const bool withdraw = (record->flag & kWithdraw) != 0;
  const bool move = action == REQUEST_MOVE;
  const char* id = move ? zolm::request::DesiredMove : zolm::request::DesiredStatus;
  const std::string prefix = std::string("request/") + id + "/";
  // The nodes a record names, by their engine names.
  auto takeNodes = [&](std::string text) {
    // Nodes is a malloc string owned by the record. An empty text becomes null, which the code
    // below reads as "no nodes named"; a text that was there before is dropped even when the node
    // list is empty.
    std::free(record->Nodes);
    record->Nodes = text.empty() ? nullptr : strdup(text.c_str());
  };
  std::string nodeText;
  for (Node* n : record->nodes) {
    if (!nodeText.empty()) nodeText += ' ';
    nodeText += nameOf(n);
  }
  record->nodes.clear();
  takeNodes(nodeText);

  // Adding and removing a request name no resource; they act on the selection, so it must hold
  // this one alone.
  if (!selectOnly(name, "ModifyAttrRequests, Processing", name.c_str())) return;
  const Source source = sourceOf(record->source);
  // For example, priority 1 from "Operator" gives 0x2720000 + 0x8000 = 0x2728000, above the same
  // priority from "Automation" at 0x2724000.
  record->priority = bandOf(record->priority) + source.addition;

  if (action == REQUEST_LOCK) {
    // One lock request per resource, whoever holds it: an operator's lock and a tree lock share
    // "lock/count", so the last holder, of either kind, must withdraw the one request there is.
    if (withdraw) {
      unlockResource(res, true, nullptr);
    } else {
      lockResource(res, true, nullptr);
    }
    return;
  }
  // Only a new move that names no nodes, and that came in a given list, has them derived.
  if (move && !withdraw && record->Nodes == nullptr && given) {
    // The nodes the group's members run on are the nodes the move leaves.
    char hasMember[] = "HasMember", bindHasMember[] = "bind/HasMember", runsOn[] = "RunsOn";
    Qel_RelSpec_Structure members[] = {{hasMember, 0}, {bindHasMember, 0}};
    Qel_RelSpec_Structure nodes[] = {{runsOn, 0}};
    const Qel_RelSpec_Array_Structure memberSpec{2, members};
    const Qel_RelSpec_Array_Structure nodeSpec{1, nodes};
    char natureName[] = "resource/nature";
    Qel_Num_Variable_Structure filter[] = {{natureName, static_cast<int>(nature::Node)}};
    const Qel_Num_Variable_Array_Structure filterSpec{1, filter};
    std::string derived;
    // The selection grows from the group to its members, then to what those run on; the filter
    // then keeps only resources of nature Node, which drops the group and members again. If a step
    // fails, derived stays empty and the move goes on without a node list.
    if (stepOk(my_zolme->Qel_Ins_Add_By_Relationship(1, 0, &memberSpec), "ModifyAttrRequests, Processing",
               name.c_str(), "Add_By_Relationship failed") &&
        stepOk(my_zolme->Qel_Ins_Add_By_Relationship(1, 0, &nodeSpec), "ModifyAttrRequests, Processing", name.c_str(),
               "Add_By_Relationship failed") &&
        stepOk(my_zolme->Qel_Ins_Filter_By_Variable_Values(&filterSpec), "ModifyAttrRequests, Processing",
               name.c_str(), "Filter_By_Variable_Values failed")) {
      my_zolme->forEachSelectedResource(&appendStrNodes, &derived);
    }
    // The walk above left nodes selected; without this the request would be put on them instead of
    // the group.
    if (!selectOnly(name, "modifyAttrRequests, Processing", name.c_str())) return;
    takeNodes(derived);
  }
  if (record->Nodes != nullptr) log("modifyAttrRequests, Move away from ", record->Nodes);

  Variables vars;
  if (action == REQUEST_START_OVR || action == REQUEST_STOP_OVR) vars.add(prefix + "override", 1, "");
  if (record->userID != nullptr) vars.add(prefix + "operator", 1, record->userID);
  if (record->comments != nullptr) vars.add(prefix + "comment", 1, record->comments);
  if (record->token != nullptr) {
    char token[64];
    const uint64_t node = record->token->nodeID;
    // Four hexadecimal words, the low half of the node id first: an id of 0x100000002 starts the
    // text with "2 1".
    std::snprintf(token, sizeof(token), "%x %x %x %x", static_cast<unsigned>(node & 0xFFFFFFFFu),
                  static_cast<unsigned>(node >> 32), record->token->time[0], record->token->time[1]);
    vars.add(prefix + "token", 1, token);
  }
  if (record->Nodes != nullptr) vars.add(prefix + "nodelist", 1, record->Nodes);

  // Withdrawal is settled before the action is looked at: start and stop share one request id, so
  // either withdraws the source's desired state. The priority and the variables play no part.
  if (withdraw) {
    const int rc = my_zolme->Qel_Ins_Remove_Request(id, source.id);
    if (stepOk(rc, kRemoved.failure, name.c_str(), "Remove_Request failed")) {
      eventlog(kRemoved.injected, name.c_str());
      auditlog(kRemoved.audit, name.c_str());
    }
    return;
  }
  uint32_t order;
  const Case* what;
  switch (action) {
    // The override forms give the same order as the plain ones; they differ only in the "override"
    // variable added above.
    case REQUEST_START:
    case REQUEST_START_OVR: order = zolm::request::MakeAvailable, what = &kOnline; break;
    case REQUEST_STOP:
    case REQUEST_STOP_OVR: order = zolm::request::MakeUnavailable, what = &kOffline; break;
    case REQUEST_MOVE:
      if (whatIs(res) != RESGROUP) {
        // Refused alone: the rest of the list is still handled.
        setRc(RC_NOGO);
        log("ModifyAttrRequests: Move called for non RG resource", res);
        return;
      }
      order = zolm::request::Move, what = &kMove;
      break;
    default:
      setRc(RC_OH_NO);
      log("ModifyAttrRequests, Processing", name.c_str());
      log("Invalid Request action", static_cast<long>(action));
      return;
  }
  const int rc = my_zolme->Qel_Ins_Add_Request(id, source.id, "Request Online", static_cast<int>(order),
                                               static_cast<int>(record->priority), zolm::request::ModifierOperator, 0,
                                               0, vars.array());
  if (stepOk(rc, what->failure, name.c_str(), "Add_Request failed")) {
    eventlog(what->injected, name.c_str());
    auditlog(what->audit, name.c_str());
    // The binder reads the nodes a move leaves on the logic deck's "MoveAnchor".
    QelResource* anchor = order == zolm::request::Move ? my_zolme->findResource(zolm::name::MoveAnchor) : nullptr;
    if (anchor != nullptr && record->Nodes != nullptr) anchor->setVar(zolm::var::MoveNodeList, 1, record->Nodes);
  }
}
