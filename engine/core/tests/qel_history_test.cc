// Work-item histories: records by resource, tokens per begin stamp, the record cap, queries, and
// the history file written under the install root at the end of a work item.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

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

// Many resources recorded in scattered order, each run of records broken by records of no
// resource: every record lands in its resource's history (found by its id again and again, as the
// history's id table grows), the resource query gives one row per resource in id order after the
// row of no resource, each with its records in recording order, and a resource's own walk gives
// its records alone.
TEST_F(HistoryTest, ResourceHistoriesAreFoundByTheirIdAndQueriedInIdOrder) {
  make("R17");
  s().closeCurrentHistory();  // what the making recorded stays in a history of its own
  std::vector<std::string> seen;
  auto collect = [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* m, void* p) {
    static_cast<std::vector<std::string>*>(p)->push_back(m);
    return 1;
  };
  EXPECT_EQ(s().forEachResourceHistoryMsg(s().locateResource("R17"), collect, &seen), 1);
  std::map<std::string, std::vector<std::string>> expected;
  std::vector<std::string> none;
  for (int i = 0; i < 1500; ++i) {
    const std::string id = "R" + std::to_string(i * 7919 % 300);
    const std::string message = id + "#" + std::to_string(i);
    record(id.c_str(), message.c_str());
    expected[id].push_back(message);
    if (i % 4 == 0) {
      record(nullptr, ("none#" + std::to_string(i)).c_str());
      none.push_back("none#" + std::to_string(i));
    }
  }
  std::vector<std::string> r17 = seen;
  r17.insert(r17.end(), expected["R17"].begin(), expected["R17"].end());
  seen.clear();
  EXPECT_EQ(s().forEachResourceHistoryMsg(s().locateResource("R17"), collect, &seen), 1);
  EXPECT_EQ(seen, r17);

  const QelDvTableDescriptorData descriptor(0x80000601, 0x80000601,
                                            {0x1011, 0x8010, 0x8020, 0x8030, 0x8040, 0x8050, 0x8061}, {0x8071});
  QelDataVector::OutMsg out(nullptr, QelPart::Request::getCurrent(), s().dictionary(), nullptr, false, false);
  QelDataVector::OutMsgTable* table = out.addTable(descriptor.get(), nullptr, 0);
  ASSERT_EQ(s().queryHistory(table, nullptr, 0xFFFFFFFFu, 0, 0, 0, 0), 1);
  const std::vector<std::uint32_t> words = qelDvExternalize(&out);
  const QelDvParsedVector answer = QelDvParsedVector::parse(words.data(), 4 * words.size());
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(answer.tables.size(), 1u);
  const auto& rows = answer.tables[0].rows;
  ASSERT_EQ(rows.size(), expected.size() + 1);
  auto messages = [&](const auto& row) {
    std::vector<std::string> out;
    for (const auto& block : row.blocks) out.push_back(answer.text(block[0]));
    return out;
  };
  EXPECT_EQ(messages(rows[0]), none);
  std::size_t at = 1;
  for (const auto& [id, records] : expected) {
    EXPECT_EQ(answer.text(rows[at].cells[0]), id);
    EXPECT_EQ(messages(rows[at]), records) << id;
    ++at;
  }
}

// Before a save the texts a history keeps become dictionary entries: every record, of either
// kind and of any resource, keeps its message and place, and records made after it follow.
TEST_F(HistoryTest, InterningTheTextsKeepsEveryRecordInOrderAndLaterOnesFollow) {
  make("R1");
  s().closeCurrentHistory();
  QelImmStr entry("an entry", s().dictionary());
  std::vector<std::pair<std::string, std::string>> expected;  // (id, message) in recording order
  auto add = [&](int i) {
    const char* id = i % 3 == 0 ? nullptr : i % 3 == 1 ? "R1" : "R2";
    if (i % 5 == 0) {
      QelImmStr rid(id ? id : "", s().dictionary());
      s().recordHistory(id ? rid.getHandle() : nullptr, entry.getHandle(), 1, 2);
      expected.emplace_back(id ? id : "", "an entry");
    } else {
      const std::string line = "line " + std::to_string(i % 40) + " of " + (id ? id : "none");
      record(id, line.c_str());
      expected.emplace_back(id ? id : "", line);
    }
  };
  auto check = [&](const char* when) {
    const std::vector<std::pair<QelImmStr::Handle*, QelImmStr::Handle*>> records = s().getCurrentHistory()->records();
    ASSERT_EQ(records.size(), expected.size()) << when;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(QelImmStr::getText(records[i].first).c_str(), std::string(records[i].first ? expected[i].first : "<NULL>"))
          << when << " " << i;
      ASSERT_NE(records[i].second, nullptr) << when << " " << i;
      EXPECT_EQ(QelImmStr::getText(records[i].second).c_str(), expected[i].second) << when << " " << i;
    }
    std::vector<std::string> seen, r1;
    auto collect = [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* m, void* p) {
      static_cast<std::vector<std::string>*>(p)->push_back(m);
      return 1;
    };
    EXPECT_EQ(s().forEachResourceHistoryMsg(s().locateResource("R1"), collect, &seen), 1);
    for (const auto& [id, message] : expected) {
      if (id == "R1") r1.push_back(message);
    }
    seen.erase(seen.begin(), seen.end() - std::ptrdiff_t(std::min(seen.size(), r1.size())));
    EXPECT_EQ(seen, r1) << when;
  };
  for (int i = 0; i < 300; ++i) add(i);
  s().internHistoryTexts();
  EXPECT_EQ(s().getCurrentHistory()->numberOfOwnTexts(), 0u);
  check("interned");
  for (int i = 300; i < 700; ++i) add(i);
  EXPECT_GT(s().getCurrentHistory()->numberOfOwnTexts(), 0u);
  check("after");
  s().internHistoryTexts();
  check("twice");
}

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

