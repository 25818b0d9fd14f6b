/*
 * Runs the data vector reader on vectors made by the builder and checks what it leaves behind. A
 * test builds the words, may spoil them, and passes them to preprocess, directly or through
 * read(); results are then checked in the procedures found by id, in the prepared words and in the
 * return-code rows of the answer. The reader prepares the received words in place, so they must
 * outlive the checks that look into them. Tests that read several vectors take a new InpMsg for
 * each. The table listing and the trace sink are set outside the input object, so tests that set
 * them also reset them.
 */
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_trace.h"

#include "engine/dv/tests/qel_dv_test_fixture.h"

namespace {

using InpMsgTest = DvTest;

TEST_F(InpMsgTest, AcceptsAMinimalVectorAndMakesItsProcedure) {
  QelDvBuilder b = vector();
  b.record(tcPlain, {1, 2});
  Words w = b.build();
  EXPECT_EQ(read(w), 1);
  EXPECT_EQ(iv_context.getRetCode(), 0u);
  // The cast holds because the test engine makes its procedures as QelDvTestProcedure.
  auto* p = static_cast<QelDvTestProcedure*>(iv_input->locateProcedure("MAIN"));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isGlobal());
  EXPECT_EQ(iv_input->locateProcedure("OTHER"), nullptr);
  EXPECT_EQ(iv_input->getLanguage(), DV::langENUS);
}

}  // namespace

