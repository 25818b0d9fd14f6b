// The class actions of NRV.DROMAControl: the dispatch (every action runs on the master; the
// whole-policy replacement's client steps on a non-master first), node coordination, the
// engine's diagnosis of a resource and the replacement actions; the defaults of the services
// the control class asks of others.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/droma_control.h"
#include "daemon/classes/handle_text.h"
#include "daemon/classes/redirection.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_bridge.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/policy_replacement.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_responses.h"
#include "tarnwick/tarnwick.h"

// The engine's simulation (engine_actions.cc).
int engineSimulation(ModelStore* droma, std::list<SimulationEntry>* entries);

namespace {

// The order is binding: invokeClassAction compares and switches on the raw index from the
// framework, which is the action's position in the class action table. REPLACE has to stay at
// position 2 and SHUTDOWN at 7; a value inserted in the middle would send later actions to the
// wrong method. ACTIONS is the count, 8, and has no case of its own.
enum Action { COORDINATION, DIAGNOSIS, REPLACE, WORK_ITEM, MIGRATION, REPLACE_CLIENT, SIMULATION, SHUTDOWN, ACTIONS };
constexpr const char* kActions = "DROMAControlRccp::invokeClassAction";

// Takes over the error: it is released here as soon as the response has been given it, so a caller
// must not touch it afterwards. The response is completed as well, which is why callers return
// straight after this call.
void answerError(qopl_rmf2v::RMActionResponse* response, int index, cu_error_t* error) {
  response->ActionErrorResponse(index, error);
  cu_rel_error_1(error);
  response->ResponseComplete();
}

// Builds the refusal shared by the actions for malformed input, naming the action as the message's
// insert. The caller passes its own function name because __LINE__ and __FILE__ point at this
// helper. The result belongs to the caller, who normally hands it to answerError.
cu_error_t* inputRefusal(const char* function, const char* action) {
  return pkgError(0x1000f, tavelunMsgIdOf(301), function, __LINE__, __FILE__, nullptr, action);
}

// The output {value} of one unsigned number.
void answerNumber(qopl_rmf2v::RMActionResponse* response, int index, uint32_t value) {
  // The structured data is allocated for this one answer and freed right after it is handed over,
  // before the response is completed.
  zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, value);
  response->ActionResponse(index, out);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
  response->ResponseComplete();
}

// Whether the input holds exactly these element types.
bool shaped(const zq_structured_data_t* in, std::initializer_list<zq_data_type_t> types) {
  // A null input fails even for an empty type list. Only count and types are compared, so a string
  // element that passes may still hold a null pointer; callers test it with given or replace it by
  // an empty text.
  if (in == nullptr || in->count != types.size()) return false;
  uint32_t i = 0;
  for (zq_data_type_t t : types) {
    if (in->elems[i++].data_type != t) return false;
  }
  return true;
}

// Treats a null string and an empty one alike, as not given.
bool given(const char* text) { return text != nullptr && *text != '\0'; }

// Whether a VelmarReplaceConfig input asks for an end or an abort.
bool endsReplacement(const zq_structured_data_t* in) {
  // Runs on input that has not been validated yet, so the shape is tested before any element is
  // read. Action 1, a begin, gives false, and so does malformed input, which velmarReplaceConfig
  // refuses later.
  if (!shaped(in, {ZQ_CHAR_PTR, ZQ_UINT32})) return false;
  const uint32_t action = in->elems[1].value.val_uint32;
  return action == 2 || action == 3;
}

// ---- the replacement controller ----

bool keepDaemonAlive(ModelStore* droma) {
  // Without a replacement controller the answer is false, so exitAfterReplacement then takes the
  // branch that ends the process.
  const PolicyReplacement* replace = policyReplacement(droma->context());
  return replace != nullptr && replace->keepsDaemonAlive();
}

