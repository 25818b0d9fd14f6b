// The retry of groups the engine's bind loop protection refused: the engine refuses a second
// placement of a group in one work item, and nothing a member reports may follow to place it
// again (its constituents can all run and stay as they are), so the daemon asks for the
// placement itself once that work item ended.
#include <set>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolmq.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"

using namespace zolm;

void DROMA_ZOLM::noteWorkitemEnded() {
  noteTimeouts();
  if (QelStructure::current == nullptr) return;
  std::set<std::string> refused = QelStructure::current->takeBindRefused();
  // A simulation's refusals are of its own run, not of the engine's automation.
  if (simulationMode != 0 || refused.empty()) return;
  for (const std::string& name : refused) its_loopRefused.emplace(name, 0);
  if (ZOLMQ* queue = this->queue(); queue != nullptr) queue->noteLoopRetry();
}

ZOLM_RC DROMA_ZOLM::retryLoopRefused(ActionList* actList) {
  int lrc = my_zolme_lock->ObtainLock(1);
  if (lrc != 0) {
    log("RetryLoopRefused: Unable to obtain ZOLME lock - rc", static_cast<long>(lrc));
    return RC_OH_NO;
  }
  ZOLM_RC result = RC_OH_NO;
  if (its_loopRefused.empty()) {
    result = RC_OK;  // a retry asked for already ran
  } else if (startOperation("RetryLoopRefused") && syncFor("RetryLoopRefused") &&
      engineOk(my_zolme->Qel_Ins_Start_Workitem(), "RetryLoopRefused: Start_Workitem gave non-zero rc")) {
    std::map<std::string, int> kicked;
    kicked.swap(its_loopRefused);
    for (auto& [name, refusals] : kicked) {
      QelResource* group = my_zolme->findResource(name.c_str());
      if (group != nullptr) group->setVar(var::LoopedKick, 1, "Placed again after loop protection");
    }
    engineOk(my_zolme->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), "RetryLoopRefused: End_Workitem gave non-zero rc");
    getActions(actList);
    noteWorkitemEnded();
    // A group refused again in the retry's own work item counts one more refusal in a row.
    for (auto& [name, refusals] : its_loopRefused) {
      auto was = kicked.find(name);
      if (was != kicked.end()) refusals = was->second + 1;
    }
    std::erase_if(its_loopRefused, [this](const auto& entry) {
      if (entry.second < kLoopRetries) return false;
      log("RetryLoopRefused: refused again each time, left to later changes", entry.first.c_str());
      return true;
    });
    result = my_rc;
  }
  if (releaseLock("RetryLoopRefused") != RC_OK) result = RC_OH_NO;
  return result;
}
