#include "engine/dv/qel_inp_msg.h"

#include "engine/dv/tests/qel_dv_test_fixture.h"

namespace {

using InpMsgTest = DvTest;

TEST_F(InpMsgTest, AcceptsAMinimalVectorAndMakesItsProcedure) {
  QelDvBuilder b = vector();
  b.record(tcPlain, {1, 2});
  Words w = b.build();
  EXPECT_EQ(read(w), 1);
  EXPECT_EQ(iv_context.getRetCode(), 0u);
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
  void (*spoil)(QelDvBuilder& b, Words& w, unsigned& length);
  const char* message;
};

void refix(Words& w) { QelDvBuilder::fixIntegrity(w); }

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
       std::vector<std::uint32_t> p{1, 3, 0, 0x08002401};
       p.resize(2 + 13, 0xFFFFFFFF);
       p[2] = 0;
       p[8] = 0;
       w = b.record(tcIntervals, p).build();
     },
     "MAIN.2( 0x07090001 ): INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 0 ], REASON: 08002401 IS "
     "NOT VALID"},
    {"month 13",
     [](QelDvBuilder& b, Words& w, unsigned&) {
       w = b.record(tcTimeout, {(2005u << 16) | (13u << 8) | 1u, 0}).build();
     },
     "MAIN.2( 0x070A0001 ): INVALID PARAMETER 'EXPIRATION DATE', REASON: DATE IS NOT VALID"},
    {"calendar month 13",
     [](QelDvBuilder& b, Words& w, unsigned&) { w = b.record(tcDates, {1, 0x20051301}).build(); },
     "MAIN.2( 0x07080001 ): INVALID PARAMETER 'DATE'[ 0 ], REASON: 20051301 IS NOT VALID"},
    {"duplicate label",
     [](QelDvBuilder& b, Words& w, unsigned&) {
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
       w[b.subVectorsOffset() / 4] += 0x1000;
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

TEST_P(InpMsgRejectionTest, RejectsWithOneRowOfCode12AndReason0x8000) {
  const Rejection& c = GetParam();
  QelDvBuilder b = vector();
  b.record(tcPlain, {7});
  Words w = b.build();
  unsigned length = ~0u;
  std::unique_ptr<DV::InpMsg> noGlobal;
  if (c.spoil) {
    c.spoil(b, w, length);
  } else {
    QelDvBuilder inner = vector();
    w = b.recordWithEmbedded(tcGlobal, {}, inner).build();
    iv_input = iv_engine.newInpMsg(false);
  }
  EXPECT_EQ(read(w, length), 0);
  EXPECT_EQ(iv_input->getNumberOfProcedures(), 0u);
  EXPECT_EQ(iv_context.getRetCode(), 12u);
  EXPECT_EQ(iv_context.getRetCodeReason(), 0x8000u);
  QelDvParsedVector a = answer();
  const auto* t = a.table(0x80000401);
  ASSERT_NE(t, nullptr);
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
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
