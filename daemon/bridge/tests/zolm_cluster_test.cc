// The engine start with the test decks, the Cluster resource it makes and keeps current, and the
// central object's engine work: stop and resume, quorum, publishers, operational flags.
#include <sys/stat.h>

#include <string>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "engine/core/qel_zolme.h"

namespace bridge_test {
namespace {

constexpr const char* kCluster = "Cluster";

class StartTest : public BridgeTest {
 protected:
  // Counts the recorded engine calls with this code; a comparison adds 0 or 1. Tests take the
  // count before and after a step to show whether that step reached the engine.
  size_t invoked(zolm_calls_t code) {
    size_t n = 0;
    for (zolm_calls_t c : queue_.invokedForTest()) n += c == code;
    return n;
  }
};

TEST_F(StartTest, AFullStartWithTheMinimalDeckMakesTheClusterAndStartsAutomation) {
  // The views are set before the start, so the batch that starts the engine has to carry them over
  // to the Cluster: in quorum gives flag/quorum 0, and 0x0208 splits into low byte 8 for
  // attribute/code/version and next byte 2 for attribute/tracing/level.
  droma_.setQuorumView(true, false);
  droma_.setSessionView(true);
  droma_.setOperationalFlags(0x0208);
  droma_.setEnablePublishers("ALL RMC");
  startWith("minimal");
  EXPECT_TRUE(droma_.started());
  EXPECT_TRUE(droma_.automation());
  EXPECT_TRUE(queue_.sStarted);
  EXPECT_TRUE(queue_.sZOLMInitialized);
  EXPECT_TRUE(queue_.isLogicDeckValid());
  EXPECT_TRUE(droma_.deckLoaded());
  struct Var {
    const char* name;
    unsigned number;
    const char* text;
  } vars[] = {
      {"flag/mode", 1, "Ready to issue orders"},
      {"flag/quorum", 0, "Quorum achieved"},
      {"flag/session", 0, "In session with RMC"},
      {"flag/publish", 3, "ALL RMC"},
      {"attribute/code/version", 8, "Ready to issue orders"},
      {"attribute/tracing/level", 2, "Ready to trace"},
      {"resource/nature", 64, "Cluster resource"},
      {"status/reported", 512, "Online"},
      {"reported/unknown", 0, "Known status"},
      {"status/desired/default", 1, "Cluster Nominal State: Online"},
      {"resource/mandatory", 1, "Clusters are always mandatory"},
      {"resource/controllable", 1, "Clusters are never controllable"},
      {"status/binding", 2, "Clusters are always bound"},
      {"config/pointer", 0, "(nil) (nil) (nil) (nil) (nil) (nil)"},
  };
  for (const Var& v : vars) {
    EXPECT_EQ(number(kCluster, v.name), v.number) << v.name;
    EXPECT_EQ(text(kCluster, v.name), v.text) << v.name;
  }
  // Kept out of the table because the token is only known at run time; it has to match the one the
  // bridge holds.
  EXPECT_EQ(number(kCluster, "config/token"), unsigned(bridge_->configToken()));
  EXPECT_TRUE(traced("DROMA ZOLM Cluster initialization complete."));
  EXPECT_TRUE(traced("*** DROMA_ZOLM Started ***"));
  EXPECT_EQ(noGoCount(), 0u);
  EXPECT_FALSE(ZOLMQ::inSequence());
  // The deck ran in a sequence of its own before the batch's.
  const std::vector<zolm_calls_t> start = {EXECUTE_WORK_ITEM, INITIALIZE_CLUSTER,    START_ZOLM, SET_OPERATIONAL_FLAGS,
                                           SET_QUORUM,        SET_SESSION,           SET_PUBLISHER};
  // Comparing whole vectors makes an extra or reordered call fail, not only a missing one.
  EXPECT_EQ(queue_.invokedForTest(), start);
}

TEST_F(StartTest, TheClustersFlagsFollowTheCentralObjectsWork) {
  startWith("minimal");
  struct Publishers {
    const char* names;
    unsigned bits;
    const char* text;
  } publishers[] = {{"ALL RMC", 3, "ALL RMC"}, {"RMC", 2, "RMC"},   {"ALL", 1, "ALL"},
                    {"MOX", 0, "MOX"},         {"NONE", 0, "NONE"}, {"", 0, "NONE"}};
  // ALL gives 1 and RMC gives 2, so "ALL RMC" gives 3. A word such as MOX gives no bit but is
  // still shown as text, while the empty string is shown as NONE.
  for (const Publishers& p : publishers) {
    // The work parameter carries a pointer and the handler takes over the string, hence a heap
    // copy per case instead of the literal.
    runDromaWork(SET_PUBLISHER, reinterpret_cast<workparm_t>(strdup(p.names)));
    EXPECT_EQ(number(kCluster, "flag/publish"), p.bits) << p.names;
    EXPECT_EQ(text(kCluster, "flag/publish"), p.text) << p.names;
    EXPECT_EQ(DROMA_ZOLM::sv_pubs, p.bits) << p.names;
  }
  EXPECT_EQ(bridge_->setPublishers(nullptr), RC_OK);  // no text: "NONE"
  EXPECT_EQ(text(kCluster, "flag/publish"), "NONE");

  struct Quorum {
    bool in, pending;
    unsigned flag;
    const char* text;
  } quorums[] = {{true, true, 0, "Quorum achieved"}, {false, true, 3, "Quorum lost, pending"},
                 {false, false, 1, "Quorum lost"}};
  // The pending mark counts only when quorum is lost: in quorum and pending gives 0, lost and
  // pending gives 3, lost and not pending gives 1.
  for (const Quorum& q : quorums) {
    droma_.setQuorumView(q.in, q.pending);
    runDromaWork(SET_QUORUM);
    EXPECT_EQ(number(kCluster, "flag/quorum"), q.flag);
    EXPECT_EQ(text(kCluster, "flag/quorum"), q.text);
  }
  // The last case left quorum lost and not pending, and the view does not change after it, so the
  // count taken here must stay the same.
  const size_t quorumCalls = invoked(SET_QUORUM);
  runDromaWork(SET_QUORUM);  // unchanged: nothing for the engine
  EXPECT_EQ(invoked(SET_QUORUM), quorumCalls);

  // In 0x7F0A01 the low byte 01 becomes version 1, the next byte 0A becomes trace level 10, and 7F
  // is dropped.
  runDromaWork(SET_OPERATIONAL_FLAGS, 0x7F0A01);  // only the two low bytes count
  EXPECT_EQ(number(kCluster, "attribute/code/version"), 1u);
  EXPECT_EQ(number(kCluster, "attribute/tracing/level"), 10u);
  EXPECT_EQ(bridge_->setSession(false), RC_OK);
  EXPECT_EQ(text(kCluster, "flag/session"), "Out of session with RMC");
  EXPECT_EQ(noGoCount(), 0u);
}

TEST_F(StartTest, WorkBeforeTheFirstStartGivesTheEngineNothing) {
  startBridge();
  runDromaWork(SET_OPERATIONAL_FLAGS, 0x0208);  // no Cluster yet: must not end the daemon
  runDromaWork(SET_QUORUM);
  runDromaWork(SET_SESSION);
  runDromaWork(SET_PUBLISHER, reinterpret_cast<workparm_t>(strdup("ALL")));  // freed unused
  // A zero parameter is a null string pointer, which the handler must accept as well.
  runDromaWork(SET_PUBLISHER, 0);
  EXPECT_TRUE(queue_.invokedForTest().empty());
  EXPECT_TRUE(traced("operational flags before the engine start ignored"));
  // Without the Cluster the update operations are no engine's business: RC_SNO.
  EXPECT_EQ(bridge_->setQuorum(true, false), RC_SNO);
  EXPECT_TRUE(traced("SetQuorum: Unable to find ZOLM resource for DROMA Cluster resource"));
}

TEST_F(StartTest, StopAndResume) {
  startWith("minimal");
  // startWith has run the deck already, so its count is the baseline that shows a resume does not
  // run it again.
  const size_t decks = invoked(EXECUTE_WORK_ITEM);
  runDromaWork(START_ZOLM, 0);  // running already: nothing
  EXPECT_EQ(invoked(START_ZOLM), 1u);

  // Parameter 0 stops at once: the mode text becomes Stopped and stopping() is set. Parameter 1,
  // further down, initiates a cluster shutdown: mode 2, with stopping() left false. Both switch
  // automation off.
  runDromaWork(STOP_ZOLM, 0);
  EXPECT_TRUE(droma_.stopping());
  EXPECT_FALSE(droma_.automation());
  EXPECT_EQ(text(kCluster, "flag/mode"), "Stopped");
  EXPECT_TRUE(traced("*** DROMA_ZOLM Stopped ***"));

  runDromaWork(START_ZOLM, 0);  // resumed without the deck
  EXPECT_EQ(invoked(EXECUTE_WORK_ITEM), decks);
  EXPECT_EQ(number(kCluster, "flag/mode"), 1u);
  EXPECT_FALSE(droma_.stopping());

  runDromaWork(STOP_ZOLM, 1);
  EXPECT_EQ(number(kCluster, "flag/mode"), 2u);
  EXPECT_TRUE(traced("*** Cluster shutdown initiated ***"));
  EXPECT_FALSE(droma_.automation());
  EXPECT_FALSE(droma_.stopping());
}

TEST_F(StartTest, StopsWhenAutomationNeverStarted) {
  startBridge();
  struct Case {
    workparm_t delayed;
    bool automationAfter;
  } cases[] = {{1, false}, {0, true}};
  for (const Case& c : cases) {
    // Set again for each case, because the first one clears automation. With no engine start
    // behind it, a stop with 1 still switches automation off, a stop with 0 leaves it as it was,
    // and neither reaches the engine.
    droma_.setAutomationFlags(false, true, false);
    runDromaWork(STOP_ZOLM, c.delayed);
    EXPECT_EQ(droma_.automation(), c.automationAfter) << c.delayed;
    EXPECT_FALSE(droma_.stopping());
  }
  EXPECT_TRUE(queue_.invokedForTest().empty());
}

TEST_F(StartTest, ADeckTheEngineRefusesLeavesAutomationOffWithOneMessage) {
  struct Case {
    const char* deck;
    const char* code;
  } cases[] = {{"no_main", "code 12"}, {"fails", "code 8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    noGo_.clear();
    // Takes back what the previous deck's attempt left behind, so the second deck goes through a
    // first start too and not a resume, which would skip the deck.
    queue_.resetEngineStartForTest();
    queue_.setStarted(true);
    droma_.setAutomationFlags(false, false, false);
    droma_.clearDeckLoaded();
    startWith(c.deck);
    EXPECT_FALSE(droma_.started());
    EXPECT_FALSE(droma_.automation());
    EXPECT_FALSE(queue_.isLogicDeckValid());
    EXPECT_TRUE(droma_.deckLoaded());  // nothing left to wait for
    ASSERT_EQ(noGoCount(), 1u);
    EXPECT_NE(noGoDetails()[0].find(deckPath(c.deck)), std::string::npos);
    EXPECT_NE(noGoDetails()[0].find(c.code), std::string::npos);
    EXPECT_FALSE(hasResource(kCluster));
    // Resumed: the flags are set again, but nothing reaches the engine, silently.
    runDromaWork(START_ZOLM, 0);
    EXPECT_TRUE(droma_.started());
    EXPECT_EQ(noGoCount(), 1u);
    EXPECT_FALSE(hasResource(kCluster));
  }
}

// Two daemons in one process: a singleton's engine work goes to the queue of its own context,
// which works on the singleton it was made for and keeps that one's engine start.
TEST_F(StartTest, ASingletonsEngineWorkGoesToTheQueueOfItsOwnContext) {
  TestDroma other;
  ZOLMQ otherQueue(&other);
  DaemonContext context;
  context.engineQueue = &otherQueue;
  other.setContextForTest(&context);
  // Parameter 0 starts without running a deck, so the other queue records just START_ZOLM and
  // STOP_ZOLM. The work lives on the stack and is handed to the object directly, so no queue takes
  // it over.
  for (int reason : {START_ZOLM, STOP_ZOLM}) {
    ResWork work(&other, reason, 0);
    EXPECT_FALSE(other.doZOLMWork(&work, false));
  }
  EXPECT_TRUE(other.started());
  EXPECT_TRUE(other.stopping());
  EXPECT_FALSE(other.automation());
  EXPECT_TRUE(otherQueue.sStarted);
  EXPECT_FALSE(droma_.started());
  EXPECT_FALSE(droma_.stopping());
  EXPECT_FALSE(queue_.sStarted);
  EXPECT_TRUE(queue_.invokedForTest().empty());
  EXPECT_EQ(otherQueue.invokedForTest(), (std::vector<zolm_calls_t>{START_ZOLM, STOP_ZOLM}));
}

TEST_F(StartTest, ADeckWithAWarningLoads) {
  startWith("warns");
  EXPECT_TRUE(droma_.started());
  EXPECT_EQ(number(kCluster, "flag/mode"), 1u);
  EXPECT_EQ(noGoCount(), 0u);
}

// Restarted, the daemon would meet the same file: it ends once, not restarted, and says in the
// error log which file it could not read.
TEST_F(StartTest, ADeckThatCannotBeReadEndsTheDaemonOnceNamingTheFile) {
  startBridge();
  // Writing a file below it is what creates the directory /deck/dir.
  root_.write("/deck/dir/.keep", "");
  const std::string fifo = root_.file("/deck/fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open and read
  // would hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {root_.file("/deck/missing.dvs"), root_.file("/deck/dir"), fifo}) {
    queue_.resetEngineStartForTest();
    noGo_.clear();
    droma_.setAutomationFlags(false, false, false);
    droma_.setLogicDeck(path.c_str());
    // Parameter 1 asks for the start with the deck, and exitsOf collects the exits requested
    // meanwhile; one entry means the daemon ended once for this file.
    auto calls = exitsOf([&] { runDromaWork(START_ZOLM, 1); });
    ASSERT_EQ(calls.size(), 1u) << path;
    EXPECT_EQ(calls[0].kind, zq::env::ExitKind::EXIT_NO_RESTART) << path;
    EXPECT_EQ(calls[0].code, 6) << path;
    EXPECT_TRUE(traced(path)) << path;
    ASSERT_EQ(noGoCount(), 1u) << path;
    EXPECT_NE(noGoDetails()[0].find("logic deck " + path), std::string::npos) << noGoDetails()[0];
  }
}

TEST_F(StartTest, TheStartDefinesEveryNodeAndTreeThroughTheirOwnHandlersBeforeTheDeckCountsAsLoaded) {
  // Trees defined by other threads wait for the loaded mark: set before the nodes reach the
  // engine, a tree naming one of them is refused and the daemon ends.
  struct Member : Object {
    Member(const TestDroma& d, const char* name, ResKind kind, const char* cls = nullptr)
        : Object(name, kind, cls), droma(d) {}
    bool doZOLMWork(ResWork* w, bool internal) override {
      if (w->reason == START_ZOLM && internal) {
        ++starts;
        // Sticky: once the deck counted as loaded during one of these calls, a later call cannot
        // clear the mark.
        loadedMeanwhile = loadedMeanwhile || droma.deckLoaded();
      }
      return false;
    }
    const TestDroma& droma;
    int starts = 0;
    bool loadedMeanwhile = false;
  } node(droma_, "n1", NODE, "NRV.Node"), tree(droma_, "t1", ROOT);
  droma_.enqueue(LISTNODE, &node);
  droma_.enqueue(LISTROOT, &tree);
  startWith("minimal");
  EXPECT_EQ(node.starts, 1);
  EXPECT_EQ(tree.starts, 1);
  EXPECT_FALSE(node.loadedMeanwhile);
  EXPECT_FALSE(tree.loadedMeanwhile);
  EXPECT_TRUE(droma_.deckLoaded());
  // A count of zero shows that every reference the start took on the object was given back.
  EXPECT_EQ(node.getRefCt(), 0u);
  EXPECT_EQ(tree.getRefCt(), 0u);
  // Both objects are locals and die before the fixture's droma_, so the lists must let go of them
  // first.
  droma_.removeThis(LISTNODE, &node);
  droma_.removeThis(LISTROOT, &tree);
}

}  // namespace
}  // namespace bridge_test
