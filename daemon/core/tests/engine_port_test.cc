// The model's operations reach the engine through the engine queue's port and nothing else: with
// a recording port in the context (the model world's real queue set aside), each one leaves
// exactly the engine calls it owes. And the engine thread's readiness, which the context keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/node.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/worker.h"

namespace {

enum class Kind { Enqueue, Invoke, Inform, DeleteMe };

struct Call {
  Kind kind;
  int code = -1;      // the work block's reason or the operation's code
  bool flag = false;  // enqueue: locked; invoke: in line; inform: changed
  const void* target = nullptr;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  static const char* const kNames[] = {"enqueue", "invoke", "inform", "deleteMe"};
  return os << kNames[static_cast<int>(c.kind)] << "(" << c.code << ", " << c.flag << ", " << c.target << ")";
}

// Records what reaches it; takes no reference, runs nothing and answers every operation with rc.
class RecordingEngineQueue : public EngineQueue {
 public:
  ~RecordingEngineQueue() override {
    for (ResBase* o : deferred_) {
      o->unreg();
      delete o;
    }
  }
  bool enabled() override { return true; }
  void enqueue(ResWork* work, bool locked) override {
    calls.push_back({Kind::Enqueue, work->reason, locked, work->pCallback});
    delete work;
  }
  ZOLM_RC invokeZOLM(zolm_calls_t action, bool inlne, ...) override {
    calls.push_back({Kind::Invoke, action, inlne, nullptr});
    return rc;
  }
  void informZOLM(std::list<void*>& trees, bool changed) override {
    for (void* t : trees) {
      calls.push_back({Kind::Inform, -1, changed, t});
      static_cast<ResBase*>(t)->decRef(false);
    }
    trees.clear();
  }
  bool deleteMe(void* object) override {
    calls.push_back({Kind::DeleteMe, -1, false, object});
    deferred_.push_back(static_cast<ResBase*>(object));
    return false;
  }
  bool modifyAttrRequests(ResBase*, std::list<request*>*) override { return false; }
  bool hasBridge() override { return false; }
  EngineBridge* getBridge() override { return nullptr; }
  char* diagnostics(const char*) override { return nullptr; }
  char* diagnostics(ResBase*) override { return nullptr; }
  void startThread() override {}
  bool doZOLMWork(ResWork*, bool) override { return false; }

  std::vector<Call> calls;
  ZOLM_RC rc = RC_OK;

 private:
  std::vector<ResBase*> deferred_;
};

class EnginePort : public ::testing::Test {
 protected:
  EnginePort() { daemonContext().engineQueue = &port; }
  ~EnginePort() override { daemonContext().engineQueue = &model.queue; }  // the world resets it

  zq::testing::ModelWorld model;
  RecordingEngineQueue port;
  DROMA& droma = model.droma;
};

TEST_F(EnginePort, EachModelOperationReachesTheEngineThroughThePort) {
  auto* node = new Node(&model.droma, "n1", 1, 0x101, nullptr, nullptr, RMC_OPSTATE_ONLINE);
  node->inUse(true);  // known to the engine
  ResBase plain;
  ResBase tree;
  auto* doomed = new ResBase();  // the port destroys it
  doomed->setDeleteMe(true);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<Call> expected;
  } cases[] = {
      {"automation switched on", [&] { droma.updAutomation(true); }, {{Kind::Enqueue, START_ZOLM, false, &droma}}},
      {"operational flags", [&] { droma.updOperationalFlags(3); },
       {{Kind::Enqueue, SET_OPERATIONAL_FLAGS, false, &droma}}},
      {"quorum state", [&] { droma.updateQuorumState(HAS_QUORUM); }, {{Kind::Enqueue, SET_QUORUM, false, &droma}}},
      {"node excluded by the domain", [&] { EXPECT_TRUE(droma.RMCUpd(CHG_DELETE, node)); },
       {{Kind::Invoke, EXCLUDE_IF, true, nullptr}}},
      {"node included again", [&] { EXPECT_TRUE(droma.RMCUpd(CHG_ADD, node)); },
       {{Kind::Invoke, INCLUDE_NODE, true, nullptr}}},
      {"excluded-nodes setting", [&] { droma.updExcludedNodes(new std::list<Node*>{node}); },
       {{Kind::Enqueue, EXCLUDE_NODE, false, node}}},
      {"action of a plain object refused", [&] { EXPECT_FALSE(plain.isActionValid(nullptr)); },
       {{Kind::Invoke, REJECT_ACTION, false, nullptr}}},
      {"trees handed back changed",
       [&] {
         tree.upRef(false, false);
         ObjList trees{&tree};
         informTrees(tree.context(), trees);
         EXPECT_TRUE(trees.empty());
       },
       {{Kind::Inform, -1, true, &tree}}},
      {"object deleted during engine work", [&] { EXPECT_FALSE(doomed->deleteMe(true)); },
       {{Kind::DeleteMe, -1, false, doomed}}},
  };
  for (const Case& c : cases) {
    port.calls.clear();
    c.run();
    EXPECT_EQ(port.calls, c.expected) << c.what;
  }
  EXPECT_EQ(tree.getRefCt(), 0u);
  droma.updExcludedNodes(nullptr);
}

// Every thread that waits for the engine thread goes on once it announced itself, and one that
// comes after does not wait; another daemon's context stays unannounced.
TEST(EngineReadiness, TheAnnouncementWakesEveryWaiterOfItsContextOnly) {
  DaemonContext context, other;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      context.awaitEngineQueue();
      ++woken;
    });
  }
  EXPECT_FALSE(context.gZOLMQ);
  context.announceEngineQueue();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(context.gZOLMQ);
  context.awaitEngineQueue();
  EXPECT_FALSE(other.gZOLMQ);
}

}  // namespace
