// The structural checks of a new relationship and of group nesting: circles through relationships
// of one type and condition, contradictions of the stop sequence, nesting depth and the priority
// rule of nested groups. They walk copies of the cross-reference lists and change nothing.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"

namespace {

const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

// A list copy as a vector (the copy is freed).
std::vector<ResBase*> take(ObjList* list) {
  std::vector<ResBase*> out;
  for (void* e : list ? *list : ObjList()) out.push_back(static_cast<ResBase*>(e));
  delete list;
  return out;
}

// The relationships an object is the source of: a group's are those of its member object.
std::vector<ResBase*> relationshipsOf(ResBase* o) {
  if (o->getKind() == RESGROUP) return take(static_cast<RG*>(o)->getRelationships());
  if (o->getKind() == RESOURCE) return take(o->getPtr(SRC_OF, false, false));
  return {};
}

bool ofType(ResBase* rel, uint32_t type, uint32_t cond, bool anyCondition) {
  RelType_t t = static_cast<ManagedRelationship*>(rel)->getRelType();
  return t.Rel == type && (anyCondition || t.Cond == cond);
}

bool targets(ResBase* rel, ResBase* target) {
  for (ResBase* t : take(rel->getPtr(MBRS, false, false))) {
    if (t == target) return true;
  }
  return false;
}

// What a walk starts from at an object: the members of the group a member object stands for plus
// the group, else the object's own members plus the object.
std::vector<ResBase*> startingSet(ResBase* o) {
  ResBase* group = o->representedGroup();
  ResBase* base = group != nullptr ? group : o;
  std::vector<ResBase*> set = take(base->getPtr(MBRS, false, false));
  set.push_back(base);
  return set;
}

// Whether the walk goes on from a target.
bool followed(ResBase* t) {
  if (t->getKind() == EQUIVALENCY) return false;
  if (ResBase* group = t->representedGroup(); group != nullptr && !group->hasPtr(MBRS, false)) return false;
  return !relationshipsOf(t).empty() || t->hasPtr(MBRS, false) || t->representedGroup() != nullptr;
}

}  // namespace

bool DROMA::circularRel(ResBase* base, uint32_t rel, uint32_t cond, ResBase* src) {
  if (src == nullptr || src->getKind() == EQUIVALENCY) return false;
  // Depth first from src; an object already expanded is not expanded again, so the walk ends
  // when the model holds a circle that does not pass through base.
  std::unordered_set<ResBase*> expanded{src};
  std::vector<ResBase*> pending{src};
  while (!pending.empty()) {
    ResBase* at = pending.back();
    pending.pop_back();
    for (ResBase* member : startingSet(at)) {
      ResKind kind = member->getKind();
      if (kind != RESGROUP && kind != RESOURCE) continue;
      for (ResBase* r : relationshipsOf(member)) {
        if (!ofType(r, rel, cond, false)) continue;
        for (ResBase* t : take(r->getPtr(MBRS, false, false))) {
          if (t == base) {
            droma_trace(TR_INFO, 1, 1501, "DROMA::circularRel() %s reached again through %s", nameOf(base),
                        nameOf(member));
            return true;
          }
          if (!followed(t) || !expanded.insert(t).second) continue;
          pending.push_back(t);
        }
      }
    }
  }
  return false;
}

bool DROMA::conflictInStopSeqRel(ResBase* base, uint32_t rel, uint32_t, ResBase* tgtBase) {
  uint32_t opposed;
  if (rel == DEPENDSON) {
    opposed = STOPSAFTER;
  } else if (rel == STOPSAFTER) {
    opposed = DEPENDSON;
  } else {
    return false;
  }
  // The condition of the relationships is not compared.
  for (ResBase* r : relationshipsOf(base)) {
    if (ofType(r, opposed, 0, true) && targets(r, tgtBase)) return true;
  }
  if (rel != STOPSAFTER) return false;
  for (ResBase* r : relationshipsOf(tgtBase)) {
    if (ofType(r, STOPSAFTER, 0, true) && targets(r, base)) return true;
  }
  return false;
}

bool DROMA::chkCirRel(ResBase* src, uint32_t rel, uint32_t con, ObjList* tgt) {
  if (src == nullptr || tgt == nullptr || tgt->empty()) return false;
  if (rel != STARTAFTER && rel != DEPENDSON && rel != DEPENDSONANY && rel != STOPSAFTER) return false;
  std::vector<ResBase*> targetsOfNew;
  for (void* t : *tgt) targetsOfNew.push_back(static_cast<ResBase*>(t));
  std::vector<ResBase*> froms{src};
  for (ResBase* m : take(src->getPtr(MBRS, false, false))) froms.push_back(m);
  for (ResBase* from : froms) {
    for (ResBase* t : targetsOfNew) {
      if (circularRel(from, rel, con, t) || conflictInStopSeqRel(from, rel, con, t)) {
        droma_trace(TR_INFO, 1, 1502, "DROMA::chkCirRel() %s type %u condition %u to %s refused", nameOf(from), rel,
                    con, nameOf(t));
        return true;
      }
    }
  }
  return false;
}

// ---- nesting ----

int DROMA::levelUp(RG* group) {
  int level = 0;
  std::unordered_set<RG*> seen;
  for (RG* g = group; g != nullptr && seen.insert(g).second; g = g->getRG()) ++level;
  return level;
}

namespace {

int depthBelow(ResBase* obj, std::unordered_set<ResBase*>& path) {
  if (!path.insert(obj).second) return 0;  // a group nested in itself is counted once
  int deepest = 0;
  for (ResBase* m : take(obj->getPtr(MBRS, false, false))) {
    if (ResBase* nested = m->representedGroup()) deepest = std::max(deepest, depthBelow(nested, path));
  }
  path.erase(obj);
  return 1 + deepest;
}

}  // namespace

int DROMA::levelDown(ResBase* obj) {
  if (obj == nullptr) return 0;
  std::unordered_set<ResBase*> path;
  return depthBelow(obj, path);
}

int DROMA::nestLevel(RG* group, ResBase* obj) {
  int up = levelUp(group);
  int down = levelDown(obj);
  droma_trace(TR_INFO, 2, 1503, "DROMA::nestLevel() group %s up %d, %s down %d", nameOf(group), up, nameOf(obj),
              down);
  return up + down;
}

bool priorityOk(uint32_t priority, RG* pRG) {
  std::unordered_set<RG*> seen;
  for (RG* g = pRG; g != nullptr && seen.insert(g).second; g = g->getRG()) {
    if (priority > g->getPriority()) return false;
  }
  return true;
}
