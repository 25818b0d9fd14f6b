// What-if simulation: the engine's image is saved to the snapshot, simulated events are fed to
// the real engine step by step, every order it gives is recorded (and answered with the state it
// asks for) instead of executed, and at the end the engine is rebuilt from the snapshot.
// Runs on a request thread that holds the engine lock for the whole simulation; the engine
// thread waits for the lock meanwhile. A simulation that keeps producing orders ends after a
// bounded number of passes beyond its last input step.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/model_store.h"
#include "daemon/core/messages.h"
#include "daemon/core/request.h"
#include "engine/base/ifile.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

// The stand-in a step hands to the request translation and the state reports: it carries the
// engine name as its own name and the real object's kind.
class SimulatedObject : public ResBase {
 public:
  // A fresh object is used so that the real one is not touched by simulated states; the kind must
  // match, since a move is refused for anything but a group.
  SimulatedObject(const char* engineName, ResKind kind) {
    setName(engineName);
    setKind(kind);
    setOpStateIsInitial(false, true);
  }
};

// Collects what the storage reports during a load; a later report replaces the code and text of an
// earlier one.
struct SnapshotLoad : QelPersistent::LoadContext {
  void setRetCode(unsigned code, QelDataVector::RetCodeReason, const char* text) override {
    failed = true;
    last = code;
    message = text != nullptr ? text : "";
  }
  bool failed = false;
  unsigned last = 0;
  std::string message;
};

// Asked anew each time and not kept, because the end of a simulation replaces the engine and its
// storage. Null when there is no current structure.
QelPersistent::Storage* storage() {
  return QelAdmStructure::current != nullptr ? QelAdmStructure::current->getPersistentStorage() : nullptr;
}

// Writes the engine's complete image; false when it cannot be written and read back.
bool saveSnapshot() {
  QelPersistent::Storage* s = storage();
  if (s == nullptr) return false;
  // Pending changes are completed first, so that the image holds the engine's state as it is now.
  s->completeUpdate(s->update());
  const std::string path = QelPersistent::snapshotFilePath();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  IFile* out = QelPersistent::openImageFile(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = s->recordSnapshot(out, 0) == 1;
  // The close is checked as well, since buffered data may fail to reach the disk only then. Both
  // results are taken before either is judged, so the file is closed and deleted on every path.
  const bool closed = IFile::fclose(out) == 0;
  delete out;
  if (!written || !closed) return false;
  IFile* in = IFile::fopen(path.c_str(), "rb", nullptr);
  if (in == nullptr) return false;
  char first[4];
  // Reading four bytes back shows that the file opens and is not empty; it does not check the
  // content.
  const bool readable = IFile::fread(first, 1, sizeof(first), in) == sizeof(first);
  IFile::fclose(in);
  delete in;
  return readable;
}

// Loads the snapshot into the current (new) engine.
bool loadSnapshot(std::string& why) {
  // Must run after the new engine is created, as it loads into whatever storage is current.
  QelPersistent::Storage* s = storage();
  if (s == nullptr) {
    why = "no engine storage";
    return false;
  }
  IFile* in = IFile::fopen(QelPersistent::snapshotFilePath().c_str(), "rb", nullptr);
  if (in == nullptr) {
    why = "the snapshot cannot be opened";
    return false;
  }
  SnapshotLoad context;
  IString set, level, version, location;
  int flag = 0;
  // load() runs only if initLoad() gave 1. Either failure ends in cancelLoad(), and only a full
  // load is restored.
  bool ok = s->initLoad(&context, set, level, version, location, in, &flag) == 1 && s->load(&context) == 1;
  if (ok) {
    s->restore(1);
  } else {
    s->cancelLoad();
    // Stays empty if the storage failed without reporting a reason.
    why = context.message;
  }
  IFile::fclose(in);
  delete in;
  return ok;
}

}  // namespace

