// The state of one binding run of the engine structure, shared by its two halves: building the
// problem (qel_bind_run.cc) and applying the result (qel_bind_apply.cc). Internal to the binder.
// Threads: the engine-evaluating thread; one run at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/qel_imm_str.h"
#include "engine/binder/qel_bind_records.h"
#include "engine/model/qel_resource.h"

class QelStructure;

namespace qel_bind {

// The handles of the engine variables the run reads and writes, interned once per run.
struct RunVariables {
  using Handle = QelImmStr::Handle;
  RunVariables();
  ~RunVariables();
  RunVariables(const RunVariables&) = delete;
  RunVariables& operator=(const RunVariables&) = delete;

  Handle* observed;
  Handle* desired;
  Handle* binding;
  Handle* requiredOnline;
  Handle* controllable;
  Handle* groupPriority;
  Handle* inMoveScope;
  Handle* nature;
  Handle* groupConstraint;
  Handle* inGroup;
  Handle* membersUnbound;
  Handle* disallowed;
  Handle* selection;
  Handle* ordering;
  Handle* usageLimit;
  Handle* usageCount;
  Handle* excluded;
  Handle* mandatory;
  Handle* desiredMove;
  Handle* moveNodes;
  Handle* desiredStatusRequest;
  Handle* chosen;
  Handle* viable;
  Handle* bindPhase;
};

struct BindRun {
  QelStructure* structure = nullptr;
  bool newBinder = false;
  unsigned traceLevel = 0;
  RunVariables vars;
  // The binding list, in order, while the set widens; each resource notes its place
  // (QelResource::setBindPlace), so the run needs no set or map of its own. The entries take
  // its place once built (resources[i] is the entry of set[i] and names it): the list is let go.
  std::vector<QelResource*> set;
  QelResource* moveAnchor = nullptr;
  std::vector<resource_structure> resources;
  std::vector<relationship_structure> relationships;
  std::size_t nextRelationship = 0;
  bool moveRun = false;

  bool holds(const QelResource* r) const {
    const uint32_t at = r->getBindPlace();
    if (!set.empty()) return at < set.size() && set[at] == r;
    return at < resources.size() && resources[at].resQEL == r;
  }
  void add(QelResource* r) {
    if (!r || holds(r)) return;
    r->setBindPlace(uint32_t(set.size()));
    set.push_back(r);
  }
  // The entry of a resource of the list, or null.
  resource_structure* entryFor(const QelResource* r) {
    return r && holds(r) && r->getBindPlace() < resources.size() ? &resources[r->getBindPlace()] : nullptr;
  }
};

// Writes the result of a solved problem (its act_rels and every entry's statuses).
void applySuccess(BindRun& run, binding_problem_structure* bp);
// The failure form: Sacrificed on the move origins of a move run, else on every entry.
void applyFailure(BindRun& run);

// Engine texts and numbers of the run.
const char* resourceName(QelResource* r);
unsigned number(QelResource* r, QelImmStr::Handle* var);
const char* text(QelResource* r, QelImmStr::Handle* var);
// A persistent change with notification of dependents.
void setNumber(QelResource* r, QelImmStr::Handle* var, unsigned n, const char* text);

}  // namespace qel_bind