namespace {

// One rejection: how to spoil a good vector, and the message of its return-code row.
struct Rejection {
  const char* name;
  // Receives the builder, the words already built from it and the length to pass on. A spoil
  // either edits the words or adds to the builder and builds again. Null marks the one case that
  // needs a different input object, which the test sets up itself.
  void (*spoil)(QelDvBuilder& b, Words& w, unsigned& length);
  const char* message;
};

// Renews the integrity word after an edit; without this the reader would stop at CRC MISMATCH and
// never reach the check under test. The rows that spoil the length or the encoding words do
// without it, because those checks come earlier.
void refix(Words& w) { QelDvBuilder::fixIntegrity(w); }

// Messages leave out the work item prefix. Record labels start at MAIN.2 because the test has
// already placed a plain record as number 1.
const Rejection kRejections[] = {
    {"size 15", [](QelDvBuilder&, Words&, unsigned& n) { n = 15; },
     "INVALID WORKITEM DATA LENGTH"},
    {"size 63", [](QelDvBuilder&, Words& w, unsigned& n) { n = 63; w[2] = 40; },
     "INVALID DATA VECTOR LENGTH"},
    {"declared beyond received", [](QelDvBuilder&, Words& w, unsigned&) { w[2] += 4; },
     "INVALID DATA VECTOR LENGTH"},
    {"encoding id", [](QelDvBuilder&, Words& w, unsigned&) { w[0] = 0x12345679; },
     "INVALID ENCODING SCHEME ID"},
    {"char encoding", [](QelDvBuilder&, Words& w, unsigned&) { w[1] = 0x2200; },
     "INVALID CHAR ENCODING ID"},
    {"integrity one bit off", [](QelDvBuilder&, Words& w, unsigned&) { w[7] ^= 0x100; },
     "CRC MISMATCH"},
    {"header length", [](QelDvBuilder&, Words& w, unsigned&) { w[4] = 0x10000; refix(w); },
     "INVALID HEADER LENGTH"},
    {"signature length", [](QelDvBuilder&, Words& w, unsigned&) { w[14] = 0xFFFFFFF0; refix(w); },
     "INVALID HEADER LENGTH"},
    {"header size", [](QelDvBuilder&, Words& w, unsigned&) { w[4] = 68; refix(w); },
     "INVALID DATA VECTOR HEADER"},
    {"eyecatcher", [](QelDvBuilder&, Words& w, unsigned&) { w[6] ^= 0x01000000; refix(w); },
     "INVALID EYECATCHER"},
    {"language", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.language("DEDE").build(); },
     "UNKNOWN LANGUAGE"},
    {"no dictionary", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.withDictionary(false).build(); },
     "DICTIONARY IS MISSING"},
    {"no instructions",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.withInstructions(false).build(); },
     "INSTRUCTIONS ARE MISSING"},
    {"invalid code", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(0x01090001, {}).build(); },
     "MAIN.2( 0x01090001 ): INVALID INSTRUCTION CODE"},
    {"entry out of range",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcString, {3}).build(); },
     "MAIN.2( 0x07010001 ): INVALID PARAMETER 'STRING', REASON: INVALID DICTIONARY ENTRY"},
    {"null not allowed", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcString, {0}).build(); },
     "MAIN.2( 0x07010001 ): INVALID PARAMETER 'STRING', REASON: NULL STRING IS NOT EXPECTED"},
    {"null procedure id", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.procedureIdIndex(0).build(); },
     "INVALID PARAMETER 'PROCEDURE ID', REASON: NULL STRING IS NOT EXPECTED"},
    {"bad regular expression",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcRegExp, {b.str("a(b")}).build(); },
     "MAIN.2( 0x07020001 ): INVALID PARAMETER 'REGEXP', REASON: INVALID REGULAR EXPRESSION"},
    {"weekday 0", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcWeekDays, {2, 1, 0}).build(); },
     "MAIN.2( 0x07070001 ): INVALID PARAMETER 'WEEKDAY (AS DATE)'[ 1 ], REASON: 0 IS NOT VALID"},
    {"weekday 8", [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcWeekDays, {1, 8}).build(); },
     "MAIN.2( 0x07070001 ): INVALID PARAMETER 'WEEKDAY (AS DATE)'[ 0 ], REASON: 8 IS NOT VALID"},
    {"interval 24:01",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       // The slot runs from 08:00 to 24:01, one minute past 24:00, the latest end that is accepted
       // elsewhere.
       std::vector<std::uint32_t> p{1, 3, 0, 0x08002401};
       p.resize(2 + 13, 0xFFFFFFFF);
       p[2] = 0;
       // Index 8 lies between the available slots at 3 to 7 and the unavailable ones at 9 to 13.
       // The fill set it to all ones, and it has to be zero as in a good interval.
       p[8] = 0;
       w = b.record(tcIntervals, p).build();
     },
     "MAIN.2( 0x07090001 ): INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 0 ], REASON: 08002401 IS "
     "NOT VALID"},
    {"month 13",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       // The date word packs the year, month and day as 16, 8 and 8 bits. Time 0 is valid, so the
       // month alone causes the refusal.
       w = b.record(tcTimeout, {(2005u << 16) | (13u << 8) | 1u, 0}).build();
     },
     "MAIN.2( 0x070A0001 ): INVALID PARAMETER 'EXPIRATION DATE', REASON: DATE IS NOT VALID"},
    {"calendar month 13",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcDates, {1, 0x20051301}).build(); },
     "MAIN.2( 0x07080001 ): INVALID PARAMETER 'DATE'[ 0 ], REASON: 20051301 IS NOT VALID"},
    {"duplicate label",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       // After the plain record come the branch as record 2, the first label as 3 and its
       // repetition as 4, which is the one reported. The branch keeps the label referenced.
       const auto l = b.str("L1");
       w = b.record(tcBranch, {0, l, 0, 0}).record(tcBranchLabel, {l}).record(tcBranchLabel, {l}).build();
     },
     "MAIN.4( 0x01070001 ): DUPLICATE BRANCH LABEL: L1"},
    {"unresolved branch",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcBranch, {0, b.str("NOWHERE"), 0, 0}).build(); },
     "FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)"},
    {"unexpected global procedure", nullptr, "MAIN.2( 0x07110001 ): UNEXPECTED GLOBAL PROCEDURE"},
    {"record shorter than its words",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.rawRecord(4, tcPlain, {}).build(); },
     "MAIN.2( 0x07120001 ): INVALID DATA VECTOR: RECORD LENGTH"},
    {"record past the procedure",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.rawRecord(400, tcPlain, {}).build(); },
     "MAIN.2( 0x07120001 ): INVALID DATA VECTOR: RECORD LENGTH"},
    {"array past the record",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcStrings, {1000, b.str("x")}).build(); },
     "MAIN.2( 0x07030001 ): INVALID DATA VECTOR: PARAMETER BEYOND ITS RECORD"},
    {"frame past the end",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       w = b.build();
       // The offset is in bytes, hence the division. The word found there is the byte length of
       // the first sub-vector, and 0x1000 more makes it reach beyond the vector.
       w[b.subVectorsOffset() / 4] += 0x1000;
       refix(w);
     },
     "INVALID DATA VECTOR: SUB-VECTOR LENGTH"},
    {"header length not a word multiple",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       w = b.build();
       // Two bytes more leave the header length inside the vector but no longer a multiple of
       // four, so the sub-vectors would start in the middle of a word.
       w[4] += 2;
       refix(w);
     },
     "INVALID HEADER LENGTH"},
    {"frame after the dictionary not a word multiple",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       w = b.build();
       const unsigned dictionary = b.subVectorsOffset() / 4;
       // The dictionary's own byte length leads to the frame behind it. Taking 2 from that frame's
       // length keeps it within the vector, so it is the word multiple that fails and not the
       // bound.
       w[dictionary + w[dictionary] / 4] -= 2;
       refix(w);
     },
     "INVALID DATA VECTOR: SUB-VECTOR LENGTH"},
    {"dictionary text without terminator",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       w = b.build();
       w[b.subVectorsOffset() / 4 + 5] = 0x7FFF;  // entry 1 offset
       refix(w);
     },
     "INVALID DATA VECTOR: DICTIONARY TEXT"},
};

