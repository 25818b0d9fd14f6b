// The binding run of the engine structure: loop protection, the expansion of the binding set,
// the resource and relationship entries, and the solve.
#include "engine/binder/qel_bind_run.h"

#include <algorithm>
#include <string>

#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_run_state.h"
#include "engine/binder/qel_bind_solve.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"
#include "engine/model/qel_variable.h"

namespace qel_bind {

// Carries one binding run from the engine's resources to the solver and back. The requested
// resources are closed over their relationships into a set, the set is copied into an array of
// entries, and the relationships are chained between those entries before discovery and the solve
// work on them. The steps share a BindRun and must keep this order: relationships need all entries
// in place, and they hold pointers into the entry array, which therefore must not grow afterwards.
// Engine values are read and written through variable handles that are acquired here and released
// in the destructor.
RunVariables::RunVariables()
    : observed(QelVariable::acquireHandle("status/observed")),
      desired(QelVariable::acquireHandle("status/desired")),
      binding(QelVariable::acquireHandle("status/binding")),
      requiredOnline(QelVariable::acquireHandle("correlation/required/online")),
      controllable(QelVariable::acquireHandle("correlation/resource/controllable")),
      groupPriority(QelVariable::acquireHandle("correlation/group/priority")),
      inMoveScope(QelVariable::acquireHandle("correlation/in/move/scope")),
      nature(QelVariable::acquireHandle("resource/nature")),
      groupConstraint(QelVariable::acquireHandle("group/constraint")),
      inGroup(QelVariable::acquireHandle("%bd:inGroup")),
      membersUnbound(QelVariable::acquireHandle("%fd:membersUnbound")),
      disallowed(QelVariable::acquireHandle("resource/disallowed")),
      selection(QelVariable::acquireHandle("policy/selection")),
      ordering(QelVariable::acquireHandle("flag/ordering")),
      usageLimit(QelVariable::acquireHandle("usage/limit")),
      usageCount(QelVariable::acquireHandle("usage/count")),
      excluded(QelVariable::acquireHandle("flag/excluded")),
      mandatory(QelVariable::acquireHandle("resource/mandatory")),
      desiredMove(QelVariable::acquireHandle("request/desiredMove")),
      moveNodes(QelVariable::acquireHandle("request/desiredMove/nodelist")),
      desiredStatusRequest(QelVariable::acquireHandle("request/desiredStatus")),
      chosen(QelVariable::acquireHandle("flag/chosen")),
      viable(QelVariable::acquireHandle("correlation/isViable")),
      bindPhase(QelVariable::acquireHandle("order/bind/phase")) {}

RunVariables::~RunVariables() {
  // A handle added to the constructor must be added to this list as well, or it is never released.
  for (Handle* h : {observed, desired, binding, requiredOnline, controllable, groupPriority, inMoveScope, nature,
                    groupConstraint, inGroup, membersUnbound, disallowed, selection, ordering, usageLimit, usageCount,
                    excluded, mandatory, desiredMove, moveNodes, desiredStatusRequest, chosen, viable, bindPhase}) {
    QelVariable::releaseHandle(h);
  }
}

// A missing resource gives an empty string, so the result can be appended or traced without a
// test. The characters are not the caller's to free.
const char* resourceName(QelResource* r) { return r ? QelImmStr::getText(r->getId().getHandle()).c_str() : ""; }

// A missing resource or handle reads as 0, which callers cannot tell from a variable that holds 0.
unsigned number(QelResource* r, QelImmStr::Handle* var) { return r && var ? r->getVariable(var) : 0; }

// Unlike resourceName this returns null when there is no text, so callers must be ready for it.
const char* text(QelResource* r, QelImmStr::Handle* var) {
  QelImmStr::Handle* t = nullptr;
  if (!r || !var) return nullptr;
  r->getVariable(var, &t);
  return t ? QelImmStr::getText(t).c_str() : nullptr;
}

void setNumber(QelResource* r, QelImmStr::Handle* var, unsigned n, const char* text) {
  if (r && var) r->setVariable(var, n, text, 1, nullptr);
}

}  // namespace qel_bind

