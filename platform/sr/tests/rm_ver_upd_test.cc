/*
 * Drives change blocks between nodes that live in one process, each with its own folder, and
 * compares versions, rows and class rows afterwards. A block is recorded on a sender, taken as
 * bytes, applied on a node (staged, not yet visible) and then committed or aborted. The sender
 * commits its own block like any other node and must then clear it before it can take the next
 * one. Around that path the tests cover full blocks, damaged input, calls out of turn, a full
 * disk, injected faults and bad arguments.
 */
#include "platform/sr/rm_ver_upd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/cu/exception.h"
#include "platform/sr/sr_block.h"
#include "platform/sr/sr_error.h"
#include "platform/sr/tests/sr_node.h"
#include "testing/test_env.h"

namespace zq::sr::test {
namespace {

using qopl_base::CErrorException;

// Gives the platform error code that f throws, or 0 when it returns normally, so a call wrongly
// accepted shows up as 0 against the expected code. An exception of another type passes through
// and fails the test.
int errorIdOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CErrorException& e) {
    return e.getErrorCode();
  }
  return 0;
}

class VerUpdTest : public ::testing::Test {
 protected:
  std::string rootOf(const char* node) const { return root_.path() + "/" + node; }

  // Three groups, a change, a deletion and a class change, sent from a.
  std::string defineSome(Node& a) {
    a.vu.addResource(2, &h1_, Values().rh(RH, h1_).u32(VARIETY, 1).text(NAME, "g1").u32(PRIORITY, 5).data(), 4, nullptr);
    Values v2;
    // 1ull << 40 is 1099511627776, which does not fit in 32 bits, so a value cut short on the way
    // would show.
    v2.rh(RH, h2_).text(NAME, "g2").rh(ALLOWED_NODE, h1_).handles(EXCLUDED, {h1_, h3_}).u64(WEIGHT, 1ull << 40);
    a.vu.addResource(2, &h2_, v2.data(), v2.count(), nullptr);
    a.vu.addResource(2, &h3_, Values().rh(RH, h3_).text(NAME, "g3").data(), 2, nullptr);
    // This change and the deletion after it touch rows added earlier in the same block, so the
    // block gives the right result only when its changes are applied in order. Two rows remain:
    // g1-renamed and g2.
    a.vu.chgResource(2, &h1_, Values().text(NAME, "g1-renamed").data(), 1, nullptr);
    a.vu.delResource(2, &h3_, nullptr);
    Values c;
    // The list is written, but empty. It must read back as "ha:[]" and not as "none", which stands
    // for a value never written.
    c.u32(C_TIMEOUT, 90).handles(C_EXCLUDED, {}).version(C_ACTIVE_VERSION, "2.2.0.1", "1700000000");
    a.vu.chgClass(1, c.data(), c.count(), nullptr);
    // The block is only taken here. The caller has to commit it on a and call clearUpdates, since
    // a carried block is handed out again until it is cleared.
    return a.takeBlock();
  }

  // defineSome's block, committed on a (the sender) and on b.
  std::string defineOnBoth(Node& a, Node& b) {
    std::string block = defineSome(a);
    a.applyCommit(block);
    a.vu.clearUpdates();
    b.applyCommit(block);
    return block;
  }

  zq::testing::TempRoot root_;
  zq_resource_handle_t h1_ = handle(1), h2_ = handle(2), h3_ = handle(3);
};