class InpMsgRejectionTest : public DvTest, public ::testing::WithParamInterface<Rejection> {};

// Starts from a good vector with one plain record, spoils it as the case says and expects a full
// refusal: result 0, no procedure left, and code 12 with reason 0x8000 both in the context and in
// the answer.
TEST_P(InpMsgRejectionTest, RejectsWithOneRowOfCode12AndReason0x8000) {
  const Rejection& c = GetParam();
  QelDvBuilder b = vector();
  b.record(tcPlain, {7});
  Words w = b.build();
  // The two size rows replace this value. For the others read() takes ~0u as the full size of the
  // words, which the row that declares four bytes too many depends on.
  unsigned length = ~0u;
  std::unique_ptr<DV::InpMsg> noGlobal;
  if (c.spoil) {
    c.spoil(b, w, length);
  } else {
    QelDvBuilder inner = vector();
    w = b.recordWithEmbedded(tcGlobal, {}, inner).build();
    // An input made with false refuses embedded global procedures; the default used by the other
    // tests accepts them.
    iv_input = iv_engine.newInpMsg(false);
  }
  EXPECT_EQ(read(w, length), 0);
  EXPECT_EQ(iv_input->getNumberOfProcedures(), 0u);
  EXPECT_EQ(iv_context.getRetCode(), 12u);
  EXPECT_EQ(iv_context.getRetCodeReason(), 0x8000u);
  QelDvParsedVector a = answer();
  const auto* t = a.table(0x80000401);
  ASSERT_NE(t, nullptr);
  // The rejection is the last row, and others may precede it: the unresolved branch case first
  // gets a row for the branch itself.
  const auto& last = t->rows.back();
  EXPECT_EQ(last.cells[0], 12u);
  EXPECT_EQ(last.cells[1], 0x8000u);
  EXPECT_EQ(a.text(last.cells[7]), std::string("BIN-WORKITEM: ") + c.message);
  // A rejected header is not copied into the answer.
  EXPECT_EQ(a.headerLength, 72u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InpMsgRejectionTest, ::testing::ValuesIn(kRejections),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // Test names may hold only letters, digits and underscores, so the
                           // blanks and the colon in the case names are replaced.
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace

namespace {

// A vector with every kind of content: tables (plain, event, qualified, with blocks), strings,
// arrays, intervals, branches both ways, a header with extra bytes and a signature.
QelDvBuilder richVector() {
  QelDvBuilder b;
  b.procedure("MAIN").headerExtra(8).signature("SIG1").correlator(77);
  const auto l1 = b.str("L1"), l2 = b.str("L2");
  // The branch tests count on these six records coming first and in this order: one reference
  // before and one after L1, then two waiting for L2. Inserting a record here moves the offsets
  // they expect.
  b.record(tcBranch, {0, l1, 0, 0});
  b.record(tcBranchLabel, {l1});
  b.record(tcBranch, {0x10000001, l1, 0, 0});
  b.record(tcBranch, {0, l2, 0, 0});
  b.record(tcBranch, {0, l2, 0, 0});
  b.record(tcBranchLabel, {l2});
  b.record(tcVars, {2, b.str("v1"), 5, b.str("a.*b"), b.str("v2"), 0, 0});
  // The available slots are given out of order with an empty one in front, so equal results for
  // all encodings also require equal sorting.
  std::vector<std::uint32_t> interval{1, 3, 0, 0xFFFFFFFF, 0x12001300, 0x08000900, 0xFFFFFFFF,
                                      0xFFFFFFFF, 0, 0x00002400, 0xFFFFFFFF, 0xFFFFFFFF,
                                      0xFFFFFFFF, 0xFFFFFFFF};
  b.record(tcIntervals, interval);
  b.record(tcQuery, {32, 5, 0x80000001, 0x80000000, 1, 0x2020, b.str("status"), 0, 1,
                     b.str("^r[0-9]+$")});
  // The second row has entry 0 in its text column, so a null cell is covered as well as a named
  // one.
  b.table(3, 0x80000001, {{0x1011}, {0x2020, "status"}}, {},
          {{{b.str("res1"), 4}, {}}, {{0, 9}, {}}});
  // The first row carries two blocks and the second none, so the number of blocks differs from row
  // to row.
  b.table(4, 0x80000001, {{0x1011}}, {0x2011, 0x2020},
          {{{b.str("res2")}, {{b.str("v1"), 1}, {b.str("v2"), 2}}}, {{b.str("res3")}, {}}});
  b.eventTable("CLUSTER1", 5, 0x80000105, {{0x16010}}, {0x16051}, {{{3}, {{b.str("e")}}}});
  return b;
}

// Returns the listing of the tables as text, which makes two runs easy to compare. The word
// REJECTED keeps a refused vector apart from an accepted one that lists nothing.
std::string prepareAndList(DvTest& t, Words& w, DV::InpMsg& input, QelDvContext& context) {
  std::ostringstream listing;
  DV::InpMsg::setTableListing(&listing);
  const int ok = input.preprocess(&context, w.data(), unsigned(4 * w.size()), "W1");
  // The stream is local, so the reader must let go of it before this function returns.
  DV::InpMsg::setTableListing(nullptr);
  return ok ? listing.str() : "REJECTED";
}

// Reads the same content in its native form and in the three other combinations of byte order and
// character set. The listing, return code and prepared words must agree with the native run.
TEST_F(InpMsgTest, OtherByteOrderAndEbcdicPrepareLikeTheirNativeTwin) {
  const QelDvBuilder b = richVector();
  Words native = b.build();
  const std::string expected = prepareAndList(*this, native, *iv_input, iv_context);
  ASSERT_NE(expected, "REJECTED");
  // Word index of the first sub-vector, here the dictionary. Its first word is its length in
  // bytes, so a quarter of that leads to the sub-vector behind it.
  const unsigned codeAt = b.subVectorsOffset() / 4;
  for (auto [swapped, ebcdic] : {std::pair{true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(::testing::Message() << "swapped " << swapped << " ebcdic " << ebcdic);
    Words w = b.build(swapped, ebcdic);
    auto input = iv_engine.newInpMsg();
    QelDvContext context;
    EXPECT_EQ(prepareAndList(*this, w, *input, context), expected);
    EXPECT_TRUE(input->shouldTranslateWords() == swapped);
    EXPECT_TRUE(input->shouldTranslateChars() == ebcdic);
    EXPECT_EQ(context.getRetCode(), iv_context.getRetCode());
    // Everything after the dictionary slots is prepared to the same words: records, resolved
    // strings, branch targets, sorted intervals, tables.
    const unsigned dictWords = native[codeAt] / 4;
    // Both vectors have been prepared in place by now, so this compares results and not input.
    EXPECT_TRUE(std::equal(native.begin() + codeAt + dictWords, native.end(),
                           w.begin() + codeAt + dictWords));
    EXPECT_EQ(std::string(input->getHeader()->chEyeCatcher, 8), "QELDVECT");
    EXPECT_EQ(input->getHeader()->uResponseCorrelator, 77u);
    EXPECT_EQ(input->getHeader()->uLength, 80u);
    // The signature follows the whole header, the 72 basic and 8 extra bytes, hence offset 80.
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(input->getHeader()) + 80, "SIG1", 4), 0);
  }
}

TEST_F(InpMsgTest, ListsEveryTableInTheTraceListing) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.eventTable("CLUSTER1", 5, 0x80000105, {{0x16010}, {0x16021, "q"}}, {0x16051, 0x16060},
               {{{3, b.str("t")}, {{b.str("e"), 7}}}});
  // Native byte order with EBCDIC texts, so the names and cells in the listing must have been
  // translated before they were written.
  Words w = b.build(false, true);
  std::ostringstream listing;
  DV::InpMsg::setTableListing(&listing);
  EXPECT_EQ(read(w), 1);
  // Reached even when read() fails, because the check above does not end the test; otherwise later
  // tests would write into a stream that is gone.
  DV::InpMsg::setTableListing(nullptr);
  EXPECT_EQ(listing.str(),
            "\nCLUSTER EVENTS FOR: CLUSTER1\nTABLE ID: 5\nSCOPE ID: 2147483909\nNUM ROWS: 1\n"
            "NUM FX-C: 2\nNUM BL-C: 2\n DATA[ 0:0 ] = 00000003 3\n DATA[ 0:1 ] = q: t\n"
            " BLOCKS[ 0 ] = 1\n   BLOCK DATA[ 0:0:0 ] = e\n   BLOCK DATA[ 0:0:1 ] = 00000007 7\n");
}

TEST_F(InpMsgTest, ResolvesBranchesBeforeAndAfterTheirLabel) {
  Words w = richVector().build();
  ASSERT_EQ(read(w), 1);
  auto* p = static_cast<QelDvTestProcedure*>(iv_input->locateProcedure("MAIN"));
  ASSERT_NE(p, nullptr);
  std::vector<unsigned*> records;
  // The records start 12 bytes into the code. Each begins with its own length in bytes, which the
  // loop uses to step to the next.
  char* at = reinterpret_cast<char*>(p->getCode()) + 12;
  for (int i = 0; i < 6; ++i, at += reinterpret_cast<unsigned*>(at)[0]) {
    records.push_back(reinterpret_cast<unsigned*>(at));
  }
  // L1 is record 2 at offset 12 + 24; L2 record 6 at 36 + 12 + 3 * 24.
  for (int i : {0, 2}) {
    // Word 4 receives the byte offset of the label's record and word 5 its number counted from 1.
    // A branch takes 24 bytes, two leading words and four parameters, and a label takes 12.
    EXPECT_EQ(records[i][4], 36u);
    EXPECT_EQ(records[i][5], 2u);
  }
  // Both branches come before L2, so one label has to settle several waiting references.
  for (int i : {3, 4}) {
    EXPECT_EQ(records[i][4], 120u);
    EXPECT_EQ(records[i][5], 6u);
  }
  // Parameters begin at word 2, so word 3 is the second one, the label, now readable as text in
  // place.
  EXPECT_STREQ(reinterpret_cast<DV::String*>(&records[0][3])->getText(), "L1");
  EXPECT_EQ(iv_context.getRetCode(), 0u);
}

// A label that no branch uses costs a warning of code 4 and nothing more. The row names the
// procedure in cell 2, the record number in cell 3, the instruction code in cell 4 and the text in
// cell 7.
TEST_F(InpMsgTest, AnUnreferencedLabelWarnsAndStillMakesTheProcedure) {
  QelDvBuilder b = vector();
  b.record(tcPlain, {}).record(tcBranchLabel, {b.str("LONELY")});
  Words w = b.build();
  ASSERT_EQ(read(w), 1);
  EXPECT_NE(iv_input->locateProcedure("MAIN"), nullptr);
  EXPECT_EQ(iv_context.getRetCode(), 4u);
  EXPECT_EQ(iv_context.getRetCodeReason(), 0x1144u);
  QelDvParsedVector a = answer();
  const auto* rc = a.table(0x80000401);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), 1u);
  const auto& row = rc->rows[0].cells;
  EXPECT_EQ(row[0], 4u);
  EXPECT_EQ(a.text(row[2]), "BIN-WORKITEM.MAIN");
  EXPECT_EQ(row[3], 2u);
  EXPECT_EQ(row[4], unsigned(tcBranchLabel));
  EXPECT_EQ(a.text(row[7]), "Unreferenced branch label, PROBLEM WITH: LONELY");
  // The procedure that reported a problem goes on the dump list.
  iv_input->getOutMsg()->makeDump(&iv_context);
  EXPECT_NE(answer().table(0x8000020C), nullptr);
}