// Runs the whole simulation before it returns. On success the caller's list holds the generated
// orders in place of its input; on the early refusals it is left as it was. With a null list the
// orders are only counted in the log.
ZOLM_RC DROMA_ZOLM::startSimulation(std::list<SimulationEntry>* selist) {
  if (my_store == nullptr || my_zolme == nullptr) {
    log("StartSimulation", my_store == nullptr ? "DROMA pointer not set" : "MY_ZOLME pointer not set");
    return RC_OH_NO;
  }
  // Held until the engine has been rebuilt; both the refusal below and the normal end must release
  // it.
  const int lrc = my_zolme_lock->ObtainLock(1);
  if (lrc != 0) {
    log("StartSimulation: Unable to obtain ZOLME lock - rc", static_cast<long>(lrc));
    return RC_NOGO;
  }
  Sync_Config();
  my_rc = RC_OK;
  log("Simulation starting: save snapshot");
  // Without a snapshot the engine could not be given back: the simulation does not start.
  if (!saveSnapshot()) {
    log("StartSimulation: the snapshot cannot be written; simulation refused");
    releaseLock("StartSimulation");
    return RC_NOGO;
  }
  simulationMode = 1;
  simulationStep = 0;
  simulationMaxStep = 0;
  simulationQuietPasses = 0;
  while (!simulationInput->empty()) simulationInput->pop();
  simulationOutput.clear();
  if (selist != nullptr) {
    for (auto it = selist->begin(); it != selist->end();) {
      // A name has the form class:resource, split at the first colon, so "NRV.PeerNode:n1" looks
      // up the node n1. Entries without a colon, or whose object is not found, are not simulated.
      const char* colon = it->name != nullptr ? std::strchr(it->name, ':') : nullptr;
      if (colon == nullptr) {
        ++it;
        continue;
      }
      // The cast gives both ends of the range the same pointer type, which this string constructor
      // needs.
      const std::string className(static_cast<const char*>(it->name), colon);
      const std::string resName(colon + 1);
      const char* nodeName = it->nodeName != nullptr ? it->nodeName : "";
      log("StartSimulation: Resource ", it->name);
      log("StartSimulation: look up res", resName.c_str());
      log("StartSimulation: look up on node", nodeName);
      ResBase* object;
      if (className == "NRV.PeerNode") {
        object = my_store->findRsrcByName(LISTNODE, resName.c_str(), nullptr);
      } else if (className == "NRV.ResourceGroup") {
        object = my_store->findRsrcByName(LISTRG, resName.c_str(), nullptr);
      } else {
        // An empty node name or "-" means that the resource is looked up without a node.
        const bool byNode = *nodeName != '\0' && std::strcmp(nodeName, "-") != 0;
        object = my_store->findRsrcByName(LISTMGDRSRC, resName.c_str(), byNode ? nodeName : nullptr);
      }
      if (object == nullptr) {
        ++it;
        continue;
      }
      SimulationEntry entry(*it);
      free(entry.name);
      // From here on the entry carries the engine name, by which each step finds its resource.
      entry.name = strdup(nameOf(object).c_str());
      if (static_cast<int64_t>(entry.stepnumber) > simulationMaxStep) simulationMaxStep = entry.stepnumber;
      simulationInput->push(entry);
      it = selist->erase(it);
    }
  }
  log("Simulation started; max Stepnumber ", static_cast<long>(simulationMaxStep));
  // Each round feeds one step and then lets endSequence collect the engine's orders. The actions
  // it leaves in the list are deleted, not carried out.
  while (simulationMode != 0) {
    const size_t before = simulationOutput.size();
    nextSimulationStep();
    ActionList own;
    endSequence(&own, nullptr, nullptr);
    for (Action* a : own) delete a;
    log("Number of orders retrieved: ", static_cast<long>(simulationOutput.size() - before));
    // Mode 3 is set only once the engine has been rebuilt, so this is the sole way out of the
    // loop.
    if (simulationMode == 3) simulationMode = 0;
  }
  releaseLock("StartSimulation");
  log("Simulation ended, generated orders: ", static_cast<long>(simulationOutput.size()));
  if (selist != nullptr) {
    selist->clear();
    selist->splice(selist->end(), simulationOutput);
  }
  simulationOutput.clear();
  return RC_OK;
}

