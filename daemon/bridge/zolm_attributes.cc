// Attribute changes into the engine: one step per changed aspect of a group, resource or
// equivalency the engine knows (rename, group and resource attributes, requests, excluded
// nodes, event subscriptions), in the order of the change mask's bits.
#include <memory>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/resource_group.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace var = zolm::var;
namespace name = zolm::name;
namespace rel = zolm::rel;
namespace nature = zolm::nature;
using zolm::PartialUpdate;

namespace {

// The selection policy the engine reads in "policy/selection".
long policyOf(ResBase* res, ResKind kind) {
  // The downcast is unchecked, so kind must be what whatIs gives for res. Only an equivalency
  // carries a policy of its own; for the other kinds it is derived: 1 for a floating resource, 0
  // for the rest.
  if (kind == EQUIVALENCY) return static_cast<Equivalency*>(res)->getPolicy();
  return kind == FLOATING_RESOURCE ? 1 : 0;
}

}  // namespace

// Runs the steps whose bits are set, in table order, until one raises my_rc; those after it are
// skipped. With what = 0x011 the object is renamed first and its attributes are then updated under
// the new name. The requests list is used by the 0x040 step alone.
ZOLM_RC DROMA_ZOLM::modifyAttr(ResBase* res, long what, std::list<request*>* requests) {
  if (!startOperation("ModifyAttr")) return my_rc;
  log("MODIFY ATTR what", what);
  struct Step {
    long bit;
    std::function<void()> run;
  };
  const Step steps[] = {
      {0x001,
       [&] {
         // A rename that gives up, for example because there is no old name, does not stop the two
         // calls below: the trees are declared again either way.
         modifyAttrName(res);
         // The renamed object reappears under its new name; objects of the old one go.
         requireFullSync();
         // Has to happen within this step: modifyAttrName only deletes the old resource, and later
         // steps select by nameOf, a name the engine gets when the tree is declared again.
         Sync_Config();
       }},
      {0x002, [&] { modifyAttrManual(res); }},
      {0x004, [&] { modifyAttrRG(res); }},
      {0x008, [&] { modifyAttrMgd(res); }},
      {0x010, [&] { modifyAttrAttr(res); }},
      {0x020, [&] { modifyAttrPolicy(res); }},
      {0x040, [&] { modifyAttrRequests(res, requests); }},
      {0x080, [&] { modifyAttrRGExcludeList(res); }},
      {0x100, [&] { modifyAttrExcludeList(res); }},
      {0x200, [] {}},
      {0x400, [&] { modifyAttrSubscriptionList(res, true); }},
  };
  bool recognised = false;
  for (const Step& step : steps) {
    if ((what & step.bit) == 0 || my_rc != RC_OK) continue;
    // Set before the step runs, so a step that fails is not reported as a bad specification as
    // well. The empty 0x200 step counts too: that bit alone is accepted and changes nothing.
    recognised = true;
    step.run();
  }
  // Reached with what = 0 or with unlisted bits only, such as 0x800. An unlisted bit next to a
  // listed one is ignored without a message.
  if (!recognised) {
    setRc(RC_NOGO);
    log("ModifyAttr: Call to modifyAttr with bad specification.", what);
  }
  return my_rc;
}