// Two branches to the same missing label give two rows, and the rejection of the whole item comes
// last. The comparison covers the complete list, so an additional or missing row fails as well.
TEST_F(InpMsgTest, AnUnresolvedBranchReportsEachBranchBeforeTheRejection) {
  QelDvBuilder b = vector();
  const auto x = b.str("X");
  b.record(tcBranch, {0, x, 0, 0}).record(tcBranch, {0, x, 0, 0});
  Words w = b.build();
  EXPECT_EQ(read(w), 0);
  EXPECT_EQ(retCodeTexts(), (std::vector<std::string>{
                                "Branch label not found, PROBLEM WITH: X",
                                "Branch label not found, PROBLEM WITH: X",
                                "BIN-WORKITEM: FAILURE DUE TO UNRESOLVED BRANCH TARGET(S)"}));
}

// No data is not an error: the call returns 1, but there is no procedure and no answer to ask for.
TEST_F(InpMsgTest, NullDataIsAcceptedWithoutAProcedure) {
  EXPECT_EQ(iv_input->preprocess(&iv_context, nullptr, 0, "BIN-WORKITEM"), 1);
  EXPECT_EQ(iv_input->getNumberOfProcedures(), 0u);
  EXPECT_EQ(iv_input->getOutMsg(1), nullptr);
}