// A null return means success; otherwise the error belongs to the caller. velmarReplaceConfig
// starts the replacement timer only on null.
cu_error_t* beginReplacement(ModelStore* droma) {
  DaemonContext& context = droma->context();
  return policyReplacement(context)->beginReplaceConfig(context.pRmcp);
}

cu_error_t* endReplacement(ModelStore* droma) {
  // Commands wait for the rebuild of a lead that stays up.
  if (keepDaemonAlive(droma)) droma->setNewCfgInit(1);
  // The flag above has to be set before this call, so that commands are already held back while
  // the replacement is being ended.
  return policyReplacement(droma->context())->endReplaceConfig();
}

void announceReplacementClient(ModelStore* droma, uint64_t nodeId) {
  policyReplacement(droma->context())->velmarCfgClient(0, nodeId);
}

// Stays up: two seconds, then the worker rebuilds the model. Else one second, the daemon group
// left when joined, one more second, then exit status 0.
void exitAfterReplacement(ModelStore* droma) {
  // Called only after the answer to the caller is complete, since the second path ends the
  // process. On the first path the worker thread does the rebuild and this thread returns at once
  // after queuing the order.
  if (keepDaemonAlive(droma)) {
    zq::env::sleepFor(std::chrono::seconds(2));
    droma_trace(TR_INFO, 1, 3204,
                "DROMAControlRccp::velmarReplaceConfig() - sending START_NEW_CONFIG order to worker thread.");
    droma->scheduleNewCfgInit();
    return;
  }
  zq::env::sleepFor(std::chrono::seconds(1));
  droma_trace(TR_INFO, 1, 3202, "DROMAControlRccp::velmarReplaceConfig() the daemon ends after the replacement");
  // A daemon that has not joined, or has no membership object, skips the farewell but still waits
  // the second second before it exits.
  if (droma->isJoined() && droma->membership() != nullptr) {
    droma_trace(TR_INFO, 1, 3203, "***** calling goodbyeGroup() to exit DROMA daemon group...");
    droma->membership()->goodbye();
  }
  zq::env::sleepFor(std::chrono::seconds(1));
  zq::env::exit(0);
}

// Fills the table of functions through which the actions reach the engine, the replacement
// controller, migration and membership. The actions call through the table instead of calling
// these directly, so a single entry can be exchanged without touching them.
ControlServices defaultServices() {
  ControlServices s;
  s.validatePublisherList = [](ModelStore* droma, const char* publishers, char** answer) {
    return droma->validatePublisherList(publishers, answer, true);
  };
  s.RMCUpd = [](ModelStore* droma, chgd_t change, Node* node) { return droma->RMCUpd(change, node); };
  s.engineRunning = [](ModelStore* droma) {
    // Both the flag and a bridge are needed. The work item service below uses the bridge without
    // testing for it, so this question has to be asked first.
    return droma->context().gZOLMQ.load() && engineBridge(droma->context()) != nullptr;
  };
  // The returned text passes to the caller, and velmardiag releases it with free, so a replacement
  // for this entry or the next must return memory from malloc.
  s.diagnoseObject = [](ResBase* object) { return object->context().engineQueue->diagnostics(object); };
  s.diagnoseName = [](ModelStore* droma, const char* name) { return droma->context().engineQueue->diagnostics(name); };
  s.executeWorkitem = [](ModelStore* droma, void* bytes, long length, char** out, unsigned* outLength) {
    return static_cast<int>(engineBridge(droma->context())->executeWorkitem(bytes, length, nullptr, out, outLength));
  };
  s.startSimulation = engineSimulation;
  s.beginReplaceConfig = beginReplacement;
  s.endReplaceConfig = endReplacement;
  s.velmarCfgClient = announceReplacementClient;
  s.memberCount = [](ModelStore* droma) {
    // A null store, or a daemon without a group, counts as 0 members.
    Membership* group = droma != nullptr ? droma->membership() : nullptr;
    return group != nullptr ? group->memberCount() : 0;
  };
  s.completeMigration = [](ModelStore* droma, unsigned options, unsigned version) {
    return droma->context().gpDROMAMigration->completeMigration(options, version);
  };
  s.exitAfterReplacement = exitAfterReplacement;
  s.shutdownCluster = [](ModelStore* droma) { return droma->stopEngine(true); };
  return s;
}

}  // namespace

