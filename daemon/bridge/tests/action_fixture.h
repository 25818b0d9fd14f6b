// Test support of the action work: a small tree (two nodes, a group, fixed resources where app
// depends on db, a floating resource), a bridge started with the actions deck, orders given
// through the deck ("test/order") or put on the agent queue by hand, and an RMC session on a
// scripted domain whose answers each test chooses per resource.
// Threads: the test's main thread acts as the engine thread; the session's callbacks run on its
// dispatch thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/action.h"
#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/core/tests/scripted_domain.h"
#include "engine/agent/qel_agent_queue.h"
#include "platform/rmc/rmac.h"

namespace bridge_test {

// A resource whose command marks and timers a test reads and sets.
class ActionResource : public ModelResource {
 public:
  using ModelResource::ModelResource;
  void* outstanding() const { return its_pAction; }
  void* outstandingReset() const { return its_pReset; }
  bool onlineSent() const { return its_OnlineSent; }
  bool offlineSent() const { return its_OfflineSent; }
  bool maximumFired() const { return its_MaximumTO; }
  int retries() const { return its_Retries; }
  bool deletePending() const { return its_DeletePending; }
  ResTime* maximumTimer() const { return its_pMaximumTO; }
  ResTime* onlineTimer() const { return its_pOnlineTO; }
  ResTime* pendingTimer() const { return its_pPendingTO; }
  ResTime* offlineTimer() const { return its_pOfflineTO; }
  ResTime* resetTimer() const { return its_pResetTO; }
  bool reports() const { return its_Report; }
  void setMarks(bool onlineSent, bool offlineSent, int retries, int offlineRetries, int resetRetries, bool maxFired) {
    its_OnlineSent = onlineSent;
    its_OfflineSent = offlineSent;
    its_Retries = retries;
    its_OfflineRetries = offlineRetries;
    its_ResetRetries = resetRetries;
    its_MaximumTO = maxFired;
  }
  void setManual(bool manual) { its_ManualMode = manual; }
  void setStartUnsettled(bool unsettled) { its_StartUnsettled = unsettled; }
  void setReport(bool report) { its_Report = report; }
  void setOutstanding(void* action) { its_pAction = action; }
  void setRmcResponse(bool answered) { its_RmcResponse = answered; }
  void setMaximumTimer(ResTime* timer) { its_pMaximumTO = timer; }
  void setOnlineTimer(ResTime* timer) { its_pOnlineTO = timer; }
};

class ActionTest : public TreeTest {
 protected:
  ActionTest();
  ~ActionTest() override;

  void start();
  // The engine name of a model object.
  std::string nameOf(ResBase* object);
  // Sets "test/order" of each object to its order id in one sequence: the orders the deck gave
  // become actions.
  ActionList order(const std::vector<std::pair<ResBase*, unsigned>>& orders);
  // An order as the engine harvests it, for the object's engine resource (its "config/pointer"
  // and the named numbers and texts), queued for the next getActions.
  AgentOrder* queueOrder(const char* role, unsigned id, ResBase* object,
                         const std::vector<std::pair<std::string, std::string>>& parms = {});
  // Harvests the queued orders into actions inside a sequence.
  ActionList harvest();
  static void destroy(ActionList& actions);
  // Runs the daemon's and the target's checks on a new action: "valid", or the text of the
  // rejection the engine heard ("-" when it heard none).
  std::string verdict(ActionResource* target, ActType type, bool failed = false);

  // ---- the scripted RMC session ----
  struct Answer {
    uint32_t errnum = 0;
    std::string message;
    bool hold = false;  // the test answers it later (domain_->answer)
  };
  // Makes the session (the context's gpRMACSession) and its dispatch thread; answers by resource
  // name (default: accepted).
  void startSession();
  void answer(ResBase* object, uint32_t errnum, const std::string& message = "", bool hold = false);
  // Waits (bounded) until the engine queue holds n blocks, then runs them as a batch.
  bool awaitBlocks(size_t n);
  // Answers the one command the domain holds, an online, as accepted.
  void acceptHeldOnline();
  // Answers the first n of the commands the domain holds, onlines, as accepted.
  void acceptHeldOnlines(size_t n);
  // Answers the first n of the commands the domain holds, of any kind, as accepted.
  void acceptHeld(size_t n);
  // The commands the domain received, as "kind name node" lines.
  std::vector<std::string> commands();
  unsigned progress(ResBase* object);
  unsigned reason(ResBase* object);

  // The node leaves and joins again, each told to its resources in a sequence of its own.
  void leaveAndJoin(Node* node);
  ActionResource* actionResource(const char* name, RG* in, Node* on);
  // A floating resource in the group with one constituent on each node (their command marks
  // and states reachable).
  std::vector<ActionResource*> floatingResource(const char* name, RG* in, const std::vector<Node*>& nodes);
  // Trace lines written after the last clearTrace.
  void clearTrace() { mark_ = trace_.entries().size(); }
  bool seen(const std::string& text) const;

  Node* n1 = nullptr;
  Node* n2 = nullptr;
  RG* top = nullptr;
  ActionResource* app = nullptr;
  ActionResource* db = nullptr;

  std::unique_ptr<zq::testing::ScriptedDomain> domain_;
  std::unique_ptr<RMACSessionV1> session_;
  std::thread dispatcher_;
  std::mutex answersMu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::string> handleNames_;
  size_t mark_ = 0;
};

}  // namespace bridge_test