TEST_F(InpMsgTest, ADictionaryAfterTheInstructionsIsFound) {
  QelDvBuilder b = vector();
  // The instructions refer to texts that lie behind them, so the reader has to find the dictionary
  // first. The swapped build makes it step over frames in the other byte order to get there.
  b.dictionaryLast(true).record(tcString, {b.str("late")});
  Words w = b.build(true, false);
  EXPECT_EQ(read(w), 1);
}

// An embedded procedure brings its own dictionary and must survive the data it came in. The second
// round repeats this with swapped words and EBCDIC texts.
TEST_F(InpMsgTest, GlobalProcedureIsCopiedWithInternedTexts) {
  QelDvBuilder inner;
  inner.procedure("GP1").record(tcString, {inner.str("shared")});
  QelDvBuilder b = vector();
  b.recordWithEmbedded(tcGlobal, {}, inner).record(tcString, {b.str("local")});
  for (bool swapped : {false, true}) {
    // Made anew in each round and destroyed at its end. The usage count of 1 in the second round
    // therefore also shows that the first gave its use back.
    auto input = iv_engine.newInpMsg();
    Words w = b.build(swapped, swapped);
    ASSERT_EQ(input->preprocess(&iv_context, w.data(), unsigned(4 * w.size()), "W"), 1);
    auto* gp = static_cast<QelDvTestProcedure*>(input->locateProcedure("GP1"));
    ASSERT_NE(gp, nullptr);
    EXPECT_TRUE(gp->isGlobal());
    QelImmStr::Handle* h = iv_engine.structure().locateHandle("shared");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QelImmStr::getUsage(h), 1u);
    // The copy no longer depends on the received data.
    std::fill(w.begin(), w.end(), 0);
    auto* s = reinterpret_cast<DV::String*>(gp->getCode()->records() + 2);
    EXPECT_STREQ(s->getText(), "shared");
    EXPECT_EQ(s->getHandle(), h);
    EXPECT_EQ(gp->getCode()->dvsProcedureId.getHandle(),
              iv_engine.structure().locateHandle("GP1"));
  }
  EXPECT_EQ(iv_engine.structure().locateHandle("shared"), nullptr);  // uses all given back
}