// Deletes the engine resource of the old name and creates none for the new one. A missing old name
// is only logged and leaves the result as it was; an unknown old name or a new name already taken
// raises RC_NOGO before anything is deleted.
void DROMA_ZOLM::modifyAttrName(ResBase* res) {
  const char* old = res->getOldName(true);
  if (old == nullptr || *old == '\0') {
    log("ModifyAttrName: Resource does not have an old name!", res);
    return;
  }
  IString oldName;
  getName2(res, oldName, nullptr, true, false);
  const std::string newName = nameOf(res);
  if (my_zolme->findResource(oldName) == nullptr) {
    setRc(RC_NOGO);
    log("ModifyAttrName: Unable to find old ZOLM resource for", res);
    return;
  }
  if (my_zolme->findResource(newName.c_str()) != nullptr) {
    setRc(RC_NOGO);
    log("ModifyAttrName: ZOLM Resource with new name already exists for", res);
    return;
  }
  log("ModifyAttrName, oldName ", oldName.c_str());
  log("ModifyAttrName, newName ", newName.c_str());
  // Not judged: the re-synchronisation that follows deletes what is left of the old name.
  (void)my_zolme->Qel_Ins_Clear_Resource_Selection();
  // The engine's array type wants writable pointers, hence the cast. The array borrows oldName's
  // buffer, so oldName must outlive the calls below.
  char* names[] = {const_cast<char*>(oldName.c_str())};
  const Qel_String_Array_Structure array{1, names};
  // Deletion works on the selection, so it is tried only once the old name has been added to it.
  if (my_zolme->Qel_Ins_Add_By_Name(&array) == 0) (void)my_zolme->Qel_Ins_Delete_Resource();
}

void DROMA_ZOLM::modifyAttrRG(ResBase* res) {
  if (whatIs(res) != RESGROUP) {
    setRc(RC_NOGO);
    log("ModifyAttrRG: called for non RG resource", res);
    return;
  }
  QelResource* resource = findEngineResource(res);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ModifyAttrRG: Unable to find ZOLM resource for", res);
    return;
  }
  log("ModifyAttrRG: Processing", res);
  RGAttr_t attributes = static_cast<RG*>(res)->getAttr();
  const std::string name = nameOf(res);
  // The result is held back until the group has been selected. If selecting fails, the method
  // returns with that failure and attrRc is not logged; otherwise any failure is raised as
  // RC_OH_NO and its own value appears in the log only.
  const ZOLM_RC attrRc = updateRGAttr(resource, attributes, name.c_str());
  if (!selectOnly(name, "ModifyAttrRG, Processing", name.c_str(), RC_OH_NO)) return;
  if (attrRc != RC_OK) {
    setRc(RC_OH_NO);
    log("UpdateRGAttr failed", static_cast<long>(attrRc));
  }
}

void DROMA_ZOLM::modifyAttrAttr(ResBase* res) {
  QelResource* resource = findEngineResource(res);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ModifyAttrAttr, processing", res);
    log("Unable to find ZOLM resource for DROMA resource");
    return;
  }
  ResAttr_t attributes = res->getAttr();
  log("ModifyAttrAttr: Processing", res);
  const ResKind kind = whatIs(res);
  updateResAttr(kind, resource, attributes, policyOf(res, kind));
}

void DROMA_ZOLM::modifyAttrPolicy(ResBase* res) {
  // A policy change on an equivalency is valid but has no effect here, so the result stays
  // unraised; any other kind is a caller's mistake.
  if (whatIs(res) == EQUIVALENCY) return;  // nothing of the policy reaches the engine
  setRc(RC_NOGO);
  log("ModifyAttr: called for POLICY on non Equivalency resource", res);
}

// Takes ownership of objects, empties it and deletes it; null counts as an empty list. The
// variable gets the number of names as its value and the names joined by blanks as its text: two
// nodes n1 and n2 give 2 and "n1 n2", an empty list gives 0 and a null text.
void DROMA_ZOLM::setExcludeList(QelResource* resource, ObjList* objects, const char* trace) {
  std::string text;
  uint32_t count = 0;
  while (objects != nullptr && !objects->empty()) {
    auto* object = static_cast<ResBase*>(objects->front());
    objects->pop_front();
    if (count++ > 0) text += ' ';
    text += nameOf(object);
  }
  delete objects;
  resource->setVar(var::ExcludeList, count, count > 0 ? text.c_str() : nullptr);
  log(trace, text.c_str());
}

