// Commit effects, blocks being carried while changes are recorded, and a process killed between
// apply and commit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sr/tests/sr_node.h"
#include "testing/test_env.h"

namespace zq::sr::test {
namespace {

// Turns each listener call into one line of text as it arrives, so a test can compare a whole
// sequence, order included, with a list of strings. The values are formatted inside the callback
// and no pointer to them is kept. "add 2 1 2=s:g1" reads: row added, class index 2, handle
// sequence 1, attribute 2 holding the string g1.
class Recorder : public qopl_rmf2v::RMCommitListener {
 public:
  void resourceAdded(int index, const zq_resource_handle_t& h, const rm_attribute_value* v,
                     unsigned n) override {
    events.push_back("add " + std::to_string(index) + " " + seq(h) + ids(v, n));
  }
  void resourceChanged(int index, const zq_resource_handle_t& h, const rm_attribute_value* v,
                       unsigned n) override {
    events.push_back("chg " + std::to_string(index) + " " + seq(h) + ids(v, n));
  }
  void resourceDeleted(int index, const zq_resource_handle_t& h) override {
    events.push_back("del " + std::to_string(index) + " " + seq(h));
  }
  void classChanged(int index, const rm_attribute_value* v, unsigned n) override {
    events.push_back("class " + std::to_string(index) + ids(v, n));
  }
  std::vector<std::string> events;

 private:
  static std::string seq(const zq_resource_handle_t& h) {
    return std::to_string(cu_get_resource_sequence_1(h));
  }
  // Each pair brings its own leading space, so a call with n of 0 adds nothing to the event line
  // and leaves no trailing blank.
  static std::string ids(const rm_attribute_value* v, unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += " " + std::to_string(v[i].rm_attribute_id) + "=" + describe(v[i].rm_data_type, v[i].rm_value);
    return s;
  }
};

// Each node gets its own folder under one temporary root. Opening a Node on the same name a second
// time reopens the same registry, which the kill test relies on.
class CommitTest : public ::testing::Test {
 protected:
  std::string rootOf(const char* node) const { return root_.path() + "/" + node; }
  zq::testing::TempRoot root_;
  zq_resource_handle_t h1_ = handle(1), h2_ = handle(2), h3_ = handle(3);
};

TEST_F(CommitTest, CommitReportsEachRowChangeInBlockOrderOnEveryNode) {
  Node a(rootOf("a")), b(rootOf("b"));
  Recorder ra, rb;
  a.vu.addCommitListener(&ra);
  b.vu.addCommitListener(&rb);
  // The Values temporary lives until the end of the full statement, so data() stays valid for the
  // call. The count after it is written by hand and must equal the number of chained values, here
  // 2.
  a.vu.addResource(2, &h1_, Values().rh(RH, h1_).text(NAME, "g1").data(), 2, nullptr);
  a.vu.addResource(2, &h2_, Values().text(NAME, "g2").data(), 1, nullptr);
  a.vu.chgResource(2, &h1_, Values().u32(PRIORITY, 3).data(), 1, nullptr);
  a.vu.delResource(2, &h2_, nullptr);
  a.vu.delResource(2, &h3_, nullptr);  // not there: nothing to report
  a.vu.chgClass(1, Values().u32(C_TIMEOUT, 30).data(), 1, nullptr);
  std::string block = a.takeBlock();
  // The apply is run step by step here instead of through applyCommit, so the test can look at the
  // listener between apply and abort. The abort also discards the staged block, which lets the
  // same block be applied again below.
  b.vu.getTree()->mountTree();
  b.apply(block);
  EXPECT_TRUE(rb.events.empty());  // nothing before the commit
  b.vu.abortUpdates();
  EXPECT_TRUE(rb.events.empty());
  b.applyCommit(block);
  a.applyCommit(block);
  // One line for each change that took effect, in the order recorded. The chg line carries only
  // the attribute that was sent (4), not the whole row, and the class line has no sequence because
  // a class change has no handle.
  const std::vector<std::string> expected = {
      "add 2 1 0=h:" + cu_format_rsrc_hndl_1(h1_) + " 2=s:g1",
      "add 2 2 2=s:g2",
      "chg 2 1 4=u32:3",
      "del 2 2",
      "class 1 1=u32:30",
  };
  EXPECT_EQ(rb.events, expected);
  // The sender hears the same events from its own commit. Equality with the full list also shows
  // that recording the changes reported nothing, as that would have put extra lines in front.
  EXPECT_EQ(ra.events, expected);

  // A full block reports first the rows it removes, then every row it brings.
  Node c(rootOf("c"));
  Recorder rc;
  c.vu.addCommitListener(&rc);
  c.vu.addResource(2, &h3_, Values().text(NAME, "only-on-c").data(), 1, nullptr);
  c.vu.addResource(2, &h1_, Values().text(NAME, "old").data(), 1, nullptr);
  c.sendLocal();
  // The two adds committed on c itself were reported too; they are cleared so that only the full
  // block's events remain.
  rc.events.clear();
  c.applyCommit(a.fullBlock());
  // h3 exists only on c, so it is removed. h1 exists on both sides, so it is a change and not an
  // add, and it carries all the attributes stored on a (0, 2 and 4). h2 was deleted on a and does
  // not appear.
  EXPECT_EQ(rc.events, (std::vector<std::string>{
                           "del 2 3",
                           "class 1 1=u32:30",
                           "chg 2 1 0=h:" + cu_format_rsrc_hndl_1(h1_) + " 2=s:g1 4=u32:3",
                       }));

  // A removed listener hears nothing more.
  b.vu.removeCommitListener(&rb);
  rb.events.clear();
  a.vu.delResource(2, &h1_, nullptr);
  b.applyCommit(a.sendLocal());
  EXPECT_TRUE(rb.events.empty());
}

TEST_F(CommitTest, ChangesRecordedWhileABlockIsCarriedGoInTheNextBlock) {
  Node a(rootOf("a"));
  // Both outputs start with values that are not empty, so the checks prove that getUpdates itself
  // sets null and 0 when nothing was collected.
  void* data = reinterpret_cast<void*>(1);
  int length = 1;
  a.vu.getUpdates(data, length);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);