TEST_F(InpMsgTest, AFailedGlobalProcedureLeavesNoHandleAndIsLabelledTwice) {
  QelDvBuilder inner;
  // The first record is good and names a text; the second is refused for its null string. Whatever
  // the first took from the string structure must be released again.
  inner.procedure("GP1").record(tcString, {inner.str("kept?")}).record(tcString, {0});
  QelDvBuilder b = vector();
  b.record(tcPlain, {}).recordWithEmbedded(tcGlobal, {}, inner);
  Words w = b.build();
  EXPECT_EQ(read(w), 0);
  EXPECT_EQ(iv_engine.structure().locateHandle("kept?"), nullptr);
  EXPECT_EQ(iv_engine.structure().locateHandle("GP1"), nullptr);
  // Each level adds its own label: record 2 of MAIN holds the procedure, and record 2 inside GP1
  // is the one at fault.
  EXPECT_EQ(retCodeTexts().back(),
            "BIN-WORKITEM: MAIN.2( 0x07110001 ): GP1.2( 0x07010001 ): INVALID PARAMETER 'STRING', "
            "REASON: NULL STRING IS NOT EXPECTED");
}

TEST_F(InpMsgTest, GlobalProceduresNestOnlySoDeep) {
  QelDvBuilder nested;
  nested.procedure("G0");
  // Every pass wraps the previous procedure in a new one, so G19 ends up outside and G0 innermost,
  // 20 levels within MAIN.
  for (int i = 1; i < 20; ++i) {
    QelDvBuilder outer;
    outer.procedure(("G" + std::to_string(i)).c_str()).recordWithEmbedded(tcGlobal, {}, nested);
    nested = outer;
  }
  QelDvBuilder b = vector();
  b.recordWithEmbedded(tcGlobal, {}, nested);
  Words w = b.build();
  EXPECT_EQ(read(w), 0);
  // Searched for and not compared in full, because the labels of the enclosing procedures stand in
  // front of the message.
  EXPECT_NE(retCodeTexts().back().find("GLOBAL PROCEDURES NESTED TOO DEEPLY"), std::string::npos);
}