namespace {

// The texts a history keeps of its own, against a map: each distinct text stored once, read
// back whole (with its NUL) across chunk boundaries, numbered in order of first storing. After
// the lookup is released (between rounds) the texts still read back, and interning goes on
// with every offset and number as before.
TEST(HistoryTextsTest, EachDistinctTextIsStoredOnceAndReadsBack) {
  QelHistoryTexts texts;
  std::map<std::string, std::uint64_t> seen;
  std::vector<std::string> byNumber;
  std::mt19937 random(7);
  const std::string big(3u << 20, 'x');  // larger than any chunk
  std::vector<std::string> pool = {"", "a", std::string("nul\0inside", 11), big, big + "y"};
  for (int i = 0; i < 3000; ++i) pool.push_back("BINDER: line " + std::to_string(i) + std::string(i % 97, '.'));
  auto check = [&] {
    EXPECT_EQ(texts.numberOfTexts(), seen.size());
    for (const auto& [t, offset] : seen) {
      const std::string_view back = texts.text(offset);
      ASSERT_EQ(back, t);
      EXPECT_EQ(back.data()[back.size()], '\0');
      ASSERT_LT(texts.number(offset), byNumber.size());
      EXPECT_EQ(byNumber[texts.number(offset)], t);
    }
  };
  for (int round = 0; round < 3; ++round) {
    // Each round draws from more of the pool: texts stored before and texts new to the round.
    const std::size_t drawn = pool.size() * (round + 1) / 3;
    for (int step = 0; step < 20000; ++step) {
      const std::string& t = pool[random() % drawn];
      const std::uint64_t offset = texts.intern(t);
      auto [it, added] = seen.emplace(t, offset);
      if (added) byNumber.push_back(t);
      ASSERT_EQ(it->second, offset) << "a stored text is found again, round " << round;
    }
    check();
    texts.releaseLookup();
    check();
  }
  EXPECT_LT(texts.footprint(), 3 * big.size() + 4 * 1024 * 1024);
  texts.clear();
  EXPECT_EQ(texts.numberOfTexts(), 0u);
  EXPECT_EQ(texts.text(texts.intern("again")), "again");
}

// Texts kept as lists of shared words: every way a text can begin, end or run its spaces and
// slashes reads back as it was, texts that differ only where words are cut stay apart, and a
// text recorded again is found again (also one that begins like a longer stored text).
TEST(HistoryTextsTest, TextsSplitIntoWordsReadBackAndStayApart) {
  const std::vector<std::string> cases = {
      "", " ", "   ", "/", "//", " / ", "a", "a ", " a", "a  b", "a b", "ab", "a/b", "a /b", "a/ b", "a//b",
      "/a/", "a/b/", "BINDER:    ...bind R1/Fixed/NRV.Test/n1 to n1/Node/NRV.PeerNode...",
      "BINDER:    ...bind R1/Fixed/NRV.Test/n1 to n1/Node/NRV.PeerNode", "BINDER:    ...bind R1/Fixed/NRV.Test/n1",
      "BINDER:    ...bind R1/Fixed/NRV.Test/n10 to n1/Node/NRV.PeerNode...", std::string("x\0 y/\0", 7),
      std::string(200, ' ') + "tail", std::string(300, '/')};
  QelHistoryTexts texts;
  std::vector<std::uint64_t> offsets;
  for (const std::string& t : cases) offsets.push_back(texts.intern(t));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(texts.text(offsets[i]), cases[i]) << i;
      ASSERT_EQ(texts.intern(cases[i]), offsets[i]) << "found again: " << i;
      for (std::size_t j = 0; j < i; ++j) ASSERT_NE(offsets[i], offsets[j]) << i << " " << j;
    }
  }
  EXPECT_EQ(texts.numberOfTexts(), cases.size());
}