// Built on first use, which C++ makes thread-safe for a local static. The reference is to the one
// shared table, so a change to an entry holds for all later actions; the table itself has no lock.
ControlServices& controlServices() {
  static ControlServices services = defaultServices();
  return services;
}

// Sorts each action by where it may run. On a non-master the request ends in a redirect to the
// master, after some client bookkeeping for a policy replacement; on the master the index picks
// the method. Each path completes the response or hands it to a method that must.
void DROMAControlRccp::invokeClassAction(qopl_rmf2v::RMActionResponse* response, int index,
                                         const zq_structured_data_t* input) {
  ModelStore& d = *getDROMA();
  const RMClassDef& def = *getTables().def;
  // The name serves traces and refusal messages. An index outside the class action table gets an
  // empty name here and reaches the default case below on the master.
  const char* name = index >= 0 && static_cast<uint32_t>(index) < def.classActionCount
                         ? def.pClassActions[index].pName
                         : "";
  PolicyReplacement* replace = policyReplacement(d.context());
  // Done before the master test, so the controller hears of the command on whichever node received
  // it, along with whether it ends or aborts a replacement.
  if (index == REPLACE && replace != nullptr) replace->clientCommands(endsReplacement(input));
  if (!d.isMaster()) {
    if (index == REPLACE && replace != nullptr) {
      PolicyReplacement& rc = *replace;
      // Only a command that finds no replacement under way makes this node the client. It then
      // announces its node id, so that the lead can record it in processVelmarCfgClient.
      if (!rc.isInReplaceConfigMode()) {
        rc.setReplaceClient(1);
        droma_trace(TR_INFO, 1, 3204, "DROMAControl:invokeClassAction =%d %s %d", index,
                    "ReplaceConfig invoked, this node is velmarcfg client- ", rc.getReplaceClient());
        try {
          controlServices().velmarCfgClient(&d, getRmcp()->getNodeId());
        } catch (const std::exception& e) {
          droma_trace(TR_EXCEPTIONS, 1, 3205, "DROMAControl:invokeClassAction velmarCfgClient: %s", e.what());
          // A failed announcement ends the request here: the caller gets the mapped error and is
          // not redirected, so the master does not start a replacement on behalf of an unannounced
          // client.
          return answerError(response, index, qopl_rmf::RMMapExceptionToError(e));
        }
      }
      // A separate test, not an else: the mode is read afresh after the announcement, and a later
      // command of the same client, which skips the block above, still gets here.
      if (rc.getReplaceClient() == 1 && rc.isInReplaceConfigMode()) {
        droma_trace(TR_INFO, 1, 3206, "invokeClassAction:: invoking rmvPeerRcps");
        rc.rmvPeerRcps();
      }
    }
    droma_trace(TR_INFO, 1, 3207, "DROMAControl::invokeClassAction =%d ", index);
    response->RedirectResponse(masterForRedirect(getDROMA(), "DROMAControl::invokeClassAction"));
    return;
  }
  // On the master no announcement is needed; it marks itself as the client when a replacement
  // command arrives outside replace mode.
  if (index == REPLACE && replace != nullptr && !replace->isInReplaceConfigMode()) {
    replace->setReplaceClient(1);
  }
  if (index == REPLACE || index == MIGRATION) droma_trace(TR_INFO, 1, 3208, "DROMA:invokeClassAction =%d %s", index, name);
  switch (index) {
    case COORDINATION: return configCoordination(response, index, input, name);
    case DIAGNOSIS: return velmardiag(response, index, input, name);
    case REPLACE: return velmarReplaceConfig(response, index, input, name);
    case WORK_ITEM: return velmarDVS(response, index, input, name);
    case MIGRATION: return completeMigration(response, index, input, name);
    case REPLACE_CLIENT: return processVelmarCfgClient(response, index, input, name);
    case SIMULATION: return velmarSimul(response, index, input, name);
    case SHUTDOWN: return shutdownCluster(response, index, input, name);
    // Reached by negative indexes and by those past SHUTDOWN, for example 8.
    default: {
      cu_error_t* error = nullptr;
      qopl_rmf::RMPkgCommonError(0x1000e, nullptr, &error);
      return answerError(response, index, error);
    }
  }
}

