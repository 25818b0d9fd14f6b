/*
 * Takes a deck from its text to a list of findings in stages, each relying on the one before. The
 * text is compiled and parsed back into records, over which the static checks run without an
 * engine. Then an engine loads the encoded deck, the definitions are compared with the tables of
 * what the daemon reads, and last the engine is started with one node. Compile and parse errors
 * return alone, and the start is tried only while there are no findings. The definition checks
 * read the global QelStructure::current, so they must follow the load.
 */
#include "daemon/bridge/deck/deck_verifier.h"

#include <map>
#include <regex>
#include <set>

#include "daemon/bridge/deck/deck_engine.h"
#include "engine/agent/qel_agent.h"
#include "engine/core/qel_structure.h"
#include "engine/pcode/qel_pcode.h"
#include "tarnwick/tvs_compiler.h"
#include "tarnwick/tvs_model.h"

namespace zq::deck {

namespace {

using P = QelPCode;

// What the daemon reads: the roles with their disconnect orders, and every order's variables.
struct OrderNeed {
  const char* role;
  unsigned id;
  // An empty list asks only that the order exists, as for both orders of GroupAutomater.
  std::vector<const char*> variables;
};
// The number must match exactly, 0 included: a GroupObserver with a disconnect order of its own is
// a finding.
const std::vector<std::pair<const char*, unsigned>> kRoles = {
    {"ClusterManager", 0x1000}, {"CMObserver", 0x1000}, {"GroupAutomater", 0}, {"GroupObserver", 0}};
// A role's disconnect order stands here as well where its variables matter, as 0x1000 does for
// ClusterManager. Findings print the number in decimal, so a missing 0x1000 reads "order
// ClusterManager 4096 is missing".
const std::vector<OrderNeed> kOrders = {
    {"ClusterManager", 1, {"config/pointer", "flag/failed"}},
    {"ClusterManager", 2, {"config/pointer", "flag/failed"}},
    {"ClusterManager", 4, {"config/pointer", "flag/failed", "request/reset/node"}},
    {"ClusterManager", 8, {"config/pointer", "flag/failed"}},
    {"ClusterManager", 0x10, {"config/pointer", "flag/failed"}},
    {"ClusterManager", 0x20, {"config/pointer", "flag/failed"}},
    {"ClusterManager", 0x1000, {"config/pointer"}},
    {"ClusterManager", 0x80000040, {"config/pointer", "status/observed", "status/desired", "flag/replicate"}},
    {"CMObserver", 1,
     {"config/pointer", "status/binding", "status/observed", "status/desired", "correlation/status/operational",
      "group/quorum", "correlation/status/health", "order/move/phase", "request/desiredMove/token"}},
    {"CMObserver", 2, {"config/pointer", "node/excluded", "flag/mode"}},
    {"CMObserver", 4, {"config/pointer", "flag/mode"}},
    {"CMObserver", 0x1000, {"config/pointer"}},
    {"GroupAutomater", 1, {}},
    {"GroupAutomater", 2, {}},
    {"GroupObserver", 1, {}},
};

// Instructions that end with return code 8 on an empty resource (or agent) selection.
const std::set<unsigned> kNeedResources = {P::instBind, P::instUnbind, P::instStartTimer, P::instStopTimer,
                                           P::instRecordResourceHistory, P::instRecordVariableHistory,
                                           P::instRecordWinningVoteHistory, P::instSelectAsAgent};
const std::set<unsigned> kNeedAgents = {P::instSetGroupPolicy, P::instSetGroupMemberPolicy, P::instAddGroupMember,
                                        P::instRemoveGroupMember};
// Instructions that change the selections a branch tested.
const std::set<unsigned> kChangeResources = {
    P::instClearResourceSelection, P::instAddByName, P::instRemoveByName, P::instAddByRelationship,
    P::instRemoveByRelationship, P::instAddByRole, P::instRemoveByRole, P::instFilterByResourceName,
    P::instFilterByNumVariable, P::instFilterByTxtVariable, P::instFilterByVariable, P::instFilterByResourceNature,
    P::instCreateResource, P::instCreateGroup, P::instCreateAgent, P::instDestroyResource, P::instEvaluate};
// instSelectAsAgent is also in kNeedResources: it needs a tested resource selection and makes an
// earlier test of the agent selection worthless.
const std::set<unsigned> kChangeAgents = {P::instClearAgentSelection, P::instSelectAgentByName, P::instSelectAsAgent,
                                          P::instCreateGroup, P::instCreateAgent, P::instDestroyResource,
                                          P::instEvaluate};
// Instructions that can end with a warning (return code 4) in an evaluation.
const std::set<unsigned> kWarn = {
    P::instSetVariable, P::instSetNumVariable, P::instSetTxtVariable, P::instSetTransientVariable,
    P::instCopyVariable, P::instAddRequest, P::instRemoveRequest, P::instRemoveWinningRequest,
    P::instSatisfyWinningRequest, P::instLockWinningRequest, P::instUnlockWinningRequest,
    P::instFilterRequestsByNumVariable, P::instFilterRequestsByTxtVariable, P::instFilterRequestsByVariable,
    P::instGenerateRequest, P::instSendOrder, P::instSendResourceMessage, P::instSetGroupMemberPolicy,
    P::instStopTimer, P::instGenerateEvent, P::instGenerateRequestEvent, P::instAddByName, P::instRemoveByName,
    P::instAddByRelationship, P::instRemoveByRelationship, P::instAddByRole, P::instRemoveByRole,
    P::instSelectAsAgent, P::instFilterByResourceName, P::instFilterByNumVariable, P::instFilterByTxtVariable,
    P::instFilterByVariable, P::instFilterByResourceNature, P::instClearResourceSelection,
    P::instClearAgentSelection, P::instDestroyResource, P::instAddRelationship, P::instRemoveRelationship,
    P::instLinkToTrigger, P::instUnlinkFromTrigger, P::instLinkToAgent, P::instUnlinkFromAgent,
    P::instAddGroupMember, P::instRemoveGroupMember, P::instDisconnectAgent, P::instDeleteConfiguration,
    P::instRemoveGlobalProcedure};

// The table is expanded from the engine's own instruction list, so a new instruction gets its name
// without a change here. A code outside the list is shown by its number.
std::string nameOf(unsigned code) {
  static const std::map<unsigned, const char*> kNames = {
#define ZQ_DECK_NAME(Name, code, P, W) {code, #Name},
      QEL_PCODE_INSTRUCTIONS(ZQ_DECK_NAME)
#undef ZQ_DECK_NAME
  };
  auto it = kNames.find(code);
  return it == kNames.end() ? "instruction " + std::to_string(code) : it->second;
}

std::string procedureName(const tvs::VScope& scope) {
  // The name is an index into the scope's dictionary; an index beyond it gives "?" instead of a
  // read past the end.
  return scope.procIdIndex < scope.dict.size() ? scope.dict[scope.procIdIndex] : "?";
}

// The static checks of one procedure and of the procedures it carries.
void checkProcedure(const tvs::VScope& scope, bool global, std::vector<std::string>& out) {
  const std::string where = "procedure " + procedureName(scope) + ": ";
  // The walk goes once through the records in order and follows no jumps, so these flags say what
  // was tested on the straight path to the current instruction. A nested procedure starts with
  // flags and suppressions of its own and inherits none from the scope around it.
  bool resourcesTested = false, agentsTested = false;
  std::set<unsigned> suppressed;
  for (const tvs::VRecord& r : scope.records) {
    // Carried procedures are checked as global, which turns on the warning check; the deck's
    // outermost scope is entered with false and skips it.
    if (r.nested) checkProcedure(*r.nested, true, out);
    const unsigned code = r.code;
    // The third word says which selection the branch tests: 1 for resources, 3 for agents. The
    // size is checked first, as a record may be shorter.
    if (code == P::instBranch && r.words.size() > 2) {
      if (r.words[2] == 1) resourcesTested = true;
      if (r.words[2] == 3) agentsTested = true;
    } else if (code == P::instBranchLabel) {
      resourcesTested = agentsTested = false;  // reached from places the walk did not follow
    } else if (code == P::instSetWarningSuppression && r.words.size() > 3 && r.words[3] == 1) {
      suppressed.insert(r.words[2]);
    }
    if (kNeedResources.count(code) && !resourcesTested) {
      out.push_back(where + nameOf(code) + " without a branch on an empty resource selection before it");
    }
    if (kNeedAgents.count(code) && !agentsTested) {
      out.push_back(where + nameOf(code) + " without a branch on an empty agent selection before it");
    }
    if (global && kWarn.count(code) && !suppressed.count(code)) {
      out.push_back(where + nameOf(code) + " without a warning suppression before it");
    }
    // Cleared after the checks above, so an instruction is judged by the state before its own
    // effect. A resource branch, instBind, instAddByName and a second instBind give one finding,
    // for the second instBind.
    if (kChangeResources.count(code)) resourcesTested = false;
    if (kChangeAgents.count(code)) agentsTested = false;
  }
}

void checkDefinitions(std::vector<std::string>& out) {
  // The engine's global structure, filled by the load; before that there would be nothing to look
  // up.
  QelStructure* s = QelStructure::current;
  for (const auto& [id, disconnect] : kRoles) {
    QelAgent::Role* role = s->locateRole(id);
    if (!role) {
      out.push_back(std::string("role \"") + id + "\" is missing");
    } else if (role->getDisconnectOrderId() != disconnect) {
      out.push_back(std::string("role \"") + id + "\": disconnect order " + std::to_string(role->getDisconnectOrderId()) +
                    ", the daemon needs " + std::to_string(disconnect));
    }
  }
  for (const OrderNeed& need : kOrders) {
    QelAgent::Role* role = s->locateRole(need.role);
    // The missing role was reported above, so its orders are passed over rather than each reported
    // as missing.
    if (!role) continue;
    const std::string order = std::string("order ") + need.role + " " + std::to_string(need.id);
    QelAgent::Order* o = role->locateOrder(need.id);
    if (!o) {
      out.push_back(order + " is missing");
      continue;
    }
    std::set<std::string> has;
    for (const QelImmStr& v : o->getOrderVariables()) has.insert(v.getText().c_str());
    for (const char* v : need.variables) {
      if (!has.count(v)) out.push_back(order + " lacks the variable \"" + v + "\"");
    }
    // Counts the deck's own list, so variables the daemon does not need take up room too: 15 pass,
    // 16 are a finding.
    if (o->getOrderVariables().size() > 15) out.push_back(order + " has more than the 15 variables an order carries");
  }
  // Each test relies on the one before it, so only the first problem of the trigger is reported.
  QelResource::Trigger* base = s->locateTrigger("DromaBase");
  if (!base) {
    out.push_back("trigger \"DromaBase\" is missing");
  } else if (!base->getActionId(1)) {
    out.push_back("trigger \"DromaBase\" has no set-up action");
  } else if (!base->getAction(1)) {
    out.push_back("the set-up action of \"DromaBase\" names no procedure");
  }
}

// Every condition on a "bind/" form of an ordering relationship has one on the plain form: the
// second binder's daemon sends only those.
void checkPlainForms(const std::string& text, std::vector<std::string>& out) {
  // Group 1 is the dependency, group 2 the optional "bind/" and group 3 the name without it, which
  // makes both forms comparable. The name is matched by its beginning, so "DependsOnAny" falls
  // under "DependsOn".
  static const std::regex kCondition(
      "AddRelationshipCondition \"([^\"]+)\", \"(bind/)?((StartsAfter|DependsOn|StopsAfter|ForceDown)[^\"]*)\"");
  std::set<std::pair<std::string, std::string>> bind, plain;
  for (std::sregex_iterator it(text.begin(), text.end(), kCondition), end; it != end; ++it) {
    ((*it)[2].matched ? bind : plain).insert({(*it)[1], (*it)[3]});
  }
  // Checked in one direction only: a plain form without a "bind/" form is no finding. The sets
  // hold each pair once, so a repeated condition is reported once.
  for (const auto& [dependency, name] : bind) {
    if (!plain.count({dependency, name})) {
      out.push_back("condition \"" + dependency + "\" on \"bind/" + name + "\" has none on \"" + name +
                    "\" (the second binder's form)");
    }
  }
}

}  // namespace

std::vector<std::string> verifyDeck(const std::string& text, const std::string& name, unsigned operationalFlags) {
  std::vector<std::string> out;
  tvs::Diagnostics diag;
  std::map<std::string, unsigned> definitions;
  tvs::Compiler compiler(diag, &definitions);
  compiler.compile(text, name);
  const tvs::Words words = compiler.finish();
  // Looked at after finish(), so errors from compiling and from encoding both count. Nothing has
  // been added to the findings yet, so the compiler's lines are the whole answer.
  if (diag.errors != 0) return diag.lines;
  const char* bytes = reinterpret_cast<const char*>(words.data());
  // The encoding is made of four-byte words, so three words are 12 bytes. The pointer refers into
  // words, which therefore has to stay unchanged until the engine options have copied the bytes.
  const std::size_t length = words.size() * 4;
  tvs::VVector vector;
  std::string error;
  if (!tvs::parseVector(bytes, length, &vector, &error)) return {"the encoded deck does not parse: " + error};
  checkProcedure(vector.scope, false, out);
  checkPlainForms(text, out);

  EngineOptions options;
  options.deck.assign(bytes, bytes + length);
  options.operationalFlags = operationalFlags;
  EngineDeckDriver engine(std::move(options));
  // The engine's reader prepares the deck as it loads it; a refusal is a return code of 12.
  const int rc = engine.loadDeckOnly();
  // A code from 1 to 11 is a finding, but the deck is loaded and its definitions are still
  // checked, so one run shows more problems. From 12 on there are no definitions to look at.
  if (rc != 0) {
    out.push_back("the deck ends with return code " + std::to_string(rc) + " (the daemon needs 0)");
    std::set<std::string> reported;  // each problem once, the first ten
    for (const std::string& line : engine.traces()) {
      // The insertion stands last in the condition, so a line is stored only if it has the prefix
      // and there is room; a repeated line takes none of the ten places.
      if (line.rfind("ZOLME-SETRETCODE", 0) == 0 && reported.size() < 10 && reported.insert(line).second) {
        out.push_back("  " + line);
      }
    }
    if (rc >= 12) return out;  // refused: nothing of it is in the engine
  }
  checkDefinitions(out);
  // An engine start on a deck already found wanting would mostly repeat the same problems as
  // violations, so it is left out.
  if (!out.empty()) return out;
  // The engine start the daemon makes, under these flags.
  engine.model().nodes.push_back(Node{"n1"});
  // The node is put into the model first, so that the start has one to work with.
  engine.start();
  for (const std::string& v : engine.violations()) out.push_back("at an engine start: " + v);
  return out;
}

}  // namespace zq::deck
