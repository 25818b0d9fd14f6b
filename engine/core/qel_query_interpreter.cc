/*
 * Runs the query operations of the P-code interpreter. The static operations at the end cast the
 * context and hand over their parameters; the context does the work on two sets it keeps between
 * operations, the selected resources and the selected agents. Selection and filter operations
 * change these sets, and the table queries read them to produce rows. A table is added to the
 * output message first and can be found again by its id for further filling. Problems are reported
 * through setRetCode, as a warning or an instruction error, and not by a return value.
 */
#include <cstdio>
#include <string>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_history.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/dv/qel_trace.h"

namespace {

using DV = QelDataVector;
using QI = QelStructure::QueryInterpreter;
using QContext = QelStructure::QueryInterpreter::Context;

QelStructure* structure() { return QelStructure::current; }
// The cast is unchecked, so these operations may only be run with a query context.
QContext* asQuery(QelPCode::Interpreter::Context* c) { return static_cast<QContext*>(c); }
std::string dec(unsigned v) { return std::to_string(v); }

// The per-resource operations of the resource scopes, in scope order.
void queryResourceVariables(QelResource* r, DV::OutMsgTable* t) { r->queryVariables(t); }
void queryResourceQualifiedVariables(QelResource* r, DV::OutMsgTable* t) { r->queryQualifiedVariables(t); }
void queryResourceRelationships(QelResource* r, DV::OutMsgTable* t) { r->queryRelationships(t); }
void queryResourceConditions(QelResource* r, DV::OutMsgTable* t) { r->queryConditions(t); }
void queryResourceDependencies(QelResource* r, DV::OutMsgTable* t) { r->queryDependencies(t); }
void queryResourceVotes(QelResource* r, DV::OutMsgTable* t) { r->queryVotes(t); }
void queryResourceVoteDetails(QelResource* r, DV::OutMsgTable* t) { r->queryVoteDetails(t); }
void queryResourceQualifiedVoteDetails(QelResource* r, DV::OutMsgTable* t) { r->queryQualifiedVoteDetails(t); }
void queryResourceRequests(QelResource* r, DV::OutMsgTable* t) { r->queryRequests(t); }
void queryResourceQualifiedRequests(QelResource* r, DV::OutMsgTable* t) { r->queryQualifiedRequests(t); }
void queryResourceAgents(QelResource* r, DV::OutMsgTable* t) { r->queryAgents(t); }
void queryResourceTriggers(QelResource* r, DV::OutMsgTable* t) { r->queryTriggers(t); }
void queryResourceCorrelationStatus(QelResource* r, DV::OutMsgTable* t) { r->queryCorrelationStatus(t); }
void queryResourceNature(QelResource* r, DV::OutMsgTable* t) { r->queryNature(t); }
void queryResourceTimers(QelResource* r, DV::OutMsgTable* t) { r->queryTimers(t); }
void queryResourceQualifiedTimers(QelResource* r, DV::OutMsgTable* t) { r->queryQualifiedTimers(t); }

}  // namespace

// Indexed by the scope value that scopeOf returns, so the order must follow the resource scopes of
// the enum. Slot 10 is null because scope id 0x8000000c, which maps to it, needs relationship
// specifications and is filled by queryRelationshipPartners.
QI::ResourceQuery QI::cv_resourceQueries[13] = {
    &queryResourceVariables,  &queryResourceRelationships, &queryResourceConditions,
    &queryResourceDependencies, &queryResourceVotes,       &queryResourceVoteDetails,
    &queryResourceRequests,   &queryResourceAgents,        &queryResourceTriggers,
    &queryResourceCorrelationStatus, nullptr,              &queryResourceNature,
    &queryResourceTimers};
// Same index as the table above. Only slots 0, 5, 6 and 12 have a qualified form; for a null slot
// fill falls back to the plain query.
QI::ResourceQuery QI::cv_qualifiedResourceQueries[13] = {
    &queryResourceQualifiedVariables, nullptr, nullptr, nullptr, nullptr, &queryResourceQualifiedVoteDetails,
    &queryResourceQualifiedRequests, nullptr, nullptr, nullptr, nullptr, nullptr, &queryResourceQualifiedTimers};