// Asks nodes one by one, through RMCUpd with CHG_DELETE, whether they may be taken out. Operation
// 1 asks about the one named node; 0 and 2 ask about every node of this cluster. Any other
// operation, an empty cluster name or an unknown node is refused before the first node is asked.
void DROMAControlRccp::configCoordination(qopl_rmf2v::RMActionResponse* response, int index,
                                          const zq_structured_data_t* input, const char* name) {
  static const char* const kFunc = "DROMAControlRccp::configCoordination";
  if (!shaped(input, {ZQ_UINT32, ZQ_CHAR_PTR, ZQ_CHAR_PTR})) return answerError(response, index, inputRefusal(kFunc, name));
  const uint32_t operation = input->elems[0].value.val_uint32;
  const char* cluster = input->elems[1].value.ptr_char;
  const char* nodeName = input->elems[2].value.ptr_char;
  droma_trace(TR_INFO, 1, 3210, "configCoordination operation=%d, clustername=%s", static_cast<int>(operation),
              cluster != nullptr ? cluster : "");
  if (!given(cluster)) return answerError(response, index, inputRefusal(kFunc, name));
  ModelStore& d = *getDROMA();
  std::vector<Node*> asked;
  if (operation == 1) {
    ResBase* node = given(nodeName) ? d.findRsrcByName(LISTNODE, nodeName, nullptr) : nullptr;
    if (node == nullptr) return answerError(response, index, inputRefusal(kFunc, name));
    asked.push_back(static_cast<Node*>(node));
  } else if (operation == 0 || operation == 2) {
    const char* own = getRmcp()->getClusterName();
    // The whole-cluster operations must name the cluster this daemon belongs to. If its own name
    // is not known, the request is refused as well.
    if (own == nullptr || std::strcmp(own, cluster) != 0) return answerError(response, index, inputRefusal(kFunc, name));
    for (ResBase* node : d.snapshot(LISTNODE)) asked.push_back(static_cast<Node*>(node));
  } else {
    return answerError(response, index, inputRefusal(kFunc, name));
  }
  // The first node that refuses stops the walk; the nodes that agreed before it stay excluded.
  Node* refusing = nullptr;
  // With nodes A, B and C where B refuses, A has been excluded, C is not asked, and the answer is
  // message 793 naming B. An empty list refuses nothing and gets the agreement, message 794.
  for (Node* node : asked) {
    if (!controlServices().RMCUpd(getDROMA(), CHG_DELETE, node)) {
      refusing = node;
      break;
    }
  }
  cu_error_t* outcome = nullptr;
  if (refusing == nullptr) {
    outcome = pkgError(0, tavelunMsgIdOf(794), kFunc, __LINE__, __FILE__, nullptr);
  } else {
    const char* refusingName = refusing->getName(true);
    outcome = pkgError(0x1000f, tavelunMsgIdOf(793), kFunc, __LINE__, __FILE__, nullptr,
                       given(refusingName) ? refusingName : "UNKNOWN");
  }
  // Agreement travels the same way as refusal: as an error object, with code 0 and message 794, so
  // a caller has to look at the code and not at the mere presence of an error.
  answerError(response, index, outcome);
  droma_trace(TR_INFO, 1, 3211, "configCoordination done: %s", refusing == nullptr ? "every node agreed" : "refused");
}

