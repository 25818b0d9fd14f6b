// The supporters of an online action: the engine resources its target starts after or depends
// on (forward "StartsAfter", "DependsOn") and the groups it is a member of (backward
// "HasMember"), read back into model objects from their "config/pointer"; their resource handles
// go with the online command.
// Runs on the thread holding the engine lock, inside the sequence.
#include <cstring>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace {

// Gathers the objects that support an action's target and appends them to the action, without
// duplicates. gatherSupporters finds the target's engine resource by name and has the engine
// report its relationships, forward and then backward, to two callbacks. Those filter by
// relationship name and collect the partner resources in the vector that the walk structure
// carries through the untyped param. Only after both walks is each collected resource turned into
// a model object through its pointer text. The bridge's my_rc ties the phases together: an error
// set inside a callback ends the later ones.
struct PartnerWalk {
  DROMA_ZOLM* bridge;
  std::vector<QelResource*>* found;
};

int collectPartner(const char* rel, const char* partner, void* param, const char* prefix, size_t length,
                   const char* which) {
  auto* walk = static_cast<PartnerWalk*>(param);
  // Only the first length characters count, so with "DependsOn" and 9 a longer name such as
  // "DependsOnAny" matches too. A relationship of another kind is no error and returns 1 just as a
  // match does; 0 is kept for a partner the engine does not know.
  if (std::strncmp(rel, prefix, length) != 0) return 1;
  QelResource* r = walk->bridge->engine()->findResource(partner);
  if (r == nullptr) {
    walk->bridge->setRc(RC_SNO);
    walk->bridge->log(which);
    return 0;
  }
  walk->found->push_back(r);
  return 1;
}

int checkForwardRelationship(const char* rel, const char* partner, void* param) {
  auto* walk = static_cast<PartnerWalk*>(param);
  walk->bridge->log("Entering droma_zolm.checkForwardRelationship");
  int rc = collectPartner(rel, partner, param, "StartsAfter", 11,
                          "CheckForwardRelationship: Unable to find supporting resource!");
  // Tried only while rc is 1: a failed "StartsAfter" partner does not match "DependsOn", so a
  // second call would return 1 and hide the failure.
  if (rc == 1) rc = collectPartner(rel, partner, param, "DependsOn", 9,
                                   "CheckForwardRelationship: Unable to find supporting resource!");
  if (rc == 1) walk->bridge->log("Leaving droma_zolm.checkForwardRelationship");
  return rc;
}

int checkBackwardRelationship(const char* rel, const char* partner, void* param) {
  auto* walk = static_cast<PartnerWalk*>(param);
  walk->bridge->log("Entering droma_zolm.checkBackwardRelationship");
  const int rc = collectPartner(rel, partner, param, "HasMember", 9,
                                "CheckBackwardRelationship: Unable to find supporting resource!");
  if (rc == 1) walk->bridge->log("Leaving droma_zolm.checkBackwardRelationship");
  return rc;
}

}  // namespace

void DROMA_ZOLM::gatherSupporters(Action* action, ResBase* res) {
  log("Entering droma_zolm.gatherSupporters()");
  if (res == nullptr) {
    setRc(RC_OH_NO);
    log("GatherSupporters: Called with null res!");
    log("Leaving droma_zolm.gatherSupporters()");
    return;
  }
  IString name;
  getName2(res, name, nullptr, false, false);
  log("Gathering supporters for", name.c_str());
  QelResource* resource = my_zolme->findResource(name);
  if (resource == nullptr) {
    setRc(RC_OH_NO);
    log("GatherSupporters: Unable to find ZOLM resource for", res);
    log("Leaving droma_zolm.gatherSupporters()");
    return;
  }
  std::vector<QelResource*> found;
  PartnerWalk walk{this, &found};
  log("GatherSupporters: Making callbacks");
  resource->forEachRelationshipPartner(QelRelationship::FORWARD, checkForwardRelationship, &walk);
  // The callbacks report failure through my_rc, which is why it is tested here and again for each
  // partner below.
  if (my_rc == RC_OK) resource->forEachRelationshipPartner(QelRelationship::BACKWARD, checkBackwardRelationship, &walk);
  log("GatherSupporters: Back from callbacks");
  for (QelResource* partner : found) {
    if (my_rc != RC_OK) break;
    const char* pointer = partner->getVarStr(zolm::var::ConfigPointer);
    if (pointer == nullptr || *pointer == '\0') {
      setRc(RC_OH_NO);
      log("Supporter has no config/pointer variable!");
      break;
    }
    log("GatherSupporters: Supporting Resources pointer is", pointer);
    ResBase* supporter = zolm::ObjectIds::resolve(pointer);
    if (supporter == nullptr) {
      setRc(RC_OH_NO);
      log("GatherSupporters: Unable to recreate resource pointer!");
      break;
    }
    log("GatherSupporters: Resolved resource", supporter);
    bool listed = false;
    // One resource can be reached twice, for instance by both a "StartsAfter" and a "DependsOn"
    // relationship; found then holds it twice and the action lists it once. Entries the action had
    // before the call are compared as well.
    for (ResBase* s : action->supporters) listed = listed || s == supporter;
    if (listed) continue;
    log("GatherSupporters: Found supporter", supporter);
    action->supporters.push_back(supporter);
  }
  log("Leaving droma_zolm.gatherSupporters()");
}