// Turns the numeric scope id of a table into the enum value; ts_TOTAL_ stands for an unknown id,
// and callers must test for it before using the result as an index.
DV::TableScopeId QI::scopeOf(unsigned id) {
  // Position is the low byte of the id, and -1 marks an id without a scope. The gap at 0x0A shifts
  // what follows: 0x80000009 gives 8, but 0x8000000b gives 9.
  static const int kResource[15] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 9, 10, 11, 12};
  if ((id & 0xFFFFFF00u) == 0x80000000u && (id & 0xFF) <= 0x0E) {
    int s = kResource[id & 0xFF];
    return s < 0 ? DV::ts_TOTAL_ : DV::TableScopeId(s);
  }
  switch (id) {
    case 0x80000301: return DV::tsAgentResources;
    case 0x80000501: return DV::tsGroupPolicy;
    case 0x80000601: return DV::tsHistoryResource;
    case 0x80000602: return DV::tsHistoryWorkitem;
    case 0x80000603: return DV::tsHistorySequence;
    default: break;
  }
  // The global scopes are mapped by distance, so the enum must keep them consecutive and in id
  // order from tsGlobalRequests on: 0x80000208 becomes tsGlobalRequests + 7.
  if (id >= 0x80000201 && id <= 0x80000219) return DV::TableScopeId(DV::tsGlobalRequests + (id - 0x80000201));
  return DV::ts_TOTAL_;
}

// --- context ------------------------------------------------------------------------------------

void QContext::reset() {
  QelPCode::Interpreter::Context::reset();
  iv_collOfResources.clear();
  iv_collOfAgents.clear();
}

// In a global procedure the string already carries its handle. Otherwise the text is looked up,
// and the result is null when the structure does not know it, so callers must test it.
QelImmStr::Handle* QContext::handleOf(const String& s) const {
  if (isRunningGlobalProcedure()) return s.getHandle();
  return structure()->locateHandle(s.getText());
}

unsigned QContext::selectResourcesByName(const char* name, int fAdd) {
  return structure()->findResourcesByName(iv_collOfResources, name, fAdd);
}

// Stops at the first callback that returns 0 and then returns 0 itself; 1 means that the whole
// selection was visited, which includes an empty one. The callback must not remove the resource it
// is given from the selection, since the loop still stands on that element.
int QContext::forEachSelectedResource(int (*callback)(QelResource*, void*), void* param) {
  for (QelResource* r : iv_collOfResources) {
    if (!callback(r, param)) return 0;
  }
  return 1;
}

void QContext::traceDumpSelectedResource() {
  const std::string head = "ZOLME-PCODE resource selection dump: ";
  droma_daemon_zolme_trace(getTraceHandler(), 1, 2, (head + dec(unsigned(iv_collOfResources.size()))).c_str());
  for (QelResource* r : iv_collOfResources) {
    droma_daemon_zolme_trace(getTraceHandler(), 1, 2, (head + QelImmStr::getText(r->getId().getHandle()).c_str()).c_str());
  }
  droma_daemon_zolme_trace(getTraceHandler(), 1, 2, (head + "END").c_str());
}

// The codes accepted here must stay in step with the cases of checkBranchCondition; codes other
// than 1 to 4 are left to the base context in both.
bool QContext::isBranchConditionSupported(unsigned condition) {
  return (condition >= 1 && condition <= 4) || QelPCode::Interpreter::Context::isBranchConditionSupported(condition);
}

bool QContext::checkBranchCondition(unsigned condition) {
  switch (condition) {
    case 1: return iv_collOfResources.empty();
    case 2: return !iv_collOfResources.empty();
    case 3: return iv_collOfAgents.empty();
    case 4: return !iv_collOfAgents.empty();
    default: return QelPCode::Interpreter::Context::checkBranchCondition(condition);
  }
}

