/*
 * Goes through the resources the structure hands over for binding and settles each group wanted
 * online in one pass. The members are sorted first into usable and not, so the outcome is known
 * before any relationship is added: either the whole group is marked Unbindable, or the plain
 * relationships are added and then the statuses set.
 */
#include "daemon/bridge/deck/tests/binder_double.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace zq::deck {

namespace {

using Resources = std::vector<QelResource*>;

struct Walk {
  std::vector<std::pair<std::string, QelResource*>> partners;
  static int collect(const char* relationship, QelResource* partner, void* self) {
    static_cast<Walk*>(self)->partners.emplace_back(relationship, partner);
    return 1;
  }
};

Walk partners(QelResource* r, QelRelationship::DIRECTION dir) {
  Walk w;
  r->forEachRelationshipPartner2(dir, &Walk::collect, &w);
  return w;
}

// A member with no node to run on is unusable; the null test must come first, as the node's
// variables are read next.
bool usable(QelResource* member) {
  QelResource* node = member->runsOn();
  return node && (node->getVarInt("status/observed") & 512) && node->getVarInt("node/excluded") == 0 &&
         member->getVarInt("resource/disallowed") == 0;
}

void bindGroup(QelStructure* s, QelResource* group) {
  Resources members, bound;
  for (auto& [rel, partner] : partners(group, QelRelationship::FORWARD).partners) {
    if (rel == "bind/HasMember" && partner->getVarInt("resource/nature") == 1) members.push_back(partner);
  }
  // A group without fixed members counts as incomplete, so it ends Unbindable.
  bool complete = !members.empty();
  for (QelResource* m : members) {
    // An unusable member that isn't mandatory is just left out of the binding.
    if (usable(m)) bound.push_back(m);
    else if (m->getVarInt("resource/mandatory") != 0) complete = false;
  }
  if (!complete) {
    group->setVar("status/binding", 8, "Unbindable");
    for (QelResource* m : members) m->setVar("status/binding", 8, "Unbindable");
    return;
  }
  // The new relationships are added under the binder's config source with events held back; both
  // are restored before the statuses are set.
  QelConfig::Source* previous = s->setUpdateConfigSource(s->getCurrentDynamicBinderRels());
  s->suppressRelationshipEvents();
  for (QelResource* m : bound) {
    group->addRelationship("HasMember", m->getId().getHandle(), m);
    for (auto& [rel, partner] : partners(m, QelRelationship::FORWARD).partners) {
      if (rel.rfind("bind/", 0) != 0 || rel == "bind/HasMember") continue;
      if (std::find(bound.begin(), bound.end(), partner) == bound.end()) continue;
      // Drops the five characters of the prefix: "bind/StartsAfter" becomes "StartsAfter".
      m->addRelationship(rel.substr(5).c_str(), partner->getId().getHandle(), partner);
    }
  }
  s->unsuppressRelationshipEvents();
  s->setUpdateConfigSource(previous);
  for (QelResource* m : bound) m->setVar("status/binding", 2, "Bound");
  group->setVar("status/binding", 2, "Bound");
}

}  // namespace

void bindWithStandIn(QelStructure* structure) {
  for (QelResource* r : structure->takeResourcesForBinding()) {
    if (r->getVarInt("resource/nature") == 8 && r->getVarInt("status/desired") == 1) bindGroup(structure, r);
  }
}

}  // namespace zq::deck