// Takes one text and decides by its form what it means. Text with a slash, or exactly "Cluster",
// is an engine name; everything else is read as a resource handle. So "a/b" goes to diagnoseName,
// while a plain word is parsed as a handle and must match an object.
void DROMAControlRccp::velmardiag(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                                  const char* name) {
  static const char* const kFunc = "DROMAControlRccp::velmardiag";
  if (!shaped(input, {ZQ_CHAR_PTR}) || !given(input->elems[0].value.ptr_char)) {
    return answerError(response, index, inputRefusal(kFunc, name));
  }
  if (!controlServices().engineRunning(getDROMA())) {
    return answerError(response, index, pkgError(0x1000f, tavelunMsgIdOf(303), kFunc, __LINE__, __FILE__, nullptr));
  }
  const char* resource = input->elems[0].value.ptr_char;
  char* diagnosis = nullptr;
  if (std::strchr(resource, '/') == nullptr && std::strcmp(resource, "Cluster") != 0) {
    zq_resource_handle_t h = handleFromText(resource);
    droma_trace(TR_INFO, 1, 3212, "velmardiag handle %s", rhText(&h).c_str());
    ResBase* object = nullptr;
    const zq_resource_handle_t none{};
    // The null handle names no resource (objects the daemon made for itself carry it).
    for (Lists list : {LISTMGDRSRC, LISTRG, LISTNODE, LISTEQU}) {
      // The first list that knows the handle wins and the later ones are not searched. A handle
      // found nowhere is not an error: the caller gets a diagnosis text saying so, copied with
      // strdup because the free below applies to either origin.
      if (object == nullptr && std::memcmp(&h, &none, sizeof h) != 0) object = getDROMA()->findRsrcByRH(list, &h);
    }
    diagnosis = object != nullptr ? controlServices().diagnoseObject(object) : strdup("Resource handle not recognized\n");
  } else {
    droma_trace(TR_INFO, 1, 3213, "velmardiag name %s", resource);
    char* engineName = qel_translate_droma_resname(resource);
    // If the translation yields nothing, the engine is asked with the text as the caller wrote it.
    diagnosis = controlServices().diagnoseName(getDROMA(), engineName != nullptr ? engineName : resource);
    std::free(engineName);
  }
  zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_CHAR_PTR, diagnosis != nullptr ? diagnosis : "");
  response->ActionResponse(index, out);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
  std::free(diagnosis);
  response->ResponseComplete();
  droma_trace(TR_INFO, 1, 3214, "velmardiag answered");
}

// Accepts no input or an empty one. The engine test comes first, so the shutdown is requested only
// while the engine runs; a stopped engine and a refused shutdown give the same message, 303. The
// answer 0 means that the shutdown has been started, not that it is finished.
void DROMAControlRccp::shutdownCluster(qopl_rmf2v::RMActionResponse* response, int index,
                                       const zq_structured_data_t* input, const char* name) {
  static const char* const kFunc = "DROMAControlRccp::shutdownCluster";
  if (input != nullptr && input->count != 0) return answerError(response, index, inputRefusal(kFunc, name));
  if (!controlServices().engineRunning(getDROMA()) || !controlServices().shutdownCluster(getDROMA())) {
    return answerError(response, index, pkgError(0x1000f, tavelunMsgIdOf(303), kFunc, __LINE__, __FILE__, nullptr));
  }
  droma_trace(TR_INFO, 1, 3222, "shutdownCluster: delayed shutdown started");
  answerNumber(response, index, 0);
}