  a.vu.addResource(2, &h1_, Values().text(NAME, "g1").data(), 1, nullptr);
  void* carried = nullptr;
  int carriedLength = 0;
  a.vu.getUpdates(carried, carriedLength);
  ASSERT_NE(carried, nullptr);
  // Taking the block moves the collected changes into it, so the count falls to 0 although nothing
  // is applied yet.
  EXPECT_EQ(a.vu.collectedCount(), 0u);
  a.vu.getUpdates(data, length);  // asked again while carried: the same block
  EXPECT_EQ(data, carried);

  a.vu.addResource(2, &h2_, Values().text(NAME, "g2").data(), 1, nullptr);  // during the flight
  a.vu.getTree()->mountTree();
  a.vu.applyUpdates(carried, carriedLength);
  a.vu.commitUpdates(carried, carriedLength);
  a.vu.getTree()->unmountTree();
  a.vu.clearUpdates();  // drops the carried block, keeps the later change
  EXPECT_EQ(a.vu.collectedCount(), 1u);
  // Only h2's add goes into this block. Together with the carried one that makes version 2 and two
  // rows.
  a.sendLocal();
  EXPECT_EQ(a.cvn(), 2u);
  EXPECT_EQ(a.rows().size(), 2u);

  // Without a finished block, clearing drops what was collected (a cancelled update).
  a.vu.chgResource(2, &h1_, Values().u32(PRIORITY, 1).data(), 1, nullptr);
  a.vu.clearUpdates();
  EXPECT_EQ(a.vu.collectedCount(), 0u);
  EXPECT_TRUE(a.takeBlock().empty());

