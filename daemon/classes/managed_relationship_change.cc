// A change of a managed relationship's attributes, and the removal of a relationship a change
// leaves without targets.
#include <algorithm>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/managed_relationship.h"
#include "daemon/classes/managed_relationship_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kChange = "ManagedRelationshipRcp::setAttributeValues";
constexpr const char* kRemove = "ManagedRelationshipRcp::removeWithoutTargets";

// What the accepted attributes ask for.
struct Marks {
  bool structure = false;  // Source, Target, Relationship, Conditional: the trees are locked
  bool kind = false;
  bool condition = false;
  bool name = false;
};

// Flags only go from false to true, so the marks add up over successive attributes in whatever
// order they come. Ids 2 to 5 set structure: Relationship (4) sets structure and kind, while Name
// (6) sets name alone, so a pure rename locks no trees.
void mark(Marks& m, int id) {
  m.structure = m.structure || (id >= REL_SOURCE && id <= REL_CONDITIONAL);
  m.kind = m.kind || id == REL_RELATIONSHIP;
  m.condition = m.condition || id == REL_CONDITIONAL;
  m.name = m.name || id == REL_NAME;
}

// A null list gives an empty vector. Sorting by address lets == compare two lists by content,
// whatever order the targets were given in.
std::vector<void*> sortedCopy(ObjList* list) {
  std::vector<void*> out(list != nullptr ? list->begin() : ObjList::iterator(),
                         list != nullptr ? list->end() : ObjList::iterator());
  std::sort(out.begin(), out.end());
  return out;
}

bool opposite(uint32_t a, uint32_t b) {
  auto pair = [&](uint32_t x, uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
  return pair(COLLOCATE, ANTICOLLOCATE) || pair(DEPENDSON, DEPENDSONANY);
}

// The relationship being changed is one of its source's relationships too: its own targets given
// again duplicate it (2621-157), or contradict it with the opposite kind (2621-156).
cu_error_t* againstItself(ManagedRelationship& rel, ObjList& supporters, uint32_t kind, uint32_t condition) {
  RelType_t now = rel.getRelType();
  std::vector<void*> mine = sortedCopy(&supporters);
  ObjList* targets = rel.getPtr(MBRS, false, false);
  std::vector<void*> current = sortedCopy(targets);
  delete targets;
  // Only the same targets under the same condition can clash. Example: a DEPENDSON relationship
  // with targets A and B that is sent Target {B, A} and nothing else gets 157; with Relationship
  // DEPENDSONANY sent as well it gets 156.
  if (mine.empty() || mine != current || now.Cond != condition) return nullptr;
  if (now.Rel == kind) return pkgError(157, tavelunMsgIdOf(157), kChange, __LINE__, __FILE__, nullptr);
  if (opposite(now.Rel, kind)) return pkgError(156, tavelunMsgIdOf(156), kChange, __LINE__, __FILE__, nullptr);
  return nullptr;
}

// A new kind or condition over the current targets: whether it closes a circle of relationships
// of that kind and condition (from the source and from each of its members to each target).
bool closesCircle(ModelStore& droma, Resource* source, uint32_t kind, uint32_t condition, ObjList* targets) {
  if (source == nullptr || targets == nullptr || targets->empty()) return false;
  if (kind != STARTAFTER && kind != DEPENDSON && kind != DEPENDSONANY && kind != STOPSAFTER) return false;
  // The source stands first and its members follow, each tested against each target until one
  // closes a circle. A source with 2 members and a relationship with 2 targets means at most 3 x 2
  // = 6 calls of circularRel.
  std::vector<ResBase*> froms{source};
  ObjList* members = source->getPtr(MBRS, false, false);
  for (void* m : members ? *members : ObjList()) froms.push_back(static_cast<ResBase*>(m));
  delete members;
  for (ResBase* from : froms) {
    for (void* t : *targets) {
      if (droma.circularRel(from, kind, condition, static_cast<ResBase*>(t))) return true;
    }
  }
  return false;
}

// Tests a numeric range, so it depends on the order of the kinds: a kind inserted between
// STARTABLE and FORCEDOWN would also reset the condition.
bool resetsCondition(uint32_t kind) { return kind >= STARTABLE && kind <= FORCEDOWN; }

}  // namespace