TEST_F(VerUpdTest, BlockCommittedOnTwoNodesGivesTheSameRowsAndVersion) {
  Node a(rootOf("a")), b(rootOf("b"));
  std::string block = defineSome(a);
  ASSERT_FALSE(block.empty());
  a.applyCommit(block);
  a.vu.clearUpdates();
  b.applyCommit(block);

  EXPECT_EQ(a.cvn(), 1u);
  EXPECT_EQ(b.cvn(), 1u);
  EXPECT_EQ(b.applied(), 1u);
  auto rows = b.rows();
  // Compares whole rows, so the two nodes must agree on order and defaults as well as on the
  // values that were sent.
  EXPECT_EQ(rows, a.rows());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Name"], "s:g1-renamed");
  EXPECT_EQ(rows[0]["Priority"], "u32:5");
  EXPECT_EQ(rows[0]["MemberLocation"], "u32:1");  // never written: the default
  EXPECT_EQ(rows[0]["AllowedNode"], "none");       // never written, no default
  EXPECT_EQ(rows[1]["ResourceHandle"], "h:" + cu_format_rsrc_hndl_1(h2_));
  EXPECT_EQ(rows[1]["ExcludedList"],
            "ha:[h:" + cu_format_rsrc_hndl_1(h1_) + ";h:" + cu_format_rsrc_hndl_1(h3_) + ";]");
  EXPECT_EQ(rows[1]["Weight"], "u64:1099511627776");
  auto control = b.controlRow();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control, a.controlRow());
  EXPECT_EQ(control[0]["TimeOut"], "u32:90");
  EXPECT_EQ(control[0]["EnablePublisher"], "s:RMC");
  EXPECT_EQ(control[0]["ExcludedNodes"], "ha:[]");
  EXPECT_EQ(control[0]["ActiveVersion"], "sd:{s:2.2.0.1;s:1700000000;}");
}

TEST_F(VerUpdTest, CommittedStateSurvivesReopening) {
  std::string before;
  {
    Node a(rootOf("a"));
    a.applyCommit(defineSome(a));
  }
  // The first node went out of scope above, so this one reads what is on disk: the version and
  // both rows.
  Node again(rootOf("a"));
  EXPECT_EQ(again.cvn(), 1u);
  EXPECT_EQ(again.rows().size(), 2u);
}

TEST_F(VerUpdTest, AppliedBlockIsInvisibleAndAbortLeavesEverything) {
  Node a(rootOf("a")), b(rootOf("b"));
  defineOnBoth(a, b);
  auto rowsBefore = b.rows();
  auto controlBefore = b.controlRow();

  // Deletes, changes and adds a row and changes the class row, so the abort below has one of each
  // kind to undo.
  a.vu.delResource(2, &h1_, nullptr);
  a.vu.chgResource(2, &h2_, Values().u32(PRIORITY, 9).data(), 1, nullptr);
  a.vu.addResource(2, &h3_, Values().text(NAME, "g3").data(), 1, nullptr);
  a.vu.chgClass(1, Values().u32(C_TIMEOUT, 7).data(), 1, nullptr);
  std::string second = a.takeBlock();

  b.vu.getTree()->mountTree();
  EXPECT_TRUE(b.vu.getTree()->isMounted());
  b.apply(second);
  // The two counters part between apply and commit: applied() already counts the staged block (2)
  // while cvn() stays at the committed version (1). The abort brings applied() back to 1.
  EXPECT_EQ(b.applied(), 2u);
  EXPECT_EQ(b.cvn(), 1u);
  EXPECT_EQ(b.rows(), rowsBefore);  // readers see committed data only
  EXPECT_EQ(b.controlRow(), controlBefore);
  b.vu.abortUpdates();
  b.vu.getTree()->unmountTree();
  EXPECT_FALSE(b.vu.getTree()->isMounted());
  EXPECT_EQ(b.applied(), 1u);
  EXPECT_EQ(b.cvn(), 1u);
  EXPECT_EQ(b.rows(), rowsBefore);
  EXPECT_EQ(b.controlRow(), controlBefore);

  // Nothing of the aborted block lingers: it applies afresh.
  b.applyCommit(second);
  EXPECT_EQ(b.cvn(), 2u);
  auto rows = b.rows();
  // h1 is gone, so h2 moves up to index 0 with its new priority, and h3 is added at the end.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Priority"], "u32:9");
  EXPECT_EQ(rows[1]["Name"], "s:g3");
  EXPECT_EQ(b.controlRow()[0]["TimeOut"], "u32:7");
}