  // A block rejected by the group is done with too: clearing drops it.
  a.vu.chgResource(2, &h1_, Values().u32(PRIORITY, 2).data(), 1, nullptr);
  std::string rejected = a.takeBlock();
  a.apply(rejected);
  a.vu.abortUpdates();
  a.vu.clearUpdates();
  EXPECT_TRUE(a.takeBlock().empty());
  // Still the default: neither the cancelled change (1) nor the rejected one (2) reached the
  // table, and the two values differ so that a failure tells which one leaked.
  EXPECT_EQ(a.rows()[0]["Priority"], "u32:0");
}

// Runs the apply in a forked child and kills it there, then opens the same folder in the parent to
// see what is left on disk.
TEST_F(CommitTest, KillingTheProcessBetweenApplyAndCommitLosesNothingCommitted) {
  std::string second;
  std::vector<std::map<std::string, std::string>> rowsBefore;
  {
    Node a(rootOf("a")), b(rootOf("b"));
    a.vu.addResource(2, &h1_, Values().text(NAME, "g1").data(), 1, nullptr);
    a.vu.addResource(2, &h2_, Values().text(NAME, "g2").data(), 1, nullptr);
    b.applyCommit(a.sendLocal());
    a.vu.delResource(2, &h1_, nullptr);
    a.vu.chgResource(2, &h2_, Values().text(NAME, "renamed").data(), 1, nullptr);
    a.vu.addResource(2, &h3_, Values().text(NAME, "g3").data(), 1, nullptr);
    // Committed on a only. Node b stays at version 1, so its rows taken next are the state that
    // must survive the kill.
    second = a.sendLocal();
    rowsBefore = b.rows();
  }  // no database is open in this process across the fork

  // The child writes one byte once its apply has returned, so the kill lands after the block is
  // staged and before any commit.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    Node b(rootOf("b"));
    b.vu.getTree()->mountTree();
    b.apply(second);
    char c = 'x';
    // _exit ends the child without running the parent's copied exit handlers or the test
    // framework's shutdown.
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Keeps the staged block open and b undestroyed, so that only the signal ends the process and
    // no destructor can tidy up first.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Proves the child was ended by the signal and did not leave through _exit(2).
  ASSERT_TRUE(WIFSIGNALED(status));

  Node b(rootOf("b"));
  EXPECT_EQ(b.cvn(), 1u);
  EXPECT_EQ(b.applied(), 1u);
  EXPECT_EQ(b.rows(), rowsBefore);
  // The block that was staged when the child died applies again from the start: h1 goes, h2 is
  // renamed and h3 is added, which leaves two rows with the renamed one first.
  b.applyCommit(second);
  EXPECT_EQ(b.cvn(), 2u);
  ASSERT_EQ(b.rows().size(), 2u);
  EXPECT_EQ(b.rows()[0]["Name"], "s:renamed");
}

// Two threads read b's one table object in a loop while the main thread commits blocks to it.
TEST_F(CommitTest, ReadersOnOtherThreadsNeverSeeHalfABlock) {
  Node a(rootOf("a")), b(rootOf("b"));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  auto reader = [&] {
    while (!done) {
      qopl_rmf::RMTableResult* r = b.groups->selectAll();
      // Each block adds ten rows, so the committed count is 0, 10, 20 and so on up to 200. A count
      // such as 13 could only come from a block seen in part.
      if (r->getRowCount() % 10 != 0) ++bad;
      b.groups->releaseResult(r);
      ++reads;
    }
  };
  std::thread t1(reader), t2(reader);
  uint64_t seq = 0;
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < 10; ++i) {
      zq_resource_handle_t h = handle(++seq);
      a.vu.addResource(2, &h, Values().text(NAME, "g").data(), 1, nullptr);
    }
    b.applyCommit(a.sendLocal());
  }
  while (reads < 10) std::this_thread::yield();
  // Set only after the wait above has seen ten reads, so a count of 0 bad reads cannot come from
  // threads that hardly ran. The joins must come before the checks and before b goes out of scope,
  // because the threads use both by reference.
  done = true;
  t1.join();
  t2.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(b.rows().size(), 200u);
}

}  // namespace
}  // namespace zq::sr::test