// Adding may start from an empty selection, but removing from one is only a warning. Matches are
// summed over the names, so the no-match warning appears only if none of them matched: counts of 0
// and 3 give no warning.
void QContext::selectByName(const ArrayOfStrings* names, int fAdd) {
  if (!fAdd && iv_collOfResources.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  unsigned matched = 0;
  for (const String& s : *names) matched += selectResourcesByName(s.getText(), fAdd);
  if (matched == 0) setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
}

// Walks relationships from each selected resource, and adds what it reaches or removes it,
// depending on fAdd. Unlike selection by name, adding needs a non-empty selection too, because the
// selected resources are the starting points.
void QContext::selectByRelationship(int fAdd, unsigned fIncludingSubRels, unsigned nDepth, const ArrayOfRelSpecs* specs) {
  if (iv_collOfResources.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  // The model's walk works on sets keyed by id; the selection is by address.
  QelRelationship::ResourceSet target;
  for (QelResource* r : iv_collOfResources) target.emplace(r->getId().getHandle(), r);
  // The starting points are fixed here for all specifications, so resources that the first one
  // adds to the target do not become starting points for the second.
  const std::set<QelResource*> start = iv_collOfResources;
  unsigned matched = 0, broken = 0;
  for (const QelDvRelSpec& spec : *specs) {
    QelImmStr::Handle* id = handleOf(spec.strId);
    // Made anew for each specification but shared by all starting resources within it.
    QelRelationship::ResourceSet visited;
    if (!id) continue;  // a text never interned names no relationship
    // Only 1 means backward; every other value is taken as forward.
    const auto dir = spec.nDir == 1 ? QelRelationship::BACKWARD : QelRelationship::FORWARD;
    for (QelResource* r : start) {
      matched += r->selectByRelationship(fAdd, target, visited, id, dir, int(fIncludingSubRels), nDepth, broken);
    }
  }
  // The walks changed only the target map, so the selection is rebuilt from it. This must come
  // after the last walk; resources of the old selection stay only if they are still in the map.
  iv_collOfResources.clear();
  for (auto& [h, r] : target) iv_collOfResources.insert(r);
  // The two conditions are independent, so one call can report both broken relationships and no
  // matches.
  if (broken > 0) setRetCode(DV::rcWarning, DV::rsnBrokenRelationships, nullptr);
  if (matched == 0) setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
}

// Works from the selected agents but changes the resource selection, so agents must have been
// selected first. Roles are handled one after the other, and one that is not found does not stop
// the rest.
void QContext::selectByRole(int fAdd, const ArrayOfStrings* roles) {
  if (iv_collOfAgents.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
    return;
  }
  unsigned matched = 0;
  for (const String& s : *roles) {
    const char* text = s.getText();
    QelAgent::Role* role = nullptr;
    // A null or empty text leaves the role null and still goes to the agents, whereas a non-empty
    // text without a known role is reported and skipped.
    if (text && *text) {
      role = isRunningGlobalProcedure() ? structure()->locateRole(s.getHandle()) : structure()->locateRole(text);
      if (!role) {
        setRetCode(DV::rcWarning, DV::rsnRoleNotFound, text);
        continue;
      }
    }
    for (QelAgent* a : iv_collOfAgents) matched += a->selectResourcesByRole(iv_collOfResources, role, fAdd);
  }
  if (matched == 0) setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
}

// Adds one agent to those already selected, while selectAsAgent replaces them. Both failures, an
// unknown name and a resource that is not an agent, are instruction errors and leave the agent
// selection as it was.
void QContext::selectAgentByName(const String& name) {
  QelResource* r = isRunningGlobalProcedure() ? structure()->locateResource(name.getHandle())
                                              : structure()->locateResource(name.getText());
  if (!r) {
    setRetCode(DV::rcInstructionError, DV::rsnAgentNotFound, name.getText());
    return;
  }
  QelAgent* a = r->castToAgent();
  if (!a) {
    setRetCode(DV::rcInstructionError, DV::rsnNotAnAgent, name.getText());
    return;
  }
  iv_collOfAgents.insert(a);
}

// Replaces the agent selection with those selected resources that are agents and leaves the
// resource selection alone. With no resources selected the old agents stay; with resources but no
// agent among them the agent selection ends up empty. More than one agent gives a warning, yet all
// of them remain selected.
void QContext::selectAsAgent() {
  if (iv_collOfResources.empty()) {
    setRetCode(DV::rcInstructionError, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  iv_collOfAgents.clear();
  for (QelResource* r : iv_collOfResources) {
    if (QelAgent* a = r->castToAgent()) iv_collOfAgents.insert(a);
  }
  if (iv_collOfAgents.empty()) {
    setRetCode(DV::rcInstructionError, DV::rsnNotAnAgent, nullptr);
  } else if (iv_collOfAgents.size() > 1) {
    setRetCode(DV::rcWarning, DV::rsnMultipleAgentsFound, nullptr);
  }
}

// Keeps the resources that pass at least one element; within an element, all conditions given must
// hold. Resources that pass move to the result, so later elements test only those left over. An
// element that cannot be resolved is skipped and selects nothing, and if that goes for all of them
// the selection becomes empty.
void QContext::filter(const FilterElement* elements, unsigned count) {
  if (iv_collOfResources.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  std::set<QelResource*> result;
  for (unsigned i = 0; i < count; ++i) {
    const FilterElement& e = elements[i];
    QelImmStr::Handle* variable = nullptr;
    if (e.variable && !(variable = handleOf(*e.variable))) continue;  // no such variable id
    QelImmStr::Handle* nature = nullptr;
    regex_t re;
    bool compiled = false;
    // With the nature flag the pattern is an identifier compared for equality; without it the
    // pattern is compiled once per element as a regular expression and applied to each remaining
    // resource.
    if (e.pattern && e.nature) {
      if (!(nature = handleOf(*e.pattern))) continue;
    } else if (e.pattern) {
      const char* text = e.pattern->getText();
      if (!text || !DV::compileRegExp(&re, text)) continue;  // matches nothing
      compiled = true;
    }
    for (auto it = iv_collOfResources.begin(); it != iv_collOfResources.end();) {
      QelResource* r = *it;
      // An element without any condition leaves tested false and so selects nothing, instead of
      // letting every resource pass.
      bool tested = false, failed = false;
      QelImmStr::Handle* text = nullptr;
      unsigned number = variable ? r->getVariable(variable, &text) : 0;
      if (e.value) {
        tested = true;
        // A non-zero value is a bit mask of which one common bit is enough: value 6 passes a
        // variable of 4 and fails one of 1. Value 0 has no bits to share, so it asks for a
        // variable equal to 0.
        failed = *e.value ? (number & *e.value) == 0 : number != 0;
      }
      if (!failed && nature) {
        tested = true;
        failed = std::strcmp(r->getNatureId(), QelImmStr::getText(nature).c_str()) != 0;
      } else if (!failed && compiled) {
        tested = true;
        // The expression is applied to the text of the variable if the element names one,
        // otherwise to the resource id. A variable without text fails.
        const char* subject = variable ? (text ? QelImmStr::getText(text).c_str() : nullptr)
                                       : QelImmStr::getText(r->getId().getHandle()).c_str();
        failed = !subject || regexec(&re, subject, 0, nullptr, 0) != 0;
      }
      if (tested && !failed) {
        result.insert(r);
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = iv_collOfResources.erase(it);
      } else {
        ++it;
      }
    }
    // The skips above come before a successful compile, so only an expression that was really
    // compiled is freed, once per element.
    if (compiled) regfree(&re);
  }
  // Until here the selection held the resources that failed every element; the swap drops them
  // with the local set.
  iv_collOfResources.swap(result);
  if (iv_collOfResources.empty()) setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
}

// Finds a table of the current output message by id. On failure it has already set the instruction
// error, with the id in decimal, so callers just return on null.
DV::OutMsgTable* QContext::locateTable(unsigned tableId) {
  DV::InpMsg* in = getInpMsg();
  DV::OutMsg* out = in ? in->getOutMsg(1) : nullptr;
  DV::OutMsgTable* t = out ? out->locateTable(tableId) : nullptr;
  if (!t) setRetCode(DV::rcInstructionError, DV::rsnTableNotFound, dec(tableId).c_str());
  return t;
}

// A table id already in use gives a warning only, and the new descriptor is still passed to
// addTable. Without fFill the table is just defined, to be filled by a later operation.
void QContext::queryTable(const TableDescriptor* d, bool fFill) {
  DV::InpMsg* in = getInpMsg();
  if (!in) return;
  DV::OutMsg* out = in->getOutMsg();
  if (out->locateTable(d->uTableId)) setRetCode(DV::rcWarning, DV::rsnTableOverride, nullptr);
  DV::OutMsgTable* t = out->addTable(d, this, 1);
  if (fFill && t) fill(t);
}

void QContext::queryMoreData(unsigned tableId) {
  if (DV::OutMsgTable* t = locateTable(tableId)) fill(t);
}

// Fills a table from the current selections, with the scope id deciding both the query and which
// selection must not be empty. Bits 8 to 15 of the id are the group: 0x80000501 gives group 5, the
// group policy.
void QContext::fill(DV::OutMsgTable* t) {
  const unsigned scopeId = t->getScopeId();
  const DV::TableScopeId scope = QI::scopeOf(scopeId);
  const unsigned group = (scopeId >> 8) & 0xFF;
  // Must come before the array lookups below, as ts_TOTAL_ is no valid index. The partner scope is
  // turned down as well because no relationship specifications are at hand here.
  if (scope == DV::ts_TOTAL_ || scope == DV::tsResourceRelationshipPartners) {
    setRetCode(DV::rcInstructionError, DV::rsnUnknownTableScope, dec(scopeId).c_str());
    return;
  }
  t->checkColumns(scope, this);
  switch (group) {
    case 0x00: {
      if (iv_collOfResources.empty()) {
        setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
        return;
      }
      QI::ResourceQuery q = t->isQualified() && QI::cv_qualifiedResourceQueries[scope]
                                ? QI::cv_qualifiedResourceQueries[scope]
                                : QI::cv_resourceQueries[scope];
      if (q) {
        for (QelResource* r : iv_collOfResources) q(r, t);
      }
      return;
    }
    case 0x02:
      structure()->queryGlobal(scope, t);
      return;
    case 0x03:
      if (iv_collOfAgents.empty()) {
        setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
        return;
      }
      // One row per selected agent: its id and kind, a block per linked resource and role.
      for (QelAgent* a : iv_collOfAgents) a->queryResources(t);
      return;
    case 0x05:
      if (iv_collOfAgents.empty()) {
        setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
        return;
      }
      // An agent that is not a resource group gives a warning and is passed over, so the groups in
      // a mixed selection still deliver their rows.
      for (QelAgent* a : iv_collOfAgents) {
        QelResource* r = a->castToResource();
        QelResourceGroup* g = r ? r->castToResourceGroup() : nullptr;
        if (!g) {
          setRetCode(DV::rcWarning, DV::rsnNonGroupAgentSelected,
                     r ? QelImmStr::getText(r->getId().getHandle()).c_str() : nullptr);
          continue;
        }
        g->queryPolicy(t);
      }
      return;
    case 0x06:
      // Sequence history does not depend on resources, so it runs with an empty selection and gets
      // a null filter below. The other two history scopes are limited to the selected resources.
      if (scope != DV::tsHistorySequence && iv_collOfResources.empty()) {
        setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
        return;
      }
      if (!structure()->queryHistory(t, scope == DV::tsHistorySequence ? nullptr : &iv_collOfResources, 0, 0, 0, 0, 0)) {
        setRetCode(DV::rcWarning, DV::rsnNoHistoriesFound, nullptr);
      }
      return;
    // Not reached for scopes that scopeOf knows, since their groups are 0, 2, 3, 5 and 6.
    default:
      return;
  }
}

// The table must exist already, as after defineQuery, and have scope 0x8000000c. Each selected
// resource is combined with each specification, so 2 resources and 3 specifications make 6 queries
// into the table.
void QContext::queryRelationshipPartners(unsigned tableId, unsigned fIncludingSubRels, const ArrayOfRelSpecs* specs) {
  DV::OutMsgTable* t = locateTable(tableId);
  if (!t) return;
  if (t->getScopeId() != 0x8000000c) {
    setRetCode(DV::rcInstructionError, DV::rsnInvalidTableScope, dec(t->getScopeId()).c_str());
    return;
  }
  t->checkColumns(DV::tsResourceRelationshipPartners, this);
  if (iv_collOfResources.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  for (QelResource* r : iv_collOfResources) {
    for (const QelDvRelSpec& spec : *specs) {
      const auto dir = spec.nDir == 1 ? QelRelationship::BACKWARD : QelRelationship::FORWARD;
      // A name the resource does not have still gives its row (with the name), without partners.
      r->queryRelationshipPartners(t, dir, spec.strId.getText(), int(fIncludingSubRels));
    }
  }
}

// Adds history to a table that exists already, limited by token and by begin and end times. With
// fForSelected 1 only the selected resources count, with 2 all resources the structure has at this
// moment; other values pass no filter.
void QContext::queryHistory(unsigned tableId, unsigned token, unsigned begDate, unsigned begTime, unsigned endDate,
                            unsigned endTime, unsigned fForSelected) {
  DV::OutMsgTable* t = locateTable(tableId);
  if (!t) return;
  const DV::TableScopeId scope = QI::scopeOf(t->getScopeId());
  if (scope != DV::tsHistoryResource && scope != DV::tsHistoryWorkitem && scope != DV::tsHistorySequence) {
    setRetCode(DV::rcInstructionError, DV::rsnInvalidTableScope, dec(t->getScopeId()).c_str());
    return;
  }
  t->checkColumns(scope, this);
  if (fForSelected == 1 && iv_collOfResources.empty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  // Declared outside the branches because filter may point to it until the query below has run.
  std::set<QelResource*> all;
  const std::set<QelResource*>* filter = nullptr;
  if (fForSelected == 1) {
    filter = &iv_collOfResources;
  } else if (fForSelected == 2) {
    // The lambda captures nothing, so the set reaches it through the second argument.
    structure()->allResourcesDo(
        [](QelResource* r, void* p) {
          static_cast<std::set<QelResource*>*>(p)->insert(r);
          return true;
        },
        &all);
    filter = &all;
  }
  (void)structure()->queryHistory(t, filter, token, begDate, begTime, endDate, endTime);
}

// Serves both trigger operations; fUsage picks the scope that the table must have and the kind of
// query. An unknown trigger gives a warning and the remaining ids are still processed.
void QContext::queryTriggers(unsigned tableId, const ArrayOfStrings* ids, bool fUsage) {
  DV::OutMsgTable* t = locateTable(tableId);
  if (!t) return;
  const unsigned want = fUsage ? 0x8000020a : 0x80000208;
  if (t->getScopeId() != want) {
    setRetCode(DV::rcInstructionError, DV::rsnInvalidTableScope, dec(t->getScopeId()).c_str());
    return;
  }
  t->checkColumns(fUsage ? DV::tsGlobalTriggerUsage : DV::tsGlobalTriggersAndCorrelations, this);
  for (const String& s : *ids) {
    QelResource::Trigger* trigger = isRunningGlobalProcedure() ? structure()->locateTrigger(s.getHandle())
                                                               : structure()->locateTrigger(s.getText());
    if (!trigger) {
      setRetCode(DV::rcWarning, DV::rsnTriggerNotFound, s.getText());
      continue;
    }
    structure()->queryTrigger(trigger, t, fUsage);
  }
}

// --- interpreter operations: each hands its parameters to the context -------------------------

void QI::clearResourceSelection(QelPCode::Interpreter::Context* c) {
  // Clearing an empty selection is reported as a warning, so the test has to come before the
  // clearing.
  if (asQuery(c)->isResourceSelectionEmpty()) c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
  asQuery(c)->clearResourceSelection();
}
void QI::addByName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) { asQuery(c)->selectByName(a, 1); }
void QI::removeByName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) { asQuery(c)->selectByName(a, 0); }
void QI::addByRelationship(QelPCode::Interpreter::Context* c, unsigned f, unsigned d, const ArrayOfRelSpecs* s) {
  asQuery(c)->selectByRelationship(1, f, d, s);
}
void QI::removeByRelationship(QelPCode::Interpreter::Context* c, unsigned f, unsigned d, const ArrayOfRelSpecs* s) {
  asQuery(c)->selectByRelationship(0, f, d, s);
}
void QI::addByRole(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) { asQuery(c)->selectByRole(1, a); }
void QI::removeByRole(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) { asQuery(c)->selectByRole(0, a); }
void QI::clearAgentSelection(QelPCode::Interpreter::Context* c) {
  if (asQuery(c)->isAgentSelectionEmpty()) c->setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
  asQuery(c)->clearAgentSelection();
}
void QI::selectAgentByName(QelPCode::Interpreter::Context* c, const String& s) { asQuery(c)->selectAgentByName(s); }
void QI::selectAsAgent(QelPCode::Interpreter::Context* c) { asQuery(c)->selectAsAgent(); }

void QI::filterByResourceName(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) {
  std::vector<Context::FilterElement> e;
  // Fields are variable, value, pattern and nature flag. The elements only point into the caller's
  // array, which is enough because filter finishes before this method returns.
  for (const String& s : *a) e.push_back({nullptr, nullptr, &s, false});
  asQuery(c)->filter(e.data(), unsigned(e.size()));
}
void QI::filterByNumVariable(QelPCode::Interpreter::Context* c, const ArrayOfNumVars* a) {
  std::vector<Context::FilterElement> e;
  for (const QelDvNumVar& v : *a) e.push_back({&v.strId, &v.uValue, nullptr, false});
  asQuery(c)->filter(e.data(), unsigned(e.size()));
}
void QI::filterByTxtVariable(QelPCode::Interpreter::Context* c, const ArrayOfTxtVars* a) {
  std::vector<Context::FilterElement> e;
  for (const QelDvTxtVar& v : *a) e.push_back({&v.strId, nullptr, &v.strText, false});
  asQuery(c)->filter(e.data(), unsigned(e.size()));
}
void QI::filterByVariable(QelPCode::Interpreter::Context* c, const ArrayOfVars* a) {
  std::vector<Context::FilterElement> e;
  // Sets both value and pattern, so a resource must pass the number test and the text test on the
  // same variable.
  for (const QelDvVar& v : *a) e.push_back({&v.strId, &v.uValue, &v.strText, false});
  asQuery(c)->filter(e.data(), unsigned(e.size()));
}
void QI::filterByResourceNature(QelPCode::Interpreter::Context* c, const ArrayOfStrings* a) {
  std::vector<Context::FilterElement> e;
  // The flag makes filter compare the nature for equality instead of treating the text as an
  // expression.
  for (const String& s : *a) e.push_back({nullptr, nullptr, &s, true});
  asQuery(c)->filter(e.data(), unsigned(e.size()));
}
void QI::queryData(QelPCode::Interpreter::Context* c, const TableDescriptor* d) { asQuery(c)->queryTable(d, true); }
void QI::queryMoreData(QelPCode::Interpreter::Context* c, unsigned id) { asQuery(c)->queryMoreData(id); }
void QI::defineQuery(QelPCode::Interpreter::Context* c, const TableDescriptor* d) { asQuery(c)->queryTable(d, false); }
void QI::queryRelationshipPartners(QelPCode::Interpreter::Context* c, unsigned id, unsigned f, const ArrayOfRelSpecs* s) {
  asQuery(c)->queryRelationshipPartners(id, f, s);
}
void QI::queryHistory(QelPCode::Interpreter::Context* c, unsigned id, unsigned token, unsigned bd, unsigned bt,
                      unsigned ed, unsigned et, unsigned f) {
  asQuery(c)->queryHistory(id, token, bd, bt, ed, et, f);
}
void QI::queryTriggerUsage(QelPCode::Interpreter::Context* c, unsigned id, const ArrayOfStrings* a) {
  asQuery(c)->queryTriggers(id, a, true);
}
void QI::queryTriggerCorrelations(QelPCode::Interpreter::Context* c, unsigned id, const ArrayOfStrings* a) {
  asQuery(c)->queryTriggers(id, a, false);
}