// A full block replaces whatever the receiver holds, whether that is nothing (b) or an unrelated
// configuration (c), and sets its version to the sender's.
TEST_F(VerUpdTest, FullBlockReproducesTheConfigurationOnAnotherNode) {
  Node a(rootOf("a")), b(rootOf("b")), c(rootOf("c"));
  a.applyCommit(defineSome(a));
  a.vu.clearUpdates();
  a.vu.chgResource(2, &h2_, Values().u32(MEMBER_LOCATION, 2).data(), 1, nullptr);
  a.sendLocal();
  ASSERT_EQ(a.cvn(), 2u);
  // c has a configuration of its own, even of a higher version, that the full block replaces.
  for (uint64_t i = 0; i < 3; ++i) {
    zq_resource_handle_t h = handle(100 + i);
    c.vu.addResource(2, &h, Values().text(NAME, "stale").data(), 1, nullptr);
    c.sendLocal();
  }
  // One higher than a's version 2. Unlike a change block, the full block must not be refused as
  // old, and it takes c back from 3 to 2.
  ASSERT_EQ(c.cvn(), 3u);

  std::string full = a.fullBlock();
  b.applyCommit(full);
  c.applyCommit(full);
  for (Node* n : {&b, &c}) {
    EXPECT_EQ(n->cvn(), a.cvn());
    EXPECT_EQ(n->rows(), a.rows());
    EXPECT_EQ(n->controlRow(), a.controlRow());
  }
  // Deltas go on from the transferred version on every node alike.
  a.vu.delResource(2, &h1_, nullptr);
  // This is version 3, a number c had already reached with its own stale rows. It is accepted
  // because the full block reset c to 2.
  std::string next = a.sendLocal();
  c.applyCommit(next);
  EXPECT_EQ(c.cvn(), 3u);
  EXPECT_EQ(c.rows(), a.rows());

  // An empty registry still gives a block, and it empties a full one.
  Node e(rootOf("e"));
  std::string empty = e.fullBlock();
  EXPECT_FALSE(empty.empty());
  // An empty registry is at version 0, so b drops from 2 to 0, loses its rows, and its TimeOut of
  // 90 returns to the default 60.
  b.applyCommit(empty);
  EXPECT_TRUE(b.rows().empty());
  EXPECT_EQ(b.controlRow()[0]["TimeOut"], "u32:60");
  EXPECT_EQ(b.cvn(), 0u);
}

// Toggles the lowest bit of one byte. An XOR with 1 always changes the byte, so the result is
// never equal to the input. s is taken by value, so the caller's block stays intact.
std::string flipped(std::string s, size_t i) {
  s[i] = static_cast<char>(s[i] ^ 0x01);
  return s;
}