TEST_F(InpMsgTest, ASlaveReportsIntoItsMastersAnswerUnderItsOwnId) {
  Words good = vector().record(tcPlain, {}).build();
  ASSERT_EQ(read(good), 1);
  // After release() the unique_ptr no longer deletes the slave; the test hands it to the master
  // below and does not delete it itself.
  auto* slave = iv_engine.newInpMsg().release();
  // Set before preprocess, so that the slave's problems go into the master's answer. The rows
  // still carry the slave's own id, PART1.
  slave->setMasterInpMsg(iv_input.get());
  iv_input->addSlaveInpMsg(slave);
  QelDvBuilder bad = vector();
  Words w = bad.record(tcString, {0}).build();
  EXPECT_EQ(slave->preprocess(&iv_context, w.data(), unsigned(4 * w.size()), "PART1"), 0);
  EXPECT_EQ(iv_input->getWorkItemId(), "BIN-WORKITEM");
  EXPECT_EQ(slave->getWorkItemId(), "PART1");
  EXPECT_EQ(slave->getOutMsg(), iv_input->getOutMsg());
  // rfind with position 0 matches only at the start of the text, so this checks the prefix.
  EXPECT_EQ(retCodeTexts().back().rfind("PART1: MAIN.1( 0x07010001 )", 0), 0u);
}

TEST_F(InpMsgTest, ListingIsOffByDefaultAndTablesStillResolve) {
  QelDvBuilder b = vector();
  b.table(1, 0x80000001, {{0x1011}}, {}, {{{9}, {}}});  // 9 is no dictionary entry
  Words w = b.build();
  EXPECT_EQ(read(w), 0);
  EXPECT_EQ(retCodeTexts().back(),
            "BIN-WORKITEM: INVALID PARAMETER 'FIXED[ 0 ]'[ 0 ], REASON: INVALID DICTIONARY ENTRY");
}

// Unlisted tables: only text cells resolve, a refused cell is named by row, block and column, and
// a row or its blocks past the table's end are refused.
TEST_F(InpMsgTest, UnlistedTableCellsAreCheckedWhereTheyLie) {
  const std::string invalid = ", REASON: INVALID DICTIONARY ENTRY";
  struct Case {
    const char* name;
    // After the first three words come the row count, the fixed columns as type and qualifier
    // pairs, the block column types and the cells. In the second case the cells are 1, 1 and 1, 9:
    // the 9 is row 1, column 1, hence FIXED[ 1 ]'[ 1 ].
    std::vector<std::uint32_t> table;  // the table sub-vector's words after its frame
    const char* refusal;               // null: accepted
  } cases[] = {
      {"a number cell may hold any value", {28, 1, 0x80000001, 1, 1, 0x4030, 0, 0, 9}, nullptr},
      {"the second text column of the second row",
       {36, 1, 0x80000001, 2, 2, 0x1011, 0, 0x2011, 0, 0, 1, 1, 1, 9}, "FIXED[ 1 ]'[ 1 ]"},
      {"a text cell of the second block",
       {36, 1, 0x80000001, 1, 1, 0x4030, 0, 2, 0x4040, 0x2011, 7, 2, 5, 1, 6, 9}, "BLOCK[ 0 ][ 1 ]'[ 1 ]"},
      {"a row past the end", {28, 1, 0x80000001, 2, 1, 0x1011, 0, 0, 1}, "INVALID DATA VECTOR: PARAMETER BEYOND ITS RECORD"},
      {"blocks past the end", {32, 1, 0x80000001, 1, 1, 0x1011, 0, 1, 0x2011, 1, 3, 1, 1}, "INVALID DATA VECTOR: PARAMETER BEYOND ITS RECORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelDvBuilder b = vector();
    b.str("one");
    // Given as raw words, so that the row and block counts can promise more than the table holds.
    b.subVector(0x30001, c.table);
    Words w = b.build();
    iv_input = iv_engine.newInpMsg();
    EXPECT_EQ(read(w), c.refusal ? 0 : 1);
    if (!c.refusal) continue;
    const std::string text = retCodeTexts().back();
    // Bound errors give the whole message, while cell errors give only the name of the cell, which
    // is completed below with the common beginning and reason.
    if (std::string(c.refusal).rfind("INVALID DATA", 0) == 0) {
      EXPECT_EQ(text, std::string("BIN-WORKITEM: ") + c.refusal);
    } else {
      EXPECT_EQ(text, std::string("BIN-WORKITEM: INVALID PARAMETER '") + c.refusal + invalid);
    }
  }
}

// Rows without columns or blocks take up no words, so running past the end would never stop a walk
// over the 4294967295 rows declared here.
TEST_F(InpMsgTest, ARowCountWithoutColumnsDoesNotKeepTheReaderBusy) {
  QelDvBuilder b = vector();
  b.subVector(0x30001, {24, 1, 2, 0xFFFFFFFF, 0, 0});
  Words w = b.build();
  EXPECT_EQ(read(w), 1);
}

}  // namespace

