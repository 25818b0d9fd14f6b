// Applying the binder's result to the engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/qel_logic.h"
#include "engine/agent/qel_group.h"
#include "engine/binder/qel_bind_run.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_run_state.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace qel_bind {

namespace {

// Writes the binder's result into the engine's resources. applySuccess goes through act_rels and,
// for each entry with both ends, adds a relationship, sets flags for the new binder, or does both;
// only then does writeStatuses store status and usage for the run's resources. applyFailure writes
// statuses alone. The relationship names come from actualizedRelId, which keeps its result in one
// shared buffer.
constexpr const char* kResetMember = "PREF=1 PREFADJ=0";
constexpr const char* kChosenMember = "PREF=3200 PREFADJ=500";
constexpr const char* kGroupPolicy = "AVTGT=1 SATTGT=1";

QelImmStr::Handle* idOf(QelResource* r) { return r->getId().getHandle(); }

// The text of the chosen constituent of a floating selector for a group: the constituent's
// last name part, then the group's and the selector's desired-status request texts.
std::string chosenText(BindRun& run, const resource_structure* s, const resource_structure* d,
                       const resource_structure* selector) {
  // A constituent "set/disk/n1" with the group text "Online" and no selector text gives
  // "n1$Online$". Both separators stay when a part is missing, so the positions remain fixed; a
  // name without a slash leaves the first part empty.
  const char* slash = s->name ? std::strrchr(s->name, '/') : nullptr;
  std::string t = slash ? slash + 1 : "";
  t += "$";
  if (const char* x = text(d->resQEL, run.vars.desiredStatusRequest)) t += x;
  t += "$";
  if (const char* x = text(selector->resQEL, run.vars.desiredStatusRequest)) t += x;
  return t;
}

// The member policies of the selector's move group steer the group to the chosen constituent.
void steerMoveGroup(resource_structure* selector, resource_structure* s) {
  bindTrace("-- Actualize move group: ", selector->name, " -> HasMember -> ", s->name);
  QelResourceGroup* g = selector->resQEL ? selector->resQEL->castToResourceGroup() : nullptr;
  if (!g) return;
  // All members are reset before the choice is written. The chosen constituent may be one of them,
  // and a later reset would overwrite its policy.
  for (relationship_structure* r = selector->rels_out; r; r = r->next_out) {
    resource_structure* m = r->supporting;
    if (r->reltype != REL_HASMEMBER || !m || !m->name || m == selector || !m->resQEL) continue;
    bindTrace("-- Reset move group member: ", m->name);
    g->setGroupMemberPolicy(idOf(m->resQEL), kResetMember);
  }
  bindTrace("-- choose move group member: ", s->name);
  if (s->resQEL) g->setGroupMemberPolicy(idOf(s->resQEL), kChosenMember);
  bindTrace("-- set group policy: ", kGroupPolicy);
  g->setGroupPolicy(kGroupPolicy);
}

void actualizeRelationship(BindRun& run, relationship_structure* rel) {
  resource_structure* d = rel->dependent;
  resource_structure* s = rel->supporting;
  // The mark decides what is added at the end: 0 adds no relationship, 1 adds one under its plain
  // name, 2 uses the "Chosen" name if the type is REL_DEPENDSON. The new binder starts from 0
  // because it sets flags instead.
  int mark = 1;
  if (run.newBinder) {
    mark = 0;
    setNumber(d->resQEL, run.vars.chosen, 1, nullptr);
    setNumber(s->resQEL, run.vars.chosen, 1, nullptr);
    setNumber(s->resQEL, run.vars.viable, 1, nullptr);
    bindTrace("-- Actualize Flag for : ", d->name, " -> ", actualizedRelId(rel->reltype, rel->relcond, false), " -> ",
              s->name);
  }
  // The selector is the dependent end of a REL_SELECT relationship that arrives at the supporting
  // resource; without one the mark stays as it is.
  relationship_structure* select = findBackwardRel(s->rels_in, REL_SELECT);
  resource_structure* selector = select ? select->dependent : nullptr;
  if (!selector) {
    bindTrace("EMPTY RELATIONSHIP");
  } else if (selector->nature & (NATURE_EQUIVALENCY | NATURE_CONCURRENT)) {
    // This overrides the 0 of the new binder, so under an equivalency or concurrent selector the
    // relationship is added as well as the flags.
    mark = 2;
  } else if ((selector->nature & NATURE_FLOATING) && (d->nature & NATURE_GROUP)) {
    setNumber(selector->resQEL, run.vars.chosen, 0, chosenText(run, s, d, selector).c_str());
    if (run.newBinder) steerMoveGroup(selector, s);
  }
  if (mark == 0) return;
  const char* name = actualizedRelId(rel->reltype, rel->relcond, mark == 2 && rel->reltype == REL_DEPENDSON);
  if (!name || !d->resQEL || !s->resQEL) return;
  const std::string created = name;  // the buffer is the next call's
  d->resQEL->addRelationship(created.c_str(), idOf(s->resQEL), s->resQEL);
  bindTrace("-- Actualize rel: ", d->name, " -> ", created, " -> ", s->name);
}

// A move origin bound as a member of a group that is still to be bound moves: it is sacrificed.
void correctMove(resource_structure& e) {
  // The first matching relationship in chain order decides: a fixed member found before any
  // REL_BIND_HASMEMBER leaves the status alone. The nature is compared as a whole, so a member
  // with further nature bits does not count as fixed.
  if (!e.move_origin) return;
  for (relationship_structure* r = e.rels_out; r; r = r->next_out) {
    if (r->reltype == REL_HASMEMBER && r->supporting && r->supporting->nature == NATURE_FIXED) return;
    if (r->reltype == REL_BIND_HASMEMBER && r->supporting) {
      if (e.binding_status == BIND_BOUND) e.binding_status = BIND_SACRIFICED;
      return;
    }
  }
}

void setBindingStatus(BindRun& run, QelResource* r, unsigned status) {
  using BS = QelLogic::BindingStatus;
  setNumber(r, run.vars.binding, status, BS::cv_szText[BS::bit2num(BS::Bit::Value(status))]);
}

void writeStatuses(BindRun& run) {
  const bool newBinder = run.structure->newBinderImplementation();  // read again
  for (resource_structure& e : run.resources) {
    correctMove(e);
    // The order matters: correctMove may just have changed the new status, and the old one can be
    // read from the resource only until setBindingStatus overwrites it.
    if ((e.binding_status & 0x59) && (number(e.resQEL, run.vars.binding) & 0x22)) e.resQEL->unbindRels();
    setBindingStatus(run, e.resQEL, e.binding_status);
    // The sum is taken in 64 bits so that two large counts cannot overflow, and a negative one is
    // stored as 0: a count of 2 with a test value of -3 gives 0.
    const int64_t usage = int64_t(e.usage_count) + e.usage_test;
    setNumber(e.resQEL, run.vars.usageCount, unsigned(satAdd(0, usage < 0 ? 0 : usage)), nullptr);
    if (newBinder) setNumber(e.resQEL, run.vars.bindPhase, 1, nullptr);
  }
}

}  // namespace

