// Orders into actions: the orders the engine harvested at the end of a sequence become actions
// for the dispatcher ("ClusterManager"), replication records for the peers, disconnection
// marks, and observations of groups, nodes and the cluster ("CMObserver").
// Runs on the thread holding the engine lock, inside the sequence.
#include <cstring>
#include <memory>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/model_store.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using zolm::ObjectIds;

namespace {

// Order ids of the daemon's roles.
enum : unsigned {
  kOnline = 1, kOffline = 2, kReset = 4, kMovePrepare = 8, kMoveComplete = 0x10, kMoveCancel = 0x20,
  kDisconnect = 0x1000, kReplicate = 0x80000040u,
};
// These ids overlap the order ids: 4 is a reset for one role and an empty cluster for the other,
// so the role must be tested before the id is read.
enum : unsigned { kObsUpdate = 1, kObsNodeEmpty = 2, kObsClusterEmpty = 4 };

// Simulation codes of recorded orders.
enum : unsigned { kSimFailed = 5, kSimOnline = 6, kSimOffline = 7 };

// Null marks an id the daemon does not know, which processOrder turns into RC_SNO. An id added
// here also needs a row in actionFor unless processOrder handles it earlier, as it does
// kDisconnect and kReplicate; without one its action stays ACT_NONE.
const char* orderKind(unsigned id) {
  switch (id) {
    case kOnline: return "ProcessOrder: Online Requested";
    case kOffline: return "ProcessOrder: Offline Requested";
    case kReset: return "ProcessOrder: Reset Requested";
    case kMovePrepare: return "ProcessOrder: Move prepare";
    case kMoveComplete: return "ProcessOrder: Move complete";
    case kMoveCancel: return "ProcessOrder: Move cancel";
    case kDisconnect: return "ProcessOrder: Disconnect";
    case kReplicate: return "ProcessOrder: Replicate";
    default: return nullptr;
  }
}

// What a reference text of an order names: the cluster (a null address), a live object, or
// nothing (a stale or forged text).
struct Reference {
  bool cluster = false;
  ResBase* object = nullptr;
};

// Compares the first word alone, so "0x0 abc" counts as null. An empty text gives an empty word
// and is not null.
bool nullWord(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const char* end = text + std::strcspn(text, " \t");
  const std::string first(text, end);
  return first == "0" || first == "0x0" || first == "(nil)";
}

// The null test comes before the lookup, so a null address means the cluster and not a stale
// object. Orders refuse the cluster, observations accept it.
Reference resolveReference(const std::string& text) {
  Reference r;
  if (nullWord(text.c_str())) {
    r.cluster = true;
    return r;
  }
  r.object = ObjectIds::resolve(text.c_str());
  return r;
}

// Null for a group, for a null object and for a resource without a node, so callers can pass what
// they resolved without testing it.
ResBase* nodeOf(ResBase* object) {
  if (object == nullptr || object->getKind() != RESOURCE) return nullptr;
  auto* r = dynamic_cast<Resource*>(object);
  return r != nullptr ? r->getNode() : nullptr;
}

// The top object of the tree an object belongs to (the key of the tree's reset node).
ResBase* treeTop(ResBase* object) {
  Root* root = object != nullptr ? object->getRoot() : nullptr;
  // An object without a root of its own takes the root of the group it is in.
  if (root == nullptr && object != nullptr && object->getRG() != nullptr) root = object->getRG()->getRoot();
  return root != nullptr ? static_cast<ResBase*>(root->getBase()) : nullptr;
}

}  // namespace

// Clears both outputs before searching, so a variable that is not found leaves 0 and an empty
// text. The first slot with the name wins and yields its number and text together.
bool DROMA_ZOLM::findValues(AgentOrder* order, const char* name, unsigned& number, std::string& text) {
  number = 0;
  text.clear();
  log("FindValues: Searching for variable", name);
  for (unsigned i = 0; i < AgentOrder::cuNumOfParms; ++i) {
    if (order->strParmIds[i] != name) continue;
    number = order->intParms[i];
    text = order->strParms[i];
    log("FindValues: Found int", static_cast<long>(number));
    log("FindValues: Found String", text.c_str());
    return true;
  }
  log("FindValues: Not found");
  return false;
}