namespace {

// The fuzz target's seeds stay good vectors, so fuzzing starts from the reader's deep paths.
TEST_F(InpMsgTest, EverySeedOfTheFuzzCorpusIsAccepted) {
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  // The seeds are read from the source tree, so without its path the test is skipped and does not
  // fail.
  if (!source) GTEST_SKIP() << "ZQ_SOURCE_DIR not set";
  const std::string dir = std::string(source) + "/engine/dv/tests/inp_msg_corpus/";
  int seen = 0;
  for (const char* name : {"minimal", "rich_native", "rich_swapped", "rich_ebcdic",
                           "rich_swapped_ebcdic"}) {
    FILE* f = std::fopen((dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    Words w(1 << 12);
    // Reads single bytes, so n is the byte length that preprocess expects. The buffer holds 4096
    // words, or 16384 bytes, and a larger seed would be cut off.
    const std::size_t n = std::fread(w.data(), 1, 4 * w.size(), f);
    std::fclose(f);
    auto input = iv_engine.newInpMsg();
    QelDvContext context;
    EXPECT_EQ(input->preprocess(&context, w.data(), unsigned(n), "SEED"), 1) << name;
    // The minimal seed has no embedded procedure; the rich ones all contain GP.
    if (std::string(name) != "minimal") {
      EXPECT_NE(input->locateProcedure("GP"), nullptr);
    }
    ++seen;
  }
  EXPECT_EQ(seen, 5);
}

}  // namespace

namespace {

// The sink is a plain function without a context argument, so it finds its target here. Null means
// nothing is being collected.
std::vector<std::string>* gTraceLines = nullptr;

void captureTrace(IString*, unsigned category, unsigned level, const char* text) {
  if (gTraceLines && category == 1 && level == 2 && text && *text) gTraceLines->push_back(text);
}

// A warning and a rejection in one run show both trace forms, with the procedure's line ahead of
// its first problem. Reasons are decimal here: 32768 is the 0x8000 checked elsewhere.
TEST_F(InpMsgTest, ProblemsAreTracedThroughTheEngineTraceSink) {
  std::vector<std::string> lines;
  gTraceLines = &lines;
  qelInstallTraceSink(captureTrace);
  QelDvBuilder b = vector();
  b.record(tcStrings, {0}).record(tcString, {0});
  Words w = b.build();
  EXPECT_EQ(read(w), 0);
  // The sink is removed before the pointer is cleared and the local list goes out of scope.
  qelInstallTraceSink(nullptr);
  gTraceLines = nullptr;
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ZOLME-PCODE BIN-WORKITEM.MAIN.1:????",
                       "ZOLME-SETRETCODE 4:4428:Array is empty (STRING-ARRAY)",
                       "ZOLME-DVECT-SETRETCODE: 12:32768 -- BIN-WORKITEM: MAIN.2( 0x07010001 ): "
                       "INVALID PARAMETER 'STRING', REASON: NULL STRING IS NOT EXPECTED"}));
}

}  // namespace