void DROMA_ZOLM::modifyAttrRGExcludeList(ResBase* res) {
  if (whatIs(res) != RESGROUP) {
    setRc(RC_NOGO);
    log("ModifyAttrRGExcludeList: called for non RG resource", res);
    return;
  }
  QelResource* resource = findEngineResource(res);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ModifyAttrRGExcludeList: Unable to find ZOLM resource for", res);
    return;
  }
  // Held by a smart pointer because the selection below can fail and return; release() then passes
  // the list to setExcludeList, which deletes it.
  std::unique_ptr<ObjList> excluded(static_cast<RG*>(res)->getExcludedNodes());
  const std::string name = nameOf(res);
  if (!selectOnly(name, "ModifyAttrRGExcludeList, Processing", name.c_str())) return;
  setExcludeList(resource, excluded.release(), "ModifyAttrRGExcludeList: Set the exclude list to");
}

// With updateConfig the method opens its own partial update, drops the old subscriptions,
// evaluates and completes. Without it, it only adds relationships and sets the initial event
// variable, leaving the update and the evaluation to the caller.
void DROMA_ZOLM::modifyAttrSubscriptionList(ResBase* res, bool updateConfig) {
  QelResource* resource = findEngineResource(res);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ModifySubscription: Unable to find ZOLM resource for", res);
    return;
  }
  const std::string name = nameOf(res);
  if (updateConfig && !stepOk(my_zolme->Qel_Ins_Update_Configuration(name::SourceResources, PartialUpdate),
                              "ModifySubscription", res, "ModifySubscription: Update_Configuration failed", RC_NOGO)) {
    return;
  }
  // The relationship calls name a relationship and a target but no source: the source is whatever
  // is selected, so the agent has to be selected before them.
  auto selectAgent = [&] {
    return selectOnly(name::Agent, "ModifySubscription: Unable to locate Droma agent", name::Agent);
  };
  if (!selectAgent()) return;
  if (updateConfig) {
    // The code below only adds, so a subscription that has since been dropped would stay linked if
    // the old ones were not removed first.
    if (!stepOk(my_zolme->Qel_Ins_Remove_Relationship(rel::SubscribeEvent, name.c_str(), 1), "ModifySubscription", res,
                "ModifySubscription: Unable to remove pending subscriptions for ")) {
      return;
    }
    eventlog("ModifySubscription: Remove pending subscriptions for ", res);
  }
  std::unique_ptr<SubscriptionList> subscriptions(res->getSubscriptions());
  // Those that want an initial event first: it is delivered before the others are linked.
  auto link = [&](bool initial) {
    bool any = false;
    for (const auto& s : subscriptions ? *subscriptions : SubscriptionList()) {
      // Bit 0 of EventFilter asks for the initial event: a filter of 3 is linked in the first
      // pass, one of 2 in the second.
      if (((s->EventFilter & 1) != 0) != initial) continue;
      any = true;
      // Consumer "mon" with EventFamily 5 gives the prefix followed by "mon/5".
      const std::string relationship =
          std::string(rel::SubscribeEventPrefix) + s->Consumer + "/" + std::to_string(s->EventFamily);
      log("ModifySubscription: Establish subscription ", relationship.c_str());
      // The outcome is not tested here: after a failure the loop goes on to the remaining
      // subscriptions, and link still returns true.
      stepOk(my_zolme->Qel_Ins_Add_Relationship(relationship.c_str(), name.c_str()), "ModifySubscription", res,
             "ModifySubscription: Unable to establish subscription ", RC_NOGO);
    }
    return any;
  };
  if (subscriptions != nullptr) {
    // True when at least one subscription wants the initial event; otherwise neither the variable
    // nor the evaluation is needed.
    if (link(true)) {
      resource->setVar(var::InitialEvent, 1, "Deliver Initial Event");
      if (updateConfig) engineOk(my_zolme->Qel_Ins_Evaluate(), "Deliver Event Processing: Evaluate failed", res);
    }
    // The evaluation may have changed the selection.
    if (selectAgent()) link(false);
  }
  if (updateConfig) {
    stepOk(my_zolme->Qel_Ins_Complete_Configuration(), "ModifySubscription", res,
           "ModifySubscription: Complete_Configuration failed");
  }
}
