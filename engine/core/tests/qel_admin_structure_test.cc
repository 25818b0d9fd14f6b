// The administration structure and interpreter (diagnostic snapshots and recordings in the
// confined folder, record offsets, the configuration instructions) and the schedule interpreter
// run on a schedule part that the configuration manager applies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/core/tests/admin_fixture.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

// Runs diagnostic and configuration instructions as administration work items and checks three
// results: the return code with its reason, the files left in the confined folder, and the objects
// held by the manager and the structures. Parts are assembled with B, written as word files and
// staged by a read; their MAIN runs only when an apply follows. Where an instruction has to be
// reached without the preprocessor, a test calls the structure or the interpreter directly with
// its own Context.
class AdminStructureTest : public AdminTest {
 protected:
  // The mask drops the file type bits, so a regular file of st_mode 0100600 compares equal to
  // 0600.
  static unsigned mode(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(file(name).c_str(), &st), 0);
    return unsigned(st.st_mode & 0777);
  }
  // Copies with memcpy because the offset need not be aligned for a word. A word that would pass
  // the end reads as 0, the same as a stored zero, so callers have to check the size first.
  static std::uint32_t wordAt(const std::string& data, std::size_t offset) {
    std::uint32_t w = 0;
    if (offset + 4 <= data.size()) std::memcpy(&w, data.data() + offset, 4);
    return w;
  }
  // Puts one instruction into MAIN with string parameters only; an instruction that takes numbers
  // needs its own B. An empty list gives an instruction without parameters, as for stopping a
  // recording.
  unsigned runOne(std::uint32_t code, std::initializer_list<const char*> strings) {
    B b;
    b.procedure("MAIN");
    std::vector<std::uint32_t> params;
    for (const char* s : strings) params.push_back(b.str(s));
    b.record(code, params);
    return runAdmin(b);
  }
};

TEST(DiagInfoRecordOffsetTest, RecordsStartAtTheNextMultipleOf80) {
  // Offset 0 gives 80 and not 0, so a record never lies at the very start of the file. A multiple
  // of 80 above that stays as it is, and 2141 goes up to 27 * 80 = 2160.
  const long cases[][2] = {{0, 80}, {1, 80}, {79, 80}, {80, 80}, {81, 160}, {2141, 2160}, {2160, 2160}};
  for (const auto& c : cases) EXPECT_EQ(QelAdmStructure::recordOffset(c[0]), c[1]) << c[0];
}

TEST_F(AdminStructureTest, RecordingWritesSnapshotPartRecordsAndEndRecord) {
  writeText("CFGWUKACFMP", "PROD x SETA\n");
  writeText("CFGSETA", "CFGLEVEL=1\nP1 STRUCTURE s\n");
  B part;
  part.procedure("MAIN");
  part.record(P::instCreateResource, {part.str("R1")});
  // Kept in a variable because the same words are written as the part file and later compared with
  // the bytes in the recording.
  const auto partWords = part.build(false, false);
  writeWords("CFGP1", partWords);

  EXPECT_EQ(runOne(P::instStartDiagInfoRecording, {"rec"}), 0u) << ::testing::PrintToString(retCodeRows());
  ASSERT_TRUE(QelAdmStructure::current->isRecordingDiagInfo());
  EXPECT_EQ(QelAdmStructure::current->getDiagInfoRecordDest(), "rec");
  EXPECT_EQ(mode("rec"), 0600u);
  // Taken before the read stages a part, because the snapshot in the file shows the state at the
  // start of the recording.
  const std::size_t snapshot = QelAdmStructure::current->getPersistentStorage()->getSnapshotSize();
  // A second start is refused and leaves the first recording running; the stop below still answers
  // 0 and completes "rec".
  EXPECT_EQ(runOne(P::instStartDiagInfoRecording, {"rec2"}), 8u);
  EXPECT_EQ(answer.reason, DV::getReasonCode(DV::rsnAlreadyInDiagInfoRecordingMode));

  // Reading the part is enough to record it; no apply takes place in this test.
  EXPECT_EQ(read("CFG", "PROD"), 0u);
  EXPECT_EQ(runOne(P::instStopDiagInfoRecording, {}), 0u);
  EXPECT_FALSE(QelAdmStructure::current->isRecordingDiagInfo());
  EXPECT_EQ(QelAdmStructure::current->getDiagInfoRecordDest(), "");

  const std::string data = readAll("rec");
  // With a snapshot of 2141 bytes the first record would start at 2160, and bytes 2141 to 2159
  // would be the zero filling checked below.
  const std::size_t first = std::size_t(QelAdmStructure::recordOffset(long(snapshot)));
  // 12 bytes are the record's three header words: kind, a zero word and the data length in bytes.
  // The assertion also keeps the loop below inside the data.
  ASSERT_GE(data.size(), first + 12);
  for (std::size_t i = snapshot; i < first; ++i) EXPECT_EQ(data[i], 0) << i;
  EXPECT_EQ(wordAt(data, first), unsigned(QelAdmStructure::RECORD_CONFIG_PART_STRUC));
  EXPECT_EQ(wordAt(data, first + 4), 0u);
  const std::size_t partBytes = partWords.size() * 4;
  EXPECT_EQ(wordAt(data, first + 8), partBytes);
  EXPECT_EQ(std::memcmp(data.data() + first + 12, partWords.data(), partBytes), 0);
  // The next record is placed from the end of the previous data: a record at 2160 with 100 data
  // bytes ends at 2272, so the next one starts at 2320.
  const std::size_t end = std::size_t(QelAdmStructure::recordOffset(long(first + 12 + partBytes)));
  // An exact size, so the end record is a bare header and nothing follows it.
  ASSERT_EQ(data.size(), end + 12);
  EXPECT_EQ(wordAt(data, end), unsigned(QelAdmStructure::RECORD_END));
  EXPECT_EQ(wordAt(data, end + 4), 0u);
  EXPECT_EQ(wordAt(data, end + 8), 0u);

  EXPECT_EQ(runOne(P::instStopDiagInfoRecording, {}), 4u);
  EXPECT_EQ(answer.reason, DV::getReasonCode(DV::rsnNotInDiagInfoRecordingMode));
}