void applySuccess(BindRun& run, binding_problem_structure* bp) {
  QelStructure* s = run.structure;
  QelConfig::Source* previous = s->setUpdateConfigSource(s->getCurrentDynamicBinderRels());
  // Remembered so that events a caller had already suppressed stay suppressed afterwards.
  const bool wasSuppressed = s->relationshipEventsSuppressed();
  s->suppressRelationshipEvents();
  for (relationship_structure* rel = bp->act_rels; rel; rel = rel->next_act) {
    if (rel->dependent && rel->supporting) actualizeRelationship(run, rel);
  }
  if (!wasSuppressed) s->unsuppressRelationshipEvents();
  s->setUpdateConfigSource(previous);
  writeStatuses(run);
}

void applyFailure(BindRun& run) {
  for (resource_structure& e : run.resources) {
    // In a move run only the move origins are marked; otherwise every resource of the run is.
    if (!run.moveRun || e.move_origin) setBindingStatus(run, e.resQEL, BIND_SACRIFICED);
  }
}

}  // namespace qel_bind

const char* actualizedRelId(long reltype, long relcond, bool _noPlainMember) {
  // Each successful call overwrites this buffer, so a caller has to copy the name before asking
  // for another, and two threads must not call at once.
  static char buffer[64];
  const char* name = nullptr;
  switch (reltype) {
    case REL_DEPENDSON: name = _noPlainMember ? "DependsOn/Chosen" : "DependsOn"; break;
    case REL_STARTSAFTER: name = "StartsAfter"; break;
    case REL_HASMEMBER: name = "HasMember"; break;
    case REL_COLLOCATED: name = "Collocated"; break;
    case REL_AFFINITY: name = "Affinity"; break;
    case REL_ANTICOLLOCATED: name = "AntiCollocated"; break;
    case REL_ANTIAFFINITY: name = "AntiAffinity"; break;
    case REL_ISSTARTABLE: name = "IsStartable"; break;
    case REL_STOPSAFTER: name = "StopsAfter"; break;
    case REL_FORCEDOWN: name = "ForceDown"; break;
    default: return nullptr;
  }
  static const char* const kConditions[] = {"IfOnline", "IfNotOnline", "IfOffline", "IfNotOffline", "IfPossible"};
  if (relcond == 0) {
    std::snprintf(buffer, sizeof buffer, "%s", name);
  } else if (relcond >= 1 && relcond <= 5) {
    // Conditions count from 1 while the table starts at 0, so its order has to follow the numbers.
    // REL_DEPENDSON with condition 2 and the flag set gives "DependsOn/Chosen/IfNotOnline".
    std::snprintf(buffer, sizeof buffer, "%s/%s", name, kConditions[relcond - 1]);
  } else {
    return nullptr;
  }
  return buffer;
}