// Empties the agent queue one order at a time: the role picks processOrder or processObservation,
// replication records collect on the side and leave as one batch at the end. Actions are appended
// to the caller's list, and the result is my_rc.
ZOLM_RC DROMA_ZOLM::getActions(ActionList* actList) {
  log("Entering droma_zolm.getActions()");
  eventlog("Generated actions...");
  if (my_queue == nullptr) {
    setRc(RC_OH_NO);
    log("GetActions: No software agent queue allocated");
    return my_rc;
  }
  // Disconnection marks and replication records belong to one harvest, so both are reset before
  // the first order is read.
  clearDisconnected();
  replicationBlocks.clear();
  // Without a list the orders are still dequeued and deleted, so they do not wait for the next
  // harvest.
  if (actList == nullptr) {
    log("Leaving droma_zolm.getActions(): No action list provided");
    while (my_queue->hasMoreOrders() && my_rc == RC_OK) delete my_queue->dequeueOrder();
    resetNodes.clear();
    return my_rc;
  }
  bool ordered = false;
  // A code other than RC_OK ends the loop after the order that set it; the orders behind it stay
  // queued.
  while (my_queue->hasMoreOrders() && my_rc == RC_OK) {
    std::unique_ptr<AgentOrder> order(my_queue->dequeueOrder());
    const bool observation = order->role == zolm::name::CMObserver;
    if (observation && order->orderId == kObsClusterEmpty) {
      unsigned mode = 0;
      std::string text;
      if (!findValues(order.get(), zolm::var::FlagMode, mode, text)) {
        setRc(RC_SNO);
        log("GetActions: Flag/mode variable not found on observation");
        break;
      }
      // Runs in simulation too and gets the mode as it came, unlike the later clusterIsEmpty call,
      // which is skipped in simulation and gets 0 for a mode of 2.
      checkStopComplete(static_cast<long>(mode));
    }
    if (observation) {
      log("GetActions: Processing observation");
      processObservation(order.get());
    } else if (order->role == zolm::name::ClusterManager) {
      log("GetActions: Processing order");
      ordered = true;
      processOrder(order.get(), actList);
    }
  }
  // Modes 0 and 3 stay as they are. Another mode becomes 2 when the harvest held no order for the
  // ClusterManager role and 1 when it held at least one, so mode 1 with observations alone becomes
  // 2.
  if (simulationMode != 3) {
    if (!ordered && simulationMode != 0) {
      simulationMode = 2;
    } else if (simulationMode != 0) {
      simulationMode = 1;
    }
  }
  // Sent after the loop whatever its result, so records gathered before a failure still go out.
  if (my_store != nullptr) my_store->sendStateReplication(replicationBlocks);
  // Cleared only now because resetForThisNode reads these entries while the orders are processed.
  resetNodes.clear();
  log("Leaving droma_zolm.getActions(), rc", static_cast<long>(my_rc));
  eventlog("...end of generated actions");
  return my_rc;
}