// Destinations are created anew in the confined folder, mode 0600; an existing file (or link)
// and a name that is a path do not open.
TEST_F(AdminStructureTest, SnapshotDestinationsAreConfined) {
  EXPECT_EQ(runOne(P::instRecordDiagInfoSnapshot, {"snap"}), 0u);
  EXPECT_FALSE(QelAdmStructure::current->isRecordingDiagInfo());
  // The file is exactly as long as the snapshot: unlike a recording, it gets neither filling nor
  // an end record.
  EXPECT_EQ(readAll("snap").size(), QelAdmStructure::current->getPersistentStorage()->getSnapshotSize());
  EXPECT_EQ(mode("snap"), 0600u);
  // The link's target does not exist, so an open that followed the link would create it; the check
  // after the loop shows that it did not.
  std::filesystem::create_symlink(root.path() + "/outside", file("link"));

  struct Case {
    const char* destination;
    int error;
  };
  const Case cases[] = {{"snap", EEXIST}, {"link", EEXIST}, {"../snap", EINVAL}, {"/tmp/x", EINVAL}, {"..", EINVAL},
                        {"", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    QelPCode::Interpreter::Context context(nullptr);
    QelAdmStructure::current->recordDiagInfoSnapshot(&context, c.destination, true);
    EXPECT_EQ(context.getRetCode(), 8u);
    EXPECT_EQ(context.getRetCodeReason(), DV::getReasonCode(DV::rsnDiagInfoRecordingFailure));
    EXPECT_FALSE(QelAdmStructure::current->isRecordingDiagInfo());
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/outside"));
  // In a work item the preprocessor refuses such a name before the interpreter sees it.
  EXPECT_EQ(runOne(P::instStartDiagInfoRecording, {"../x"}), 12u);
  // The open failure's text: destination, OPEN ERROR, the error number and its message.
  EXPECT_EQ(runOne(P::instRecordDiagInfoSnapshot, {"snap"}), 8u);
  // The number is written out as 17, the value of EEXIST on Linux, while the message comes from
  // strerror and so follows the C library.
  EXPECT_EQ(retCodeRows().back(), rowOf(8, DV::rsnDiagInfoRecordingFailure,
                                        std::string("snap: OPEN ERROR 17: ") + std::strerror(EEXIST)));
}

TEST_F(AdminStructureTest, ApplyWithAnyOtherActionCancels) {
  writeText("CFGWUKACFMP", "PROD x SETA\n");
  writeText("CFGSETA", "CFGLEVEL=1\nP1 STRUCTURE s\n");
  B part;
  part.procedure("MAIN");
  part.record(P::instCreateResource, {part.str("R1")});
  writeWords("CFGP1", part.build(false, false));
  read("CFG", "PROD");
  ASSERT_EQ(manager()->getNumberOfConfigParts(), 1u);
  QelAdmStructure::AdminInterpreter interpreter;
  QelPCode::Interpreter::Context context(&interpreter);
  // The schedule test below applies with action 1; the 0 here discards the staged part instead.
  // That R1 is missing afterwards shows that MAIN did not run.
  interpreter.applyConfiguration(&context, 0);
  EXPECT_EQ(context.getRetCode(), 0u);
  EXPECT_EQ(manager()->getNumberOfConfigParts(), 0u);
  EXPECT_EQ(structure()->locateResource("R1"), nullptr);
}

// A schedule part run by the schedule interpreter: the update bracket on the schedule sources
// and the table checks of the queries; its reports reach the administration answer.
TEST_F(AdminStructureTest, SchedulePartRunsOnTheScheduleInterpreter) {
  writeText("CFGWUKACFMP", "PROD x SETA\n");
  writeText("CFGSETA", "CFGLEVEL=1\nS1 SCHEDULE a\n");
  B s;
  // A refused instruction does not end MAIN, so one run covers all the cases. The refused update
  // of "OTHER" leaves "SCH" open, and the schedule set after it still falls into that update.
  s.procedure("MAIN");
  s.record(P::instSetSchedule, {0, s.str("W"), 0});           // no update open: 8
  s.record(P::instUpdateConfiguration, {2, s.str("SCH")});
  s.record(P::instUpdateConfiguration, {1, s.str("OTHER")});  // still open: 8
  s.record(P::instSetSchedule, {0, s.str("W"), 0});
  s.record(P::instQuerySchedule, {7, s.str("W")});            // no such table: 8 "7"
  s.record(P::instQuerySchedule, {9, s.str("W")});            // other scope: 8
  s.record(P::instQuerySchedule, {10, s.str("W")});           // schedule scope: fine
  s.record(P::instCompleteConfiguration, {});
  s.record(P::instCompleteConfiguration, {});                 // none open: 8
  s.record(P::instUpdateConfiguration, {2, s.str("SCH2")});
  s.record(P::instDeleteConfiguration, {s.str("SCH2")});      // completes, then deletes
  s.record(P::instDeleteConfiguration, {s.str("NONE")});      // 4 "NONE"
  writeWords("CFGS1", s.build(false, false));
  // The read answers 0 although several instructions will be refused: those checks are made when
  // the part runs.
  EXPECT_EQ(read("CFG", "PROD"), 0u) << ::testing::PrintToString(retCodeRows());

  B b;
  b.procedure("MAIN");
  b.record(P::instApplyConfiguration, {1});
  // Supplies tables 9 and 10 but no 7, so the three queries meet a wrong scope, a fitting scope
  // and a missing table.
  const unsigned rc = runAdmin(b, [](DV::InpMsg& input) {
    // Static, so that the descriptors still exist when the work item runs after this lambda has
    // returned.
    static const QelDvTableDescriptorData other(9, 0x80000213, {0x11070}, {});
    static const QelDvTableDescriptorData sched(10, 0x80000701, {}, {});
    input.getOutMsg(0)->addTable(other.get(), nullptr, 0);
    input.getOutMsg(0)->addTable(sched.get(), nullptr, 0);
  });
  EXPECT_EQ(rc, 4u);  // the part's worse code raises the administration context to a warning
  const auto rows = retCodeRows();
  auto has = [&](const std::string& r) { return std::find(rows.begin(), rows.end(), r) != rows.end(); };
  auto r = &AdminTest::rowOf;
  EXPECT_TRUE(has(r(8, DV::rsnConfigurationUpdateModeIsStillSet, ""))) << ::testing::PrintToString(rows);
  EXPECT_TRUE(has(r(8, DV::rsnTableNotFound, "7")));
  EXPECT_TRUE(has(r(8, DV::rsnInvalidTableScope, std::to_string(0x80000213u))));
  EXPECT_TRUE(has(r(8, DV::rsnConfigurationUpdateModeIsNotSet, "")));
  EXPECT_TRUE(has(r(4, DV::rsnConfigurationSourceNotFound, "NONE")));
  // The search above cannot tell one row from two equal ones. The count can: no update open
  // (twice), update still open, table not found and wrong scope make five.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& x) { return x[0] == '8'; }), 5);

  QelSchStructure* sch = QelSchStructure::psCurrent;
  ASSERT_NE(sch, nullptr);
  QelConfig::Source* src = sch->locateConfigSource("SCH");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->getConfigPart(), manager()->locateConfigPart("CFGS1.SCHEDULE.a"));
  EXPECT_EQ(sch->locateConfigSource("SCH2"), nullptr);
  EXPECT_EQ(sch->locateConfigSource("OTHER"), nullptr);
  EXPECT_EQ(sch->getUpdateConfigSource(), nullptr);

  // Removing the part removes its schedule sources.
  writeText("CFGSETA", "CFGLEVEL=1\n");
  EXPECT_EQ(read("CFG", "PROD"), 4u);  // no part lines
  // The old part was staged for removal even though the read ended with a warning, so this apply
  // has work to do.
  EXPECT_EQ(apply(), 2u);
  EXPECT_EQ(sch->locateConfigSource("SCH"), nullptr);
}

}  // namespace