using namespace qel_bind;

namespace {

// Spans Starting to WasAvailable (0x100 to 0x2000). Standby, 0x4000, lies outside, so a resource
// in standby does not count as up.
constexpr unsigned kUpLike = OBS_UPLIKE;
// Written by markExcludedNode during the expansion and read back by entryOf, which is why the
// entries are built after it.
constexpr unsigned kExcluded = 0x10000000;
constexpr unsigned kLoopProtected = 0x100;

// The run whose entries locateBindResource answers from the resources' places in its list.
BindRun* g_run = nullptr;

// 1. A resource already bound in this work item is not bound again; the others join the set.
void protectAgainstLoops(BindRun& run) {
  std::string names;
  for (QelResource* r : run.structure->takeResourcesForBinding()) {
    const char* name = resourceName(r);
    if (run.structure->isBindLoopProtected(r)) {
      bindTrace("-- Remove ", name);
      // A refused resource still gets a definite status: 0x102 when it is desired Available, 0x101
      // otherwise.
      const unsigned status = kLoopProtected | (number(r, run.vars.desired) == 1 ? BIND_BOUND : BIND_UNBOUND);
      setNumber(r, run.vars.binding, status, "Loop protection active");
      run.structure->noteBindRefused(r);
      continue;
    }
    bindTrace("-- Add ", name);
    run.structure->addToBindLoopProtection(r);
    if (!names.empty()) names += ", ";
    names += name;
    run.add(r);
  }
  bindTrace("--- Bind #", run.set.size(), " Resources");
  // The history names only the resources requested and accepted; those that expand adds later are
  // not in it.
  recordAuditBindHistory(("Bind " + names).c_str());
}

// Handed to the relationship callbacks as their untyped parameter. It lives on the stack of expand
// for one member of the set, so a callback must not keep the pointer.
struct Expansion {
  BindRun* run;
  QelResource* resource;
};

// The node a resource to bind leaves in a move, or that a group above it excludes: the resource
// to exclude gets the binding status Excluded.
void markExcludedNode(BindRun& run, QelResource* node, QelResource* toBind, QelResource* toExclude) {
  // A resource that is already up keeps its place, so no exclusion is marked for it.
  if (!node || (number(toBind, run.vars.observed) & kUpLike)) return;
  const char* nodeName = resourceName(node);
  // Stays null without a move anchor or for a resource outside the move's scope; then only the
  // exclusion by a group can apply.
  const char* moveNodes =
      run.moveAnchor && number(toBind, run.vars.inMoveScope) == 2 ? text(run.moveAnchor, run.vars.moveNodes) : nullptr;
  if (listHasName(moveNodes, nodeName) || toBind->hasDromaGroupExcludedNode(nodeName)) {
    setNumber(toExclude, run.vars.binding, kExcluded, nullptr);
  }
}

int expandForwardRelsForBinder(const char* szRelationshipId, QelResource* pLinkedResource, void* pParam) {
  auto* e = static_cast<Expansion*>(pParam);
  int32_t type = 0, cond = 0, order = 0;
  QEL_BOOL mandatory = 0;
  if (!parseRelForBinder(szRelationshipId, type, cond, order, mandatory) || !pLinkedResource) return 1;
  // For a Select the partner is a candidate, so the node it runs on is tested and the candidate is
  // excluded. For RunsOn the partner is the node itself, and the exclusion falls on the resource
  // being expanded.
  if (type == REL_SELECT) {
    markExcludedNode(*e->run, pLinkedResource->runsOn(), e->resource, pLinkedResource);
  } else if (type == REL_RUNSON) {
    markExcludedNode(*e->run, pLinkedResource, e->resource, e->resource);
  }
  e->run->add(pLinkedResource);
  return 1;
}

int expandBackwardRelsForBinder(const char* szRelationshipId, QelResource* pLinkedResource, void* pParam) {
  auto* e = static_cast<Expansion*>(pParam);
  int32_t type = 0, cond = 0, order = 0;
  QEL_BOOL mandatory = 0;
  // Following RunsOn backward would let one node pull in everything that runs on it.
  if (parseRelForBinder(szRelationshipId, type, cond, order, mandatory) && type != REL_RUNSON) {
    e->run->add(pLinkedResource);
  }
  return 1;
}

// 2. The set closes over the binder's relationships (forward, and backward but for RunsOn).
void expand(BindRun& run) {
  // The callbacks append to the set while it is walked, so an index is used where iterators could
  // become invalid. Since relationships are followed both ways, the walk ends only if BindRun::add
  // does not enter a resource twice.
  for (std::size_t i = 0; i < run.set.size(); ++i) {
    Expansion e{&run, run.set[i]};
    run.set[i]->forEachRelationshipPartner2(QelRelationship::FORWARD, &expandForwardRelsForBinder, &e);
    run.set[i]->forEachRelationshipPartner2(QelRelationship::BACKWARD, &expandBackwardRelsForBinder, &e);
  }
  bindTrace("Added #", run.set.size(), " resources to bind set");
}

// Gives an upper bound: a relationship is counted even if setupRelsForBinder later finds no entry
// for its partner.
int countRelsForBinder(const char* szRelationshipId, const char*, void* pParam) {
  int32_t type = 0, cond = 0, order = 0;
  QEL_BOOL mandatory = 0;
  if (parseRelForBinder(szRelationshipId, type, cond, order, mandatory)) ++*static_cast<unsigned*>(pParam);
  return 1;
}

uint32_t natureOf(BindRun& run, QelResource* r) {
  uint32_t n = number(r, run.vars.disallowed) ? uint32_t(NATURE_NOT_ALLOWED) : 0u;
  if (number(r, run.vars.controllable) == 1) n |= NATURE_UNCONTROLLABLE;
  switch (number(r, run.vars.nature)) {
    case 1: return n | NATURE_FIXED | NATURE_BINDABLE;
    case 2: return n | NATURE_FLOATING | NATURE_BINDABLE;
    case 4: return n | NATURE_CONCURRENT | NATURE_BINDABLE;
    case 8:
      // The value cannot simply be shifted by eight bits: 4 means anti-affinity, 0x800, and 8
      // means anti-collocation, 0x400. A group with value 1 gets 0x102. Groups do not receive the
      // Bindable bit.
      switch (number(r, run.vars.groupConstraint)) {
        case 1: return n | NATURE_GROUP | NATURE_GROUP_COLLOC;
        case 2: return n | NATURE_GROUP | NATURE_GROUP_AFFINITY;
        case 4: return n | NATURE_GROUP | NATURE_GROUP_ANTIAFFINITY;
        case 8: return n | NATURE_GROUP | NATURE_GROUP_ANTICOLLOC;
        default: return n | NATURE_GROUP;
      }
    case 16:
      // An equivalency with this value is handled as a concurrent resource instead.
      if (number(r, run.vars.inGroup) == 2) {
        bindTrace(" Concurrent ", resourceName(r));
        return n | NATURE_CONCURRENT | NATURE_BINDABLE;
      }
      return n | NATURE_EQUIVALENCY | NATURE_BINDABLE;
    case 32: return n | NATURE_NODE;
    default: return n;
  }
}

resource_structure entryOf(BindRun& run, QelResource* r) {
  const RunVariables& v = run.vars;
  // Zeroed first, so the relationship chains start empty and the option and constraint pointers
  // are null.
  resource_structure e{};
  e.name = resourceName(r);
  e.resQEL = r;
  e.observed_status = number(r, v.observed);
  e.required_online = number(r, v.requiredOnline) == 2 ? 1 : 0;
  e.desired_status = number(r, v.desired);
  // A resource that is required online must not count as unwanted, or discard_offline would remove
  // its table.
  if (e.desired_status == 2 && e.required_online) e.desired_status = 1;
  e.binding_status = number(r, v.binding);
  // This has to come before the priority step: Standby is one of the failed-like bits, so an
  // excluded resource with priority 50 enters the problem with 40.
  if (e.binding_status == kExcluded) {
    e.observed_status = OBS_STANDBY;
    e.binding_status = BIND_UNWANTED;
  }
  e.nature = natureOf(run, r);
  e.priority = int32_t(number(r, v.groupPriority));
  // The mask 0x2700 covers Starting, Available, Degraded and WasAvailable. Problem (0x800) and
  // Stopping (0x1000) are in neither test and leave the priority as it is.
  if (number(r, v.membersUnbound) != 2 && (e.observed_status & 0x2700)) {
    e.priority = satAdd(e.priority, 10);
  } else if (e.observed_status & OBS_FAILEDLIKE) {
    e.priority = satAdd(e.priority, -10);
  }
  e.selPol = number(r, v.selection);
  e.ordering = int32_t(number(r, v.ordering));
  // A value above the signed range turns negative, and a limit applies only when greater than 0:
  // 0xffffffff becomes -1, which means no limit.
  e.usage_limit = int32_t(number(r, v.usageLimit));
  e.usage_count = int32_t(number(r, v.usageCount));
  // The cap comes before the narrowing; a plain cast would turn 256 into 0 and lose the flag.
  e.excluded = uint8_t(std::min(number(r, v.excluded), 2u));
  e.mandatory = number(r, v.mandatory) != 0;
  // Only the top bit marks the origin of a move; the lower bits of the request are ignored.
  e.move_origin = (number(r, v.desiredMove) >> 31) ? 1 : 0;
  return e;
}

// 3. One entry per resource of the set, in order; the binding list is left empty and let go
// (the entries name their resources: the run keeps one array of the list through the solve).
unsigned buildEntries(BindRun& run) {
  unsigned total = 0;
  run.resources.reserve(run.set.size());
  for (QelResource* r : run.set) {
    r->forEachRelationshipPartner(QelRelationship::FORWARD, &countRelsForBinder, &total);
    run.resources.push_back(entryOf(run, r));
    run.moveRun = run.moveRun || run.resources.back().move_origin;
  }
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<QelResource*>().swap(run.set);
  return total;
}

struct SetupRelsForBinderContext {
  BindRun* run;
  resource_structure* pDependentBindRes;
};

bool isBindForm(int32_t type) {
  return type == REL_DEPENDSON || type == REL_STARTSAFTER || type == REL_HASMEMBER || type == REL_STOPSAFTER ||
         type == REL_FORCEDOWN;
}

// Call it only for types that isBindForm accepts, because the default branch turns anything else
// into the ForceDown form. A new type has to be added to both functions.
int32_t bindFormOf(int32_t type) {
  switch (type) {
    case REL_DEPENDSON: return REL_BIND_DEPENDSON;
    case REL_STARTSAFTER: return REL_BIND_STARTSAFTER;
    case REL_HASMEMBER: return REL_BIND_HASMEMBER;
    case REL_STOPSAFTER: return REL_BIND_STOPSAFTER;
    default: return REL_BIND_FORCEDOWN;
  }
}

int setupRelsForBinder(const char* szRelationshipId, QelResource* pSupporting, void* pParam) {
  auto* ctx = static_cast<SetupRelsForBinderContext*>(pParam);
  BindRun& run = *ctx->run;
  int32_t type = 0, cond = 0, order = 0;
  QEL_BOOL mandatory = 0;
  if (!parseRelForBinder(szRelationshipId, type, cond, order, mandatory)) return 1;
  resource_structure* s = run.entryFor(pSupporting);
  // Without an entry there is nothing to chain. The second test keeps the writes inside the array,
  // which was sized by the earlier count.
  if (!s || run.nextRelationship >= run.relationships.size()) return 1;
  resource_structure* d = ctx->pDependentBindRes;
  relationship_structure& rel = run.relationships[run.nextRelationship++];
  // Group to group and floating to fixed keep their plain code even in the new binder; a group's
  // HasMember towards a fixed resource becomes the bind form.
  const bool keepsItsForm = ((d->nature & NATURE_GROUP) && (s->nature & NATURE_GROUP)) ||
                            ((d->nature & NATURE_FLOATING) && (s->nature & NATURE_FIXED));
  rel.supporting = s;
  rel.dependent = d;
  rel.instances = 0;
  rel.reltype = run.newBinder && isBindForm(type) && !keepsItsForm ? bindFormOf(type) : type;
  rel.relcond = cond;
  rel.order = order;
  // Each record goes to the head of both chains, so they are read in the reverse of the order in
  // which relationships were visited.
  rel.next_out = d->rels_out;
  d->rels_out = &rel;
  rel.next_in = s->rels_in;
  s->rels_in = &rel;
  rel.next_act = nullptr;
  // Takes back the Bindable bit that natureOf gave, because the resource is a member of a group or
  // a candidate of a Select. It tests the parsed type, so the rewritten code in the record does
  // not matter.
  if ((type == REL_HASMEMBER || type == REL_BIND_HASMEMBER || type == REL_SELECT) && (s->nature & NATURE_BINDABLE)) {
    s->nature &= ~uint32_t(NATURE_BINDABLE);
  }
  return 1;
}

// 4. One entry per binder relationship whose partner is in the set.
void buildRelationships(BindRun& run, unsigned total) {
  // Sized once in advance, because the chains point at its elements and a later growth would leave
  // them dangling. Records left over stay zeroed and are in no chain.
  run.relationships.assign(total, relationship_structure{});
  for (resource_structure& e : run.resources) {
    SetupRelsForBinderContext ctx{&run, &e};
    e.resQEL->forEachRelationshipPartner2(QelRelationship::FORWARD, &setupRelsForBinder, &ctx);
  }
}

}  // namespace