// Action 1 begins a replacement, 2 ends it and 3 aborts it. The checks go from code level to input
// shape to action range, and nothing changes until all have passed. A failure from the controller
// is answered as it came; success is answered with 0.
void DROMAControlRccp::velmarReplaceConfig(qopl_rmf2v::RMActionResponse* response, int index,
                                           const zq_structured_data_t* input, const char* name) {
  static const char* const kFunc = "DROMAControlRccp::velmarReplaceConfig";
  if (!DROMA::codeEnabled(context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 1, 3215, "VELMAR Replace Config is not enabled... < DROMA_1_2_0_0");
    return answerError(response, index, pkgError(0x1000e, tavelunMsgIdOf(305), kFunc, __LINE__, __FILE__, nullptr));
  }
  if (!shaped(input, {ZQ_CHAR_PTR, ZQ_UINT32})) return answerError(response, index, inputRefusal(kFunc, name));
  const char* user = input->elems[0].value.ptr_char != nullptr ? input->elems[0].value.ptr_char : "";
  const uint32_t action = input->elems[1].value.val_uint32;
  droma_trace(TR_INFO, 1, 3216, "VELMAR Replace User Name=%s, Config Action =%d", user, static_cast<int>(action));
  // Who replaced the policy goes to the audit trail; RMC's access control is the gate.
  droma_trace(TR_AUDIT, 1, 3217, "VelmarReplaceConfig user %s action %u", user, action);
  if (action == 0 || action > 3) return answerError(response, index, inputRefusal(kFunc, name));
  PolicyReplacement& rc = *policyReplacement(context());
  cu_error_t* failed = nullptr;
  if (action == 1) {
    droma_trace(TR_INFO, 1, 3218, "VELMARReplaceConfig -Processing Begin ");
    failed = controlServices().beginReplaceConfig(getDROMA());
    // The timer guards a replacement that is really under way, so a failed begin does not start
    // it.
    if (failed == nullptr) rc.startReplTimer(1);
  } else if (action == 2) {
    // Cancelled before the end is attempted, so the timer cannot expire in the middle of it.
    rc.cancelReplTimer();
    failed = controlServices().endReplaceConfig(getDROMA());
  } else {
    rc.cancelReplTimer();
    // An abort with no replacement under way does nothing and still answers 0.
    if (rc.isInReplaceConfigMode()) failed = rc.abortReplaceConfig();
  }
  if (failed != nullptr) return answerError(response, index, failed);
  answerNumber(response, index, 0);
  droma_trace(TR_INFO, 1, 3219, "VelmarReplaceConfig action %u done", action);
  // Must stay the last step: it sleeps and may end the process, and by now the caller has its
  // answer.
  if (action == 2) controlServices().exitAfterReplacement(getDROMA());
}

// The receiving side of the announcement a client node makes in invokeClassAction. The usage
// number is only traced; the node id decides.
void DROMAControlRccp::processVelmarCfgClient(qopl_rmf2v::RMActionResponse* response, int index,
                                              const zq_structured_data_t* input, const char* name) {
  static const char* const kFunc = "DROMAControlRccp::processVelmarCfgClient";
  if (!shaped(input, {ZQ_UINT32, ZQ_UINT64})) return answerError(response, index, inputRefusal(kFunc, name));
  const uint32_t usage = input->elems[0].value.val_uint32;
  const uint64_t nodeId = input->elems[1].value.val_uint64;
  droma_trace(TR_INFO, 1, 3220, "VELMAR CfgClient Usage=%d, Client Node Id =0x%llx", static_cast<int>(usage),
              static_cast<unsigned long long>(nodeId));
  // Only another node of the cluster can be the replacement's client: the lead would mirror its
  // definitions to a stranger or to itself. The caller's answer is the same either way.
  bool known = false;
  for (ResBase* n : getDROMA()->snapshot(LISTNODE)) {
    known = known || static_cast<Node*>(n)->getNodeID() == nodeId;
  }
  // For a master with id 1 in a cluster of 1, 2 and 3, id 2 is recorded, while 1 (the master
  // itself) and 9 (unknown) are not; all three callers are answered 1.
  const bool recorded = known && nodeId != getDROMA()->getMasterID();
  if (recorded) policyReplacement(context())->setVelmarCfgClientId(nodeId);
  answerNumber(response, index, 1);
  droma_trace(TR_INFO, 1, 3221, "VELMAR CfgClient %s", recorded ? "recorded" : "not recorded: no other node has the id");
}