// Takes one step, or ends the simulation when nothing is left to do. With input at steps 1 and 3
// and no answered orders, the passes run at 1, 3 and then 4, one beyond the last, where the engine
// is evaluated without new input.
void DROMA_ZOLM::nextSimulationStep() {
  if (!simulationInput->empty()) {
    simulationStep = simulationInput->top().stepnumber;
    simulationMode = 1;
  } else {
    simulationStep = simulationMaxStep + 1;
  }
  log("next simulation step, maxStep: ", static_cast<long>(simulationMaxStep));
  log("next simulation step, actStep: ", static_cast<long>(simulationStep));
  if (simulationStep < simulationMaxStep) simulationMode = 1;
  // Counts the passes at or beyond the last input step: if that is 3, passes at 3 and 4 count,
  // those at 1 and 2 do not. This bounds an engine whose answered orders keep producing new ones.
  if (simulationStep >= simulationMaxStep) ++simulationQuietPasses;
  const bool bounded = simulationQuietPasses > kSimulationPassBound;
  if (bounded) log("nextSimulationStep: the engine keeps giving orders; simulation ended after passes ",
                   static_cast<long>(simulationQuietPasses - 1));
  // Past the last step, mode 1 keeps the engine being evaluated. Once an evaluation has set mode 2
  // and no answers have come in, the next pass falls through to the end.
  if (!bounded && (simulationMode == 1 || simulationStep <= simulationMaxStep)) {
    while (!simulationInput->empty()) {
      const SimulationEntry& e = simulationInput->top();
      log("simulation order step ", static_cast<long>(e.stepnumber));
      if (static_cast<int64_t>(e.stepnumber) > simulationStep) break;
      if (static_cast<int64_t>(e.stepnumber) < simulationStep) {
        simulationInput->pop();
        continue;
      }
      // Copied before the pop, which destroys the element that e refers to.
      const SimulationEntry entry = e;
      simulationInput->pop();
      log("simulation order resource", entry.name);
      log("simulation order action", static_cast<long>(entry.action));
      QelResource* resource = my_zolme->findResource(entry.name);
      ResBase* object = resource != nullptr ? zolm::ObjectIds::resolve(resource->getVarStr(zolm::var::ConfigPointer)) : nullptr;
      if (object == nullptr) {
        // An entry that cannot be resolved ends the input as a whole. The nested call finds the
        // queue empty, so it cannot come back to this branch.
        log("nextSimulationStep: Unable to find resource");
        while (!simulationInput->empty()) simulationInput->pop();
        simulationStep = simulationMaxStep + 1;
        nextSimulationStep();
        return;
      }
      log("nextSimulationStep: Inject simulation order ", static_cast<long>(entry.action));
      log("nextSimulationStep: for ", entry.name);
      SimulatedObject stand(entry.name, object->getKind());
      const bool group = whatIs(object) == RESGROUP;
      // Actions 1 to 4 are request actions shifted up by one, 5 to 7 are reported states and 8 is
      // the automation status. For a group, 5 to 8 are passed over.
      if (entry.action >= 1 && entry.action <= 4) {
        auto* r = new request();
        r->action = entry.action - 1;
        r->source = entry.source != nullptr ? strdup(entry.source) : nullptr;
        // The list and the request are both handed over; modifyAttrRequests deletes them.
        modifyAttrRequests(&stand, new std::list<request*>{r});
      } else if (entry.action >= 5 && entry.action <= 7 && !group) {
        static constexpr rmc_opstate_t kStates[] = {RMC_OPSTATE_FAILED_OFFLINE, RMC_OPSTATE_ONLINE, RMC_OPSTATE_OFFLINE};
        reportState(&stand, kStates[entry.action - 5]);
      } else if (entry.action == 8 && !group) {
        resource->setVar(zolm::var::StatusAutomation, 16, "Simulated order");
      }
    }
    // Evaluated once, after all entries of the step, so that they act together.
    if (my_zolme->Qel_Ins_Evaluate() != 0) simulationMode = 2;
    return;
  }
  // The end: the engine is thrown away and rebuilt from the snapshot.
  log("ending simulation at step: ", static_cast<long>(simulationStep));
  simulationMode = 3;
  log("prepare reload old configuration, ");
  char all[] = "*";
  char* names[] = {all};
  const Qel_String_Array_Structure array{1, names};
  // The simulated engine goes next whatever these give: a failure is only logged.
  const int rcs[] = {my_zolme->Qel_Ins_Clear_Resource_Selection(), my_zolme->Qel_Ins_Add_By_Name(&array),
                     my_zolme->Qel_Ins_Delete_Resource(), my_zolme->Qel_Ins_Evaluate()};
  for (int rc : rcs) {
    if (rc != 0) log("deleting the simulated resources gave rc ", static_cast<long>(rc));
  }
  log("delete zolme object");
  // The queue belongs to the engine, so the pointer is cleared before the engine goes and set
  // again from the new one.
  my_queue = nullptr;
  delete my_zolme;
  my_zolme = new Qel_ZOLME();
  my_queue = &my_zolme->agentQueue();
  log("reload old configuration, ");
  std::string why;
  if (!loadSnapshot(why)) {
    // Automating an empty or simulated engine is worse than a restart, which rebuilds the
    // engine from the model.
    log("reload old configuration failed: ", why.c_str());
    die(4, __LINE__, __FILE__);
  }
  log("reload old configuration IV");
  engineOk(my_zolme->Qel_Ins_Evaluate(), "EndSimulation: Evaluate of the reloaded configuration failed");
  if (QelPersistent::Storage* s = storage()) s->completeUpdate(s->update());
  simulationMode = 3;
}

// Records the order under the current step. With answer set it also feeds back the action and an 8
// at that same step: an action 6 at step 2 makes a later pass take step 2 again, report the
// resource online and then set its automation status.
void DROMA_ZOLM::generateSimOrder(ResBase* res, unsigned int action, bool answer) {
  const std::string name = nameOf(res);
  simulationOutput.emplace_back(name.c_str(), static_cast<uint32_t>(simulationStep), action);
  if (!answer) return;
  simulationInput->push(SimulationEntry(name.c_str(), static_cast<uint32_t>(simulationStep), action));
  simulationInput->push(SimulationEntry(name.c_str(), static_cast<uint32_t>(simulationStep), 8));
}