TEST_F(VerUpdTest, OldCorruptedOrTruncatedBlocksAreRefusedAndChangeNothing) {
  Node a(rootOf("a")), b(rootOf("b"));
  std::string first = defineOnBoth(a, b);
  a.vu.chgResource(2, &h1_, Values().u32(PRIORITY, 7).data(), 1, nullptr);
  std::string second = a.takeBlock();
  const auto rows = b.rows();
  const auto control = b.controlRow();

  // A block whose checksum is right but whose value inside is not.
  Block crafted = decodeBlock(second.data(), second.size());
  // The length 9 is passed explicitly because the literal contains zero bytes, at which a plain C
  // string would end. Encoding the block again gives it a matching checksum, so only the check of
  // the value itself can refuse it.
  crafted.changes[0].cells[0].value = std::string("\x08\0\0\0\x01\xff\xff\xff\xff", 9);
  struct Case {
    std::string name;
    std::string block;
    int error;
  };
  std::vector<Case> cases = {
      {"already committed", first, SR_ERR_OLD_BLOCK},
      {"empty", "", SR_ERR_BAD_BLOCK},
      {"trailing byte", second + "x", SR_ERR_BAD_BLOCK},
      {"malformed value", encodeBlock(crafted), SR_ERR_BAD_BLOCK},
  };
  // Covers every shorter length, from 0 up to one byte less than the whole block.
  for (size_t n = 0; n < second.size(); ++n) {
    cases.push_back({"truncated to " + std::to_string(n), second.substr(0, n), SR_ERR_BAD_BLOCK});
  }
  // Covers every byte, including those that hold the version and the checksum. Each must give
  // SR_ERR_BAD_BLOCK, so damage has to be noticed before the version is judged; otherwise a
  // flipped version could be reported as an old block.
  for (size_t i = 0; i < second.size(); ++i) {
    cases.push_back({"flipped byte " + std::to_string(i), flipped(second, i), SR_ERR_BAD_BLOCK});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on the same node without an abort in between. A refused apply must leave
    // nothing staged, or the next case would fail with SR_ERR_STATE instead of its own code.
    EXPECT_EQ(errorIdOf([&] { b.apply(c.block); }), c.error);
    EXPECT_EQ(b.cvn(), 1u);
    EXPECT_EQ(b.applied(), 1u);
  }
  EXPECT_EQ(b.rows(), rows);
  EXPECT_EQ(b.controlRow(), control);

  // Commit and apply out of turn.
  EXPECT_EQ(errorIdOf([&] { b.commit(second); }), SR_ERR_STATE);
  b.apply(second);
  // A second apply is refused while one is staged, and so is a commit of a different block.
  // Neither refusal disturbs the staged block, as the commit after them shows.
  EXPECT_EQ(errorIdOf([&] { b.apply(second); }), SR_ERR_STATE);
  EXPECT_EQ(errorIdOf([&] { b.commit(first); }), SR_ERR_STATE);
  b.commit(second);
  EXPECT_EQ(b.cvn(), 2u);
  EXPECT_EQ(b.rows()[0]["Priority"], "u32:7");
}

TEST_F(VerUpdTest, AFullDiskRefusesTheBlockAndLeavesTheRegistryUsable) {
  Node a(rootOf("a")), b(rootOf("b"));
  defineOnBoth(a, b);
  const auto rows = b.rows();
  // Two thousand rows in a single block need far more than the four extra pages allowed below, so
  // the write runs out of space part way through the apply.
  for (uint64_t i = 0; i < 2000; ++i) {
    zq_resource_handle_t h = handle(1000 + i);
    a.vu.addResource(2, &h, Values().text(NAME, "a name long enough to fill pages quickly").data(), 1, nullptr);
  }
  std::string big = a.takeBlock();
  b.vu.getTree()->registry()->store().limitGrowthForTest(4);
  EXPECT_EQ(errorIdOf([&] { b.apply(big); }), SR_ERR_STORE);
  EXPECT_EQ(b.cvn(), 1u);
  // No abort is called: the failed apply has to undo its own partial work and put the applied
  // version back to 1.
  EXPECT_EQ(b.applied(), 1u);
  EXPECT_EQ(b.rows(), rows);
  // Raises the cap far above what the block needs. The same bytes then apply, which shows that the
  // node needs no reopening after the failure.
  b.vu.getTree()->registry()->store().limitGrowthForTest(1 << 20);
  b.applyCommit(big);
  EXPECT_EQ(b.cvn(), 2u);
  EXPECT_EQ(b.rows().size(), rows.size() + 2000);
}