// Resolves the order's object, then settles disconnect and replicate on the spot and turns the
// other ids into an action, or in simulation into a recorded order. A malformed order sets my_rc
// and so ends the harvest; a stale object or a reset for another node is dropped and the harvest
// goes on.
void DROMA_ZOLM::processOrder(AgentOrder* order, ActionList* actions) {
  const bool sim = simulationMode != 0;
  const unsigned id = order->orderId;
  if (!sim) {
    const char* kind = orderKind(id);
    if (kind == nullptr) {
      setRc(RC_SNO);
      log("ProcessOrder: Unexpected order id", static_cast<long>(id));
      return;
    }
    log(kind);
  }
  unsigned number = 0;
  std::string text;
  if (!findValues(order, zolm::var::ConfigPointer, number, text)) {
    setRc(RC_SNO);
    log("ProcessOrder: Resource pointer not found on order");
    return;
  }
  if (!sim) log("ProcessOrder: Resource pointer", text.c_str());
  const Reference ref = resolveReference(text);
  // An order needs an object to act on, so a reference to the cluster is an error here.
  if (ref.cluster) {
    setRc(RC_OH_NO);
    log("ProcessOrder: Unable to recreate resource pointer!");
    return;
  }
  ResBase* object = ref.object;
  if (object == nullptr) {
    // A stale or forged text names nothing: no action, the daemon goes on.
    log("ProcessOrder: Unable to recreate resource pointer!", text.c_str());
    return;
  }
  // Once an object is marked disconnected, its later orders in this harvest are dropped: a
  // disconnect followed by an online gives no action.
  if (isDisconnected(object)) return;
  if (!sim) {
    log("ProcessOrder: Resolved resource", object);
    if (object->getKind() == RESOURCE) log("ProcessOrder: Resolved resources node", nodeOf(object));
  }
  if (id == kDisconnect) {
    if (!sim) {
      markDisconnected(object);
      object->inUse(false);
    }
    return;
  }
  if (id == kReplicate) {
    if (sim) return;
    // Starts zeroed, and the searches below are not required to succeed: a variable the order
    // lacks leaves 0 in its field. The text is scratch here.
    StateReplication record{};
    std::memcpy(&record.rsrcHndl, object->getRsrcHndl(), sizeof(record.rsrcHndl));
    findValues(order, zolm::var::StatusObserved, record.observedState, text);
    findValues(order, zolm::var::StatusDesired, record.desiredState, text);
    findValues(order, zolm::var::FlagReplicate, record.flag, text);
    // The master keeps what it replicated: a daemon that joins later gets it from there.
    object->setReplicatedState(record);
    replicationBlocks.push_back(record);
    return;
  }
  std::unique_ptr<Action> action;
  if (!sim) {
    // Skipped in simulation, so the node of a reset is not checked there and action stays null;
    // the code that uses it is reached in live mode alone.
    action = actionFor(order, id, object);
    if (!action) return;
  }
  unsigned failed = 0;
  // Required in both modes. On the error return the action already built is freed by its
  // unique_ptr.
  if (!findValues(order, zolm::var::FlagFailed, failed, text)) {
    setRc(RC_SNO);
    log("ProcessOrder: Flag Failed variable not found on order");
    return;
  }
  if (sim) {
    // The failed flag outranks the id: a failed online gives 5, a good online 6, an offline or
    // reset 7, and a move prepare 0.
    const unsigned code = failed == 1 ? kSimFailed
                          : id == kOnline                 ? kSimOnline
                          : id == kOffline || id == kReset ? static_cast<unsigned>(kSimOffline)
                                                          : 0;
    generateSimOrder(object, code, true);
    return;
  }
  if (failed == 1) action->setFailed(true);
  // Ownership passes to the list here.
  actions->push_back(action.release());
}

// Builds the action for an order id, or returns null when a reset is not to be carried out. my_rc
// tells the two null cases apart: it is set when the order lacks the reset node variable, and left
// alone when the node is the wrong one.
std::unique_ptr<Action> DROMA_ZOLM::actionFor(AgentOrder* order, unsigned id, ResBase* object) {
  struct Kind {
    unsigned id;
    ActType type;
    const char* line;
    const char* event;
  };
  static constexpr Kind kinds[] = {
      {kOnline, ACT_SEND_ONLINE, "ProcessOrder: Online Requested", "   Ordered Online:"},
      {kOffline, ACT_SEND_OFFLINE, "ProcessOrder: Offline Requested", "   Ordered Offline:"},
      {kReset, ACT_SEND_RESET, "ProcessOrder: Reset Requested", "   Ordered Reset:"},
      {kMovePrepare, ACT_SEND_PREPARE_MOVE, "ProcessOrder: Move Prepare Requested", "   Move Prepare:"},
      {kMoveComplete, ACT_SEND_COMPLETE_MOVE, "ProcessOrder: Move Complete Requested", "   Move Complete:"},
      {kMoveCancel, ACT_SEND_CANCEL_MOVE, "ProcessOrder: Move Cancel Requested", "   Move Cancel:"},
  };
  auto action = std::make_unique<Action>(ACT_NONE, object);
  // Tested before the table is searched, so a refused reset leaves no "Ordered Reset" line in the
  // event log.
  if (id == kReset && !resetForThisNode(order, object)) return nullptr;
  for (const Kind& k : kinds) {
    if (k.id != id) continue;
    action->requestedAction = k.type;
    log(k.line);
    eventlog(k.event, object);
  }
  if (id == kOnline) gatherSupporters(action.get(), object);
  return action;
}

// Decides whether a reset applies to the object by comparing the object's node with the one the
// order names. With the request on node A, the resource on A passes and its sibling on B is
// refused.
bool DROMA_ZOLM::resetForThisNode(AgentOrder* order, ResBase* object) {
  unsigned number = 0;
  std::string text;
  if (!findValues(order, zolm::var::ResetNode, number, text)) {
    setRc(RC_SNO);
    log("ProcessOrder: Reset Node Var not found on order");
    return false;
  }
  // The engine's copy of the request's node may be gone by the harvest: the tree's reset node of
  // this sequence stands in.
  ResBase* node = text.empty() || nullWord(text.c_str()) ? nullptr : ObjectIds::resolveId(text.c_str());
  if (node == nullptr) {
    auto it = resetNodes.find(treeTop(object));
    if (it != resetNodes.end()) node = it->second;
  }
  // When no node is known from either source, or the object is a group, the reset goes through.
  if (node != nullptr && object->getKind() == RESOURCE && nodeOf(object) != node) {
    log("ProcessOrder: Wrong node for Reset");
    return false;
  }
  return true;
}

