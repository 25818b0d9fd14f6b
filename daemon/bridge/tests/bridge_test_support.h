// Shared set-up of the bridge tests: a daemon without services, a queue, the built test decks,
// the engine's variables of a resource, work items compiled from the deck text form, and model
// objects with a chosen name, kind, class, RMC type and node.
// Threads: the fixture runs on the test's main thread, which acts as the engine thread unless a
// test starts one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace bridge_test {

// The path of a test deck built from daemon/bridge/tests/decks/<name>.tvs.
std::string deckPath(const char* name);
std::vector<char> readFile(const std::string& path);
// A work item compiled from the text form (fails the test when it does not compile).
std::vector<char> workItem(const std::string& text);

// The exits a call asked for (trapped: the call ends at the first).
std::vector<zq::testing::ExitTrap::Call> exitsOf(const std::function<void()>& call);
// The die code of a call that ended the daemon (-1: it did not).
int dieCode(const std::function<void()>& call);

// A model object that only carries what engine names need.
class Object : public ResBase {
 public:
  Object(const char* name, ResKind kind, const char* className = nullptr, uint32_t rmcType = 0,
         ResBase* node = nullptr)
      : cls_(className ? className : ""), hasClass_(className != nullptr), type_(rmcType), node_(node) {
    setName(name);
    setKind(kind);
  }
  char* getClassName() override { return hasClass_ ? strdup(cls_.c_str()) : nullptr; }
  uint32_t rmcResourceType() override { return type_; }
  ResBase* fixedNode() override { return node_; }

 private:
  std::string cls_;
  bool hasClass_;
  uint32_t type_;
  ResBase* node_;
};

// The central object with its engine fields reachable.
class TestDroma : public DROMA {
 public:
  TestDroma() : DROMA(NoServicesForTest{}) {}
  void setQuorumView(bool inQuorum, bool pending) {
    its_InQuorum = inQuorum;
    its_InPendingQuorum = pending;
  }
  void setSessionView(bool inSession) { its_InSession = inSession; }
  bool started() const { return its_Started; }
  bool stopping() const { return its_Stopping; }
  bool automation() const { return its_ZOLMAutomation; }
  void setAutomationFlags(bool started, bool automation, bool stopping) {
    its_Started = started;
    its_ZOLMAutomation = automation;
    its_Stopping = stopping;
  }
  bool deckLoaded() const { return its_LogicDeckLoaded; }
  void clearDeckLoaded() { its_LogicDeckLoaded = false; }
  void setMoveInProgressForTest(ResBase* moving) { its_MoveInProgress = moving; }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  ~BridgeTest() override;

  // Makes the queue's bridge (an engine of its own) and enables the queue.
  DROMA_ZOLM* startBridge();
  // Queues a block on the central object and runs it as one batch on this thread.
  void runDromaWork(int reason, workparm_t parm = 0);
  // A full engine start with the named test deck.
  void startWith(const char* deck);
  // Closes the sequence this thread has open, as the end of a batch does.
  void endBatch();

  // The engine variable's number, or its text ("" when the variable or the resource is
  // missing); whether the engine has the resource.
  unsigned number(const char* resource, const char* variable);
  std::string text(const char* resource, const char* variable);
  bool hasResource(const char* resource);
  // Creates engine resources in a configuration source of the test's own.
  void createResources(const std::vector<std::string>& names);

  bool traced(const std::string& text) const;
  size_t noGoCount() const { return noGo_.size(); }
  const std::vector<std::string>& noGoDetails() const { return noGo_; }

  zq::testing::TempRoot root_;
  zq::testing::FakeTrace trace_;
  TestDroma droma_;
  ZOLMQ queue_{&droma_};
  ModelWorkOfBridge modelWork_;  // the model objects' engine work beside the queue
  DROMA_ZOLM* bridge_ = nullptr;
  std::vector<std::string> noGo_;
};

}  // namespace bridge_test