// A text file beside a node's registry can make its apply fail or wait. The manual clock lets the
// 30 second delay be tested without waiting for it.
TEST_F(VerUpdTest, ANodesFaultSettingDelaysOrRefusesItsApply) {
  zq::testing::ScopedManualClock clock;
  Node a(rootOf("a")), b(rootOf("b"));
  defineOnBoth(a, b);
  zq_resource_handle_t h = handle(77);
  a.vu.addResource(2, &h, Values().text(NAME, "g77").data(), 1, nullptr);
  const std::string block = a.takeBlock();
  const std::string faults =
      std::filesystem::path(qopl_rmf::RMTree::registryPath(kCluster, b.root.c_str())).parent_path() / "faults";
  // Opening the stream truncates the file, so each call replaces the earlier setting. The
  // temporary stream is closed at the end of the statement, so the text is on file before the next
  // apply reads it.
  auto setting = [&](const char* text) { std::ofstream(faults) << text; };
  setting("apply fail\n");
  EXPECT_EQ(errorIdOf([&] { b.apply(block); }), SR_ERR_STATE);
  EXPECT_EQ(b.applied(), 1u);
  // A delay holds the apply on the process clock; lines of other forms set nothing.
  setting("commit fail\napply delay 30\napply delay many\n");
  // The apply blocks until the clock is moved, so it runs on a second thread while this one
  // advances the time.
  auto applied = std::async(std::launch::async, [&] { b.apply(block); });
  // The clock may move only once the apply is waiting on it. Advanced earlier, the 29 seconds
  // would pass before the delay began and the sums below would not hold.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(29));
  // At 29 of 30 seconds the apply must still be held. The 50 milliseconds are real time, given to
  // the thread to finish wrongly.
  EXPECT_EQ(applied.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(1));
  // get() waits for the thread and rethrows what the apply threw, so a failure there fails the
  // test.
  applied.get();
  EXPECT_EQ(b.applied(), 2u);
  // The commit goes through although the file still says "commit fail".
  b.commit(block);
  a.applyCommit(block);
  a.vu.clearUpdates();
  // Without the file the node applies at once.
  std::filesystem::remove(faults);
  zq_resource_handle_t h2 = handle(78);
  a.vu.addResource(2, &h2, Values().text(NAME, "g78").data(), 1, nullptr);
  b.applyCommit(a.takeBlock());
  // Version 1 came from defineOnBoth, 2 from g77 and 3 from g78.
  EXPECT_EQ(b.cvn(), 3u);
}

TEST_F(VerUpdTest, BadRequestsAreRefusedWithThePlatformException) {
  Node a(rootOf("a"));
  // Each entry is one bad call, run on its own. The resource table has eight attributes with ids 0
  // to 7, so 8 is the first id past its end.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"unknown class index", [&] { a.vu.delResource(9, &h1_, nullptr); }},
      {"attribute id past the table", [&] { a.vu.chgResource(2, &h1_, Values().u32(8, 1).data(), 1, nullptr); }},
      {"negative attribute id", [&] { a.vu.chgClass(1, Values().u32(-1, 1).data(), 1, nullptr); }},
      {"no handle", [&] { a.vu.addResource(2, nullptr, nullptr, 0, nullptr); }},
      {"history asked for", [&] { qopl_rmf2v::vu_version_t v = 0; void* d; int n; a.vu.bldChanges(&v, d, n); }},
      {"cluster name with a slash", [&] { qopl_rmf::RMTree t("../x", rootOf("a").c_str()); }},
      {"unknown column", [&] {
         qopl_rmf::RMTableResult* r = a.control->selectAll();
         const char* name = "NoSuchColumn";
         zq_value_t v;
         zq_value_t* slot = &v;
         try {
           a.control->readRow(r, 0, &name, &slot, 1);
         } catch (...) {
           // The result is released on the failing path too, then the exception is thrown on so
           // that errorIdOf can read its code.
           a.control->releaseResult(r);
           throw;
         }
         a.control->releaseResult(r);
       }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorIdOf(call), SR_ERR_ARGUMENT);
  }
  // The refused requests left nothing behind: not one was collected for the next block.
  EXPECT_EQ(a.vu.collectedCount(), 0u);
  const char* name = "Name";
  zq_value_t v;
  zq_value_t* slot = &v;
  // The arguments are valid here and the registry is empty, so a missing row has its own code,
  // apart from SR_ERR_ARGUMENT.
  EXPECT_EQ(errorIdOf([&] { a.groups->readRowByKey(&h1_, &name, &slot, 1); }), SR_ERR_NO_ROW);
}

}  // namespace
}  // namespace zq::sr::test