// Resolves what the observation is about and hands it to the group, the node or the cluster.
// Updates reach the group in simulation as well; the node, cluster and disconnect cases do nothing
// there.
void DROMA_ZOLM::processObservation(AgentOrder* order) {
  // Each observation starts afresh: a failed cluster-empty check just before does not carry over.
  my_rc = RC_OK;
  const bool sim = simulationMode != 0;
  unsigned number = 0;
  std::string text;
  if (!findValues(order, zolm::var::ConfigPointer, number, text)) {
    setRc(RC_SNO);
    log("ProcessObservation: Resource pointer not found on observation");
    return;
  }
  log("ProcessObservation: Resource pointer");
  log(text.c_str());
  const Reference ref = resolveReference(text);
  // Both fields unset means a stale text, which is skipped without an error. From here on a null
  // object stands for the cluster.
  if (!ref.cluster && ref.object == nullptr) {
    log("ProcessObservation: Unable to recreate resource pointer!", text.c_str());
    return;
  }
  ResBase* object = ref.object;
  if (object != nullptr && isDisconnected(object)) return;
  if (object == nullptr) {
    log("ProcessObservation: Resolved resource: Cluster");
  } else {
    log("ProcessObservation: Resolved resource", object);
    if (object->getKind() == RESOURCE) log("ProcessObservation: Resolved resources node", nodeOf(object));
  }
  switch (order->orderId) {
    case kObsUpdate:
      if (object == nullptr) {
        log("ProcessObservation: Update for resource: Cluster");
        return;
      }
      log("ProcessObservation: Update");
      // The kind test guards the static_cast; an update for another kind of object is traced and
      // has no further effect.
      if (whatIs(object) == RESGROUP) SetRGState(static_cast<RG*>(object), order);
      return;
    case kObsNodeEmpty: {
      if (sim) return;
      // Null for the cluster as well as for an object that is no node; the message below tells
      // them apart.
      auto* node = dynamic_cast<Node*>(object);
      if (node == nullptr) {
        setRc(RC_SNO);
        log(object == nullptr ? "ProcessObservation: Node Empty for resource: Cluster"
                              : "ProcessObservation: Node Empty for resource that is no node");
        return;
      }
      log("ProcessObservation: Node Empty");
      unsigned excluded = 0;
      if (!findValues(order, zolm::var::NodeExcluded, excluded, text)) {
        setRc(RC_SNO);
        log("ProcessObservation: Node/excluded variable not found on observation");
        return;
      }
      eventlog(excluded == 1 ? "   Node is empty, excluded" : "   Node is empty, not excluded", object);
      unsigned mode = 0;
      if (!findValues(order, zolm::var::FlagMode, mode, text)) {
        setRc(RC_SNO);
        log("ProcessObservation: Flag/mode variable not found on observation");
        return;
      }
      node->nodeIsEmpty(excluded == 1, mode);
      return;
    }
    case kObsClusterEmpty: {
      if (sim) return;
      // The reverse of the node case: this observation must name the cluster, so a resolved object
      // is an error.
      if (object != nullptr) {
        setRc(RC_SNO);
        log("ProcessObservation: Cluster Empty for resource", object);
        return;
      }
      log("ProcessObservation: Cluster Empty");
      unsigned mode = 0;
      if (!findValues(order, zolm::var::FlagMode, mode, text)) {
        setRc(RC_SNO);
        log("ProcessObservation: Flag/mode variable not found on observation");
        return;
      }
      eventlog("   Cluster is empty");
      // Mode 2 is passed on as 0, other modes unchanged.
      if (my_store != nullptr) clusterIsEmpty(mode == 2 ? 0 : mode);
      return;
    }
    case kDisconnect:
      if (sim) return;
      if (object == nullptr) {
        setRc(RC_SNO);
        log("ProcessObservation: Disconnect for resource: Cluster");
        return;
      }
      log("ProcessObservation: Disconnect");
      if (!isDisconnected(object)) {
        markDisconnected(object);
        object->inUse(false);
      }
      return;
    default:
      setRc(RC_SNO);
      log("ProcessObservation: Unexpected observation order", static_cast<long>(order->orderId));
      return;
  }
}
