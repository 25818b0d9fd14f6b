// Work-item histories: records by resource, tokens per begin stamp, the record cap, queries, and
// the history file written under the install root at the end of a work item.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "engine/core/tests/core_fixture.h"

namespace {

class HistoryTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  void record(const char* resource, const char* message) {
    QelImmStr id(resource ? resource : "", s().dictionary());
    s().recordHistory(resource ? id.getHandle() : nullptr, message);
  }
  std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HistoryTest, AWorkItemsHistoryIsWrittenToTheHistoryFileAndReadsBack) {
  QelResource* r = make("R1");
  EXPECT_EQ(engine->Qel_Ins_Footprint("fp-1"), 0);  // no history open yet: nothing to copy to
  record("R1", "QELL6181I Variable x set to 1");
  record(nullptr, "plain message");
  record("R1", "second");
  s().setHistoryFootprint("fp-1");
  EXPECT_EQ(s().getNumberOfHistoryRecords(), 3u);
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s().getCurrentHistory(), nullptr);
  const std::string path = root.file("/var/zq/wihist.dvs");
  std::vector<char> bytes = readFile(path);
  ASSERT_FALSE(bytes.empty());
  QelDvParsedVector v = QelDvParsedVector::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.major, 0x80001u);
  const auto* t = v.table(0x80000602);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0].cells[0], 1u);  // token
  EXPECT_EQ(v.text(t->rows[0].cells[5]), "fp-1");
  ASSERT_EQ(t->rows[0].blocks.size(), 3u);  // in recording order across resources
  EXPECT_EQ(v.text(t->rows[0].blocks[0][0]), "R1");
  EXPECT_EQ(v.text(t->rows[0].blocks[0][1]), "QELL6181I Variable x set to 1");
  EXPECT_EQ(t->rows[0].blocks[1][0], 0u);  // no resource
  EXPECT_EQ(v.text(t->rows[0].blocks[1][1]), "plain message");
  EXPECT_EQ(v.text(t->rows[0].blocks[2][1]), "second");
  // A work item that records nothing writes nothing.
  ::unlink(path.c_str());
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  (void)r;
}