void ManagedRelationshipRcp::setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response,
                                                const rm_attribute_value* values, unsigned count) {
  if (!admitCommand(getDROMA(), CommandResponse(response, 0), ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED)) {
    return;
  }
  ManagedRelationship* rel = getpRel();
  if (rel == nullptr) {
    // No model object (not built on this node yet): nothing to change.
    cu_error_t* unknown = pkgCommonError(0x10008, kChange, __LINE__, __FILE__, nullptr);
    for (unsigned k = 0; values != nullptr && k < count; ++k) response->AttributeIdResponse(values[k].rm_attribute_id, unknown);
    cu_rel_error_1(unknown);
    return response->ResponseComplete();
  }
  RelType_t now = rel->getRelType();
  RelValues w;
  // The present kind and condition are the starting point, so a request that sends only one of
  // them is checked as the pair that would result. Source, targets and name stay null when not
  // sent, and null targets are read below as unchanged.
  w.kind = now.Rel;
  w.condition = now.Cond;
  ChangeScan scan;
  scan.run(response, managedRelationshipClassDef, getResourceVariety(), itsNotificationFlags.load(), values, count,
           kChange, [](const rm_attribute_value& v) -> cu_error_t* {
             return v.rm_attribute_id == REL_TARGET ? checkHandleArray(v.rm_value.ptr_array, "Target", kChange)
                                                    : nullptr;
           });
  Marks marks;
  for (const rm_attribute_value& v : scan.written) {
    w.take(v);
    mark(marks, v.rm_attribute_id);
  }
  std::vector<int>& accepted = scan.accepted;
  std::vector<rm_attribute_value>& written = scan.written;
  std::vector<rm_attribute_value>& notified = scan.notified;
  // One refused attribute stops the whole change before the update begins, so no part of it is
  // written.
  if (scan.refused) return response->ResponseComplete();
  ObjList* supporters = new ObjList();
  Resource* oldSource = rel->getSource();
  Resource* source = oldSource;
  UpdateEnvelope envelope(*getDROMA(), kChange, rel);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        if (cu_error_t* bad = checkRelationshipValues(getDROMA(), w.source, w.kind, w.condition, kChange)) return bad;
        // Fills supporters and may replace source, so the checks against them and the tree locks
        // must come after it.
        if (cu_error_t* refusal = getDROMA()->verifyRelObj(w.source, w.targets, w.kind, w.condition, w.name, supporters,
                                                        source, rel, true, false)) {
          return refusal;
        }
        // With another source the same targets form a different relationship, so this comparison
        // applies only while the source is unchanged.
        if (w.targets != nullptr && source == oldSource) {
          if (cu_error_t* repeated = againstItself(*rel, *supporters, w.kind, w.condition)) return repeated;
        }
        // The request names no targets, so the relationship's current ones are searched under the
        // new kind or condition.
        if (w.targets == nullptr && (marks.kind || marks.condition)) {
          ObjList* current = rel->getPtr(MBRS, false, false);
          bool circle = closesCircle(*getDROMA(), source, w.kind, w.condition, current);
          delete current;
          if (circle) return pkgError(160, tavelunMsgIdOf(160), kChange, __LINE__, __FILE__, nullptr);
        }
        // The trees of the old and the new source are gathered first and locked in one call,
        // because a move affects both.
        if (!accepted.empty() && marks.structure) {
          if (oldSource != nullptr) oldSource->getTrees(envelope.trees(), nullptr);
          if (source != nullptr && source != oldSource) source->getTrees(envelope.trees(), nullptr);
          if (cu_error_t* locked = envelope.lockTrees()) return locked;
        }
        // A new kind in the reset range drops a condition the request did not mention. The written
        // attributes and w.condition are updated together, so the row and the model object get the
        // same value. Example: Relationship alone changed to FORCEDOWN on a conditional
        // relationship also writes Conditional as NOCONDITION.
        if (marks.kind && !marks.condition && resetsCondition(w.kind) && now.Cond != NOCONDITION) {
          written.push_back({REL_CONDITIONAL, ZQ_UINT32, {.val_uint32 = NOCONDITION}});
          w.condition = NOCONDITION;
        }
        if (!written.empty()) {
          if (context().gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(kChange, __LINE__, __FILE__, "RMVerUpd", 0);
          context().gpRMVerUpd->chgResource(MANAGEDRELATIONSHIP_CLASS_INDEX, getResourceHandle(), written.data(),
                                  static_cast<unsigned>(written.size()), nullptr);
        }
        return nullptr;
      },
      [&] {
        // Ownership of the list moves here when Target was sent; clearing supporters keeps
        // releaseResolved below from releasing targets now in use.
        ObjList* taken = w.targets != nullptr ? supporters : nullptr;
        if (taken != nullptr) supporters = nullptr;  // the relationship takes its new targets
        rel->changeRelObj(w.source, w.targets, w.kind, w.condition, w.name, taken,
                          source != oldSource ? source : nullptr);
        if (!marks.name) return;
        rel->setModified(1);
        rel->queueEngineWork(MODIFY_ATTRIBUTES);
      });
  releaseResolved(getDROMA(), supporters);
  if (error != nullptr) {
    for (int id : accepted) response->AttributeIdResponse(id, error);
    cu_rel_error_1(error);
    return response->ResponseComplete();
  }
  // Counted after the commit, on the changed model object. The removal completes the response
  // itself, so this path must not complete it too.
  if (rel->getSupporterCnt() == 0) return removeWithoutTargets(response, rel);
  response->ResponseComplete();
  if (!notified.empty()) notifyPersistentResourceAttrsModified(notified.data(), static_cast<unsigned>(notified.size()));
  if (!accepted.empty()) configChangedPulse();
}

void ManagedRelationshipRcp::removeWithoutTargets(qopl_rmf2v::RMAttributeIdResponse* response,
                                                  ManagedRelationship* rel) {
  droma_trace(TR_INFO, 1, 3451, "%s %s", kRemove, rel->getName(true) ? rel->getName(true) : "");
  bool gone = false;
  UpdateEnvelope envelope(*getDROMA(), kRemove, rel);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        // The source's trees are locked before the row is deleted; an error from either step is
        // returned from the update.
        rel->getTrees(envelope.trees(), nullptr);
        if (cu_error_t* locked = envelope.lockTrees()) return locked;
        return rel->delfromReg(true, false);
      },
      [&] {
        // Belongs to the step after the commit, and gone carries the result out of the lambda, so
        // a failed removal keeps both the model object and the control point.
        rel->objUnDef(false);
        gone = true;
      });
  if (error != nullptr) {
    // The change itself is committed; the relationship stays without targets.
    droma_trace(TR_ERRORS, 1, 3452, "%s: the relationship stays: %s", kRemove, error->message.c_str());
    response->AttributeIdResponse(REL_TARGET, error);
    cu_rel_error_1(error);
  }
  response->ResponseComplete();
  // The response is completed first and nothing follows, since no member of this object may be
  // used once its control point is deleted.
  if (gone) deleteRcp();  // this control point goes with its relationship
}