// The words a text is kept as, against a byte-by-byte split, for random texts of letters, spaces,
// slashes and NULs whose breaks fall at every place of the eight-byte pieces the split reads.
TEST(HistoryTextsTest, ATextsWordsAreItsRunsBetweenSpacesAndSlashes) {
  auto reference = [](const std::string& t) {
    std::vector<std::string> words;
    for (std::size_t begin = 0; begin < t.size();) {
      std::size_t end = begin;
      if (t[end] == '/') {
        ++end;
      } else {
        while (end < t.size() && t[end] == ' ') ++end;
      }
      while (end < t.size() && t[end] != ' ' && t[end] != '/') ++end;
      words.push_back(t.substr(begin, end - begin));
      begin = end;
    }
    return words;
  };
  QelHistoryTexts texts;
  std::mt19937 random(11);
  const char alphabet[] = {'a', 'b', ' ', '/', '\0', '.', char(0xA0), char(0x2F + 0x80)};
  for (int i = 0; i < 3000; ++i) {
    std::string t(random() % 40, 'x');
    // Mostly letters, so that words run long enough to cross the pieces.
    for (char& c : t) c = random() % 3 ? 'a' + char(random() % 26) : alphabet[random() % sizeof alphabet];
    const std::uint64_t offset = texts.intern(t);
    std::vector<std::string> words;
    texts.forEachWord(offset, [&](std::string_view w) { words.emplace_back(w); });
    ASSERT_EQ(words, reference(t)) << i;
    ASSERT_EQ(texts.text(offset), t) << i;
  }
}

// The history file, written in pieces straight from the history, against the default query's
// answer built as an output message: the same table and the same dictionary entry for each
// number. The history mixes lines recorded as text and as entries, texts shared between them
// and with resource ids, and is large enough for several of the writer's buffers.
TEST_F(HistoryTest, TheHistoryFileIsTheQueryAnswerOfTheHistory) {
  make("R1");
  make("R2");
  QelImmStr shared("shared line", s().dictionary());
  for (int i = 0; i < 4000; ++i) {
    const std::string line = "BINDER: option " + std::to_string(i % 700) + " of R" + std::to_string(i % 3) +
                             " -------------------------------------------------------------";
    record(i % 3 ? nullptr : "R1", line.c_str());
    if (i % 500 == 0) {
      record("R2", "shared line");                       // a text the dictionary holds
      s().recordHistory(nullptr, shared.getHandle(), 1, 2);  // and that entry itself
      record("R2", "R1");                                 // a resource id as a message
      record(nullptr, "");
    }
  }
  s().setHistoryFootprint("fp-big");
  QelStructure::History* h = s().getCurrentHistory();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->numberOfOwnTexts(), 2100u + 3u);  // the shared entry's text is kept apart too
  const unsigned token = h->getToken();
  const QelTime::Stamp begin = h->getBegin();
  s().closeCurrentHistory();
  const std::vector<char> bytes = readFile(root.file("/var/zq/wihist.dvs"));
  ASSERT_GT(bytes.size(), 3u * 65536u);
  const QelDvParsedVector file = QelDvParsedVector::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.integrity, 0u);
  EXPECT_EQ(file.total, bytes.size());
  EXPECT_EQ(file.major, 0x80001u);

  const QelDvTableDescriptorData descriptor(0x80000602, 0x80000602, {0x8010, 0x8020, 0x8030, 0x8040, 0x8050, 0x8061},
                                            {0x1011, 0x8071});
  QelDataVector::OutMsg out(nullptr, QelPart::Request::getCurrent(), s().dictionary(), nullptr, false, false);
  QelDataVector::OutMsgTable* table = out.addTable(descriptor.get(), nullptr, 0);
  ASSERT_EQ(s().queryHistory(table, nullptr, token, begin.getDate(), begin.getTime(), 0, 0), 1);
  const std::vector<std::uint32_t> words = qelDvExternalize(&out);
  const QelDvParsedVector answer = QelDvParsedVector::parse(words.data(), 4 * words.size());
  ASSERT_TRUE(answer.ok);

  EXPECT_EQ(file.total, answer.total);
  EXPECT_EQ(file.texts, answer.texts);
  ASSERT_EQ(file.tables.size(), 1u);
  ASSERT_EQ(answer.tables.size(), 1u);
  const auto& f = file.tables[0];
  const auto& a = answer.tables[0];
  EXPECT_EQ(f.id, a.id);
  EXPECT_EQ(f.scope, a.scope);
  EXPECT_EQ(f.fixed, a.fixed);
  EXPECT_EQ(f.block, a.block);
  ASSERT_EQ(f.rows.size(), 1u);
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].cells, a.rows[0].cells);
  EXPECT_EQ(f.rows[0].blocks, a.rows[0].blocks);
  EXPECT_EQ(file.text(f.rows[0].cells[5]), "fp-big");
  // One entry per text: the text recorded as text and the entry share a number, and so do the
  // id R1 and the message "R1".
  std::map<std::string, unsigned> numberOf;
  for (const auto& block : f.rows[0].blocks) {
    for (unsigned n : block) {
      if (!n) continue;
      auto [it, added] = numberOf.emplace(file.text(n), n);
      EXPECT_EQ(it->second, n) << file.text(n);
    }
  }
  EXPECT_EQ(f.rows[0].blocks.size(), 4000u + 8u * 4u);
}

}  // namespace