TEST_F(HistoryTest, AHistoryFileNameThatIsALinkIsReplacedNotFollowed) {
  const std::string path = root.file("/var/zq/wihist.dvs");
  const std::string victim = root.file("/victim");
  { std::ofstream(victim) << "keep"; }
  ::mkdir(root.file("/var").c_str(), 0700);
  ::mkdir(root.file("/var/zq").c_str(), 0700);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  record(nullptr, "m");
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  std::vector<char> kept = readFile(victim);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(HistoryTest, TokensAreTheLowestFreePerBeginStampAndTheCapDropsWholeHistories) {
  // Sequences through the facade have no current context: each history begins at the clock's
  // time; two at the same moment get tokens 1 and 2.
  record(nullptr, "a");
  s().closeCurrentHistory();
  record(nullptr, "b");
  EXPECT_EQ(s().getCurrentHistory()->getToken(), 2u);
  s().closeCurrentHistory();
  cv_nowMS += 1000;
  record(nullptr, "c");
  EXPECT_EQ(s().getCurrentHistory()->getToken(), 1u);
  record(nullptr, "d");
  s().closeCurrentHistory();
  EXPECT_EQ(s().getNumberOfHistories(), 3u);
  EXPECT_EQ(s().getNumberOfHistoryRecords(), 4u);
  // Over the cap the oldest history goes, and its token is free again for its stamp.
  s().setMaxNumOfHistoryRecordsForTest(3);
  record(nullptr, "e");  // 4 held > 3: the first history (1 record) is dropped
  EXPECT_EQ(s().getNumberOfHistories(), 3u);
  EXPECT_EQ(s().getNumberOfHistoryRecords(), 4u);
  s().closeCurrentHistory();
  cv_nowMS -= 1000;
  record(nullptr, "f");
  EXPECT_EQ(s().getCurrentHistory()->getToken(), 1u);
  s().closeCurrentHistory();
  // Many histories of one stamp: tokens stay dense and the lookup stays cheap.
  s().setMaxNumOfHistoryRecordsForTest(QelStructure::cuDefaultMaxNumOfHistoryRecords);
  cv_nowMS += 5000;
  for (int i = 0; i < 5000; ++i) {
    record(nullptr, "x");
    s().closeCurrentHistory();
  }
  record(nullptr, "y");
  EXPECT_EQ(s().getCurrentHistory()->getToken(), 5001u);
  s().closeCurrentHistory();
}

TEST_F(HistoryTest, QueriesSelectByTokenRangeAndResources) {
  QelResource* a = make("A");
  make("B");
  record("A", "a1");
  record("B", "b1");
  QelTime::Stamp first = s().getCurrentHistory()->getBegin();
  s().closeCurrentHistory();
  cv_nowMS += 2000;
  record("B", "b2");
  s().closeCurrentHistory();
  // Iteration per resource, in history order.
  std::vector<std::string> seen;
  auto collect = [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* m, void* p) {
    static_cast<std::vector<std::string>*>(p)->push_back(m);
    return 1;
  };
  EXPECT_EQ(s().forEachResourceHistoryMsg(s().locateResource("B"), collect, &seen), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"b1", "b2"}));
  // A deleted resource's messages come with the global iteration.
  delete a;
  seen.clear();
  EXPECT_EQ(engine->forEachGlobalHistoryMsg(collect, &seen), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "QELL6287I Resource deleted"}));

  // QueryHistory through a work item: the exact history, a range that ends before it begins,
  // the resource scope filtered to B.
  B b;
  b.procedure("MAIN");
  b.record(P::instDefineQuery, descriptor(1, 0x80000603, {0x8010, 0x8020, 0x8030, 0x8040, 0x8050, 0x8061}, {}));
  b.record(P::instQueryHistory, {1, 0, 0, 0, 0, 0, 0});  // every history
  b.record(P::instDefineQuery, descriptor(2, 0x80000601, {0x1011, 0x8010, 0x8020, 0x8030, 0x8040, 0x8050, 0x8061}, {0x8071}));
  b.record(P::instAddByName, {1, b.str("B")});
  b.record(P::instQueryHistory, {2, 1, first.getDate(), first.getTime(), 0, 0, 1});
  b.record(P::instDefineQuery, descriptor(3, 0x80000603, {0x8010}, {}));
  b.record(P::instQueryHistory, {3, 0, first.getDate(), first.getTime() + 5, first.getDate(), first.getTime(), 2});
  EXPECT_EQ(run(b), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  ASSERT_NE(answer.table(1), nullptr);
  EXPECT_EQ(answer.table(1)->rows.size(), 3u);  // the deletion recorded a history of its own
  const auto* t2 = answer.table(2);
  ASSERT_NE(t2, nullptr);
  ASSERT_EQ(t2->rows.size(), 1u);  // B's records of the first history only
  EXPECT_EQ(answer.text(t2->rows[0].cells[0]), "B");
  ASSERT_EQ(t2->rows[0].blocks.size(), 1u);
  EXPECT_EQ(answer.text(t2->rows[0].blocks[0][0]), "b1");
  EXPECT_TRUE(answer.table(3)->rows.empty());
}

}  // namespace

namespace {

TEST_F(HistoryTest, RecordingTracesTheCountEvery1024Records) {
  cv_traces.clear();
  record("R", "a");
  record(nullptr, "b");
  ASSERT_EQ(cv_traces.size(), 3u);
  EXPECT_EQ(cv_traces[0], "ZOLME-HIST: 0");
  EXPECT_EQ(cv_traces[1], "ZOLME-Hist for R: a");
  EXPECT_EQ(cv_traces[2], "ZOLME-Hist for <NULL>: b");
  for (int i = 2; i < 1024; ++i) record(nullptr, "x");
  cv_traces.clear();
  record(nullptr, "y");
  ASSERT_EQ(cv_traces.size(), 2u);
  EXPECT_EQ(cv_traces[0], "ZOLME-HIST: 1024");
}

}  // namespace