resource_structure* locateBindResource(const char* szBindResourceId, unsigned numBindResources,
                                       resource_structure* arrBindResources) {
  if (!szBindResourceId) return nullptr;
  // The quick lookup holds only for the running bind's own array at its full size; another array,
  // or a part of this one, is searched by name.
  if (g_run && arrBindResources == g_run->resources.data() && numBindResources == g_run->resources.size()) {
    return g_run->entryFor(g_run->structure->locateResource(szBindResourceId));
  }
  for (unsigned i = 0; i < numBindResources; ++i) {
    // Entries without a name are passed over, and the first match wins.
    if (arrBindResources[i].name && std::string_view(arrBindResources[i].name) == szBindResourceId) {
      return &arrBindResources[i];
    }
  }
  return nullptr;
}

void binderBindResources(QelStructure* structure) {
  if (!structure) return;
  BindRun run;
  run.structure = structure;
  run.newBinder = structure->newBinderImplementation();
  run.traceLevel = structure->traceLevel();
  run.moveAnchor = structure->locateResource("MoveAnchor");
  // There is one such pointer, so a run started inside another would replace it and leave it null
  // for the outer one.
  g_run = &run;
  protectAgainstLoops(run);
  expand(run);
  const unsigned total = buildEntries(run);
  buildRelationships(run, total);
  binding_problem_structure* bp =
      binder_discovery(run.resources.data(), int(run.resources.size()), run.traceLevel, run.newBinder);
  // No problem from discovery counts as a failure, just like a problem that could not be resolved.
  if (bp && binder_resolve(bp)) {
    applySuccess(run, bp);
  } else {
    applyFailure(run);
  }
  // The problem goes first: its records lie in the binder's private memory but point to arrays on
  // the general heap, which could no longer be found once that memory is gone. Results are applied
  // before either step.
  free_bp(bp);
  free_binder_mem();
  // The run is a local object, so the pointer must be cleared before it goes out of scope.
  g_run = nullptr;
}

void registerEngineBinder() {
  QelStructure::setDefaultBindFunc(&binderBindResources);
  // There may be no current structure yet; then only the default is set.
  if (QelStructure::current) QelStructure::current->setBindFunc(&binderBindResources);
}
