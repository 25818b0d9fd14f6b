// The text form round trip: every instruction, expressions, nested procedures with labels, the
// header options, file:line errors, and vectors of the engine's test-vector builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode.h"
#include "tarnwick/tests/tvs_test_support.h"
#include "tarnwick/tvs_schema.h"

namespace {

using tvs_test::decode;
using tvs_test::encode;

// One statement per instruction, with parameters the engine's reader accepts.
const char* const kStatements[] = {
    "Footprint \"fp\";",
    "SetWarningSuppression 0x2020001, SUPPRESS, uInt[ 2 ]={ 0x1000, 0x1004 };",
    "procedure \"G\" rank 1 {\n  Evaluate;\n}",
    "RemoveGlobalProcedure string[ 1 ]={ \"G\" };",
    "Evaluate;",
    "Branch UNCONDITIONAL, EXIT-PROCEDURE;",
    "BranchLabel \"not a name\";",
    "SetUserBranchCondition USER2, TRUE;",
    "ClearResourceSelection;",
    "AddByName string[ 2 ]={ \"a\", \"b\" };",
    "RemoveByName string[ 1 ]={ \"a\" };",
    "AddByRelationship WITH-SUBRELS, ONLY-CHILDREN, relSpec[ 1 ]={ ( \"DependsOn\", FORWARD ) };",
    "RemoveByRelationship WITHOUT-SUBRELS, ALL, relSpec[ 1 ]={ ( \"StartAfter\", BACKWARD ) };",
    "AddByRole string[ 1 ]={ \"r\" };",
    "RemoveByRole string[ 1 ]={ \"r\" };",
    "ClearAgentSelection;",
    "SelectAgentByName \"agent\";",
    "SelectAsAgent;",
    "FilterByResourceName string[ 1 ]={ \"^a.*\" };",
    "FilterByNumVariable numVar[ 1 ]={ ( \"v\", 3 ) };",
    "FilterByTxtVariable txtVar[ 1 ]={ ( \"v\", \"x\" ) };",
    "FilterByVariable var[ 1 ]={ ( \"v\", 3, NULL ) };",
    "FilterByResourceNature string[ 1 ]={ \"Group\" };",
    "SetVariable var[ 1 ]={ ( \"v\", 1, \"t\" ) };",
    "SetNumVariable numVar[ 1 ]={ ( \"v\", 1 ) };",
    "SetTxtVariable txtVar[ 1 ]={ ( \"v\", \"t\" ) };",
    "AddRequest \"r\", \"src\", 1, 2, 3, 2030-01-02, 03:04:05.0006, NEVER, NULL, var[ 0 ];",
    "RemoveRequest \"r\", \"src\";",
    "CopyVariable copyVarSpec[ 1 ]={ ( \"a\", \"b\" ) };",
    "RemoveWinningRequest \"r\";",
    "SetTransientVariable IGNORE-CHANGE, var[ 1 ]={ ( \"v\", 0, NULL ) };",
    "FilterRequestsByNumVariable \"r\", numVar[ 1 ]={ ( \"v\", 1 ) };",
    "FilterRequestsByTxtVariable \"r\", txtVar[ 1 ]={ ( \"v\", \"t\" ) };",
    "FilterRequestsByVariable \"r\", var[ 1 ]={ ( \"v\", 1, \"t\" ) };",
    "SatisfyWinningRequest \"r\";",
    "LockWinningRequest \"r\";",
    "UnlockWinningRequest \"r\";",
    "GenerateRequest \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"j\", "
    "txtVar[ 1 ]={ ( \"k\", \"l\" ) };",
    "QueryData 7, 0x80000001, fixedCol[ 1 ]={ ( 0x1011, NULL ) }, blockCol[ 1 ]={ 0x2011 }, "
    "string[ 1 ]={ \"^x\" };",
    "QueryMoreData 7;",
    "DefineQuery 8, 0x80000002, fixedCol[ 2 ]={ ( 0x1011, NULL ), ( 0x2020, \"v\" ) }, "
    "blockCol[ 0 ];",
    "QueryRelationshipPartners 9, WITH-SUBRELS, relSpec[ 1 ]={ ( \"x\", FORWARD ) };",
    "QueryHistory 1, 2, 2024-03-15, 12:00:00.0000, NEVER, GLOBAL;",
    "QueryTriggerUsage 3, string[ 1 ]={ \"t\" };",
    "QueryTriggerCorrelations 3, string[ 1 ]={ \"t\" };",
    "SendOrder \"role\", 2;",
    "SendMessage \"m\", string[ 1 ]={ \"p\" };",
    "SendResourceMessage \"m\", string[ 0 ];",
    "SetGroupPolicy string[ 1 ]={ \"p\" };",
    "SetGroupMemberPolicy \"g\", string[ 1 ]={ \"p\" };",
    "RecordHistory \"h\";",
    "RecordResourceHistory \"h\";",
    "RecordVariableHistory \"v\";",
    "RecordWinningVoteHistory \"r\";",
    "QueryHistoryLogData 4, ALL;",
    "StartTimer \"t\", 1, 30, NULL;",
    "StopTimer \"t\";",
    "Bind;",
    "Unbind;",
    "ActivateEventStream 1, string[ 1 ]={ \"c\" };",
    "DeactivateEventStream 1, string[ 1 ]={ \"c\" };",
    "GenerateEvent 1, 2;",
    "GenerateRequestEvent \"r\";",
    "CreateAgent \"a\";",
    "DisconnectAgent 3, \"why\";",
    "LinkToAgent string[ 1 ]={ \"a\" };",
    "UnlinkFromAgent string[ 1 ]={ \"a\" };",
    "UpdateConfiguration COMPLETE, \"src\";",
    "CompleteConfiguration;",
    "DeleteConfiguration \"src\";",
    "SetClusterName \"c\";",
    "AddRequestPropagation \"r\", 1, \"rel\", BACKWARD, WITH-SUBRELS, 2;",
    "RemoveRequestPropagation \"r\", 1, \"rel\", FORWARD, WITHOUT-SUBRELS;",
    "AddRelationshipCondition \"c\", \"rel\", FORWARD, THREE-STATE, 1, string[ 1 ]={ \"t\" };",
    "RemoveRelationshipCondition \"c\", \"rel\", BACKWARD;",
    "AddRelationshipConditionOperator \"c\", \"rel\", FORWARD, { \"a\" == 1 };",
    "AddAgentRole \"role\", SHARED, 0, NULL;",
    "RemoveAgentRole \"role\";",
    "AddAgentOrder \"role\", 1, 3, NULL, \"start\", string[ 1 ]={ \"o\" }, string[ 0 ];",
    "RemoveAgentOrder \"role\", 1;",
    "CreateResource \"res\";",
    "DestroyResource;",
    "AddRelationship \"rel\", \"other\";",
    "RemoveRelationship \"rel\", \"other\", WITH-SUBRELS;",
    "LinkToTrigger string[ 1 ]={ \"t\" };",
    "UnlinkFromTrigger string[ 1 ]={ \"t\" };",
    "CreateTrigger \"t\", \"d\";",
    "DestroyTrigger \"t\";",
    "CreateCorrelation \"t\", \"c\", NUMERIC, 0, string[ 0 ];",
    "DestroyCorrelation \"t\", \"c\";",
    "AddCorrelationOperator \"t\", \"c\", { plus(\"a\", 1), max[ \"b\" > 2, set(NULL, 7) ] };",
    "AssignCorrelationAction \"t\", \"c\", \"p\", NULL;",
    "AssignCorrelationHistory \"t\", \"c\", \"s\", \"n\", NULL;",
    "AssignTriggerAction \"t\", \"s\", \"c\";",
    "CreateGroup \"Basic\", \"g\";",
    "AddGroupMember string[ 1 ]={ \"m\" };",
    "RemoveGroupMember string[ 1 ]={ \"m\" };",
    "AddVariableHistory \"v\", varHistoryMsg[ 1 ]={ ( 1, \"up\" ) };",
    "RemoveVariableHistory \"v\", uInt[ 1 ]={ 1 };",
    "AddMessage \"m\", \"text\", string[ 1 ]={ \"c\" };",
    "RemoveMessage string[ 1 ]={ \"m\" };",
    "LoadMessage uInt[ 1 ]={ 5 };",
    "CreateTimer \"t\", \"d\", \"a\", \"dv\", NULL, NULL, NULL, NULL, 0;",
    "DestroyTimer \"t\";",
    "AddRelationshipClass \"cls\", relSpec[ 2 ]={ ( \"a\", FORWARD ), ( \"b\", NO-SUB-RELS, BACKWARD ) };",
    "RemoveRelationshipClass \"cls\", relSpec[ 1 ]={ ( \"a\", FORWARD ) };",
    "SetTimeRef \"tr\", \"d\", -3600;",
    "RemoveTimeRef \"tr\";",
    "AddRelationshipDependency \"c\", FORWARD, 1, TWO-STATE, 0;",
    "RemoveRelationshipDependency \"c\", BACKWARD;",
    "DefineEvent 1, 2, eventDataDescr[ 2 ]={ ( 1, NULL ), ( 2, \"q\" ) };",
    "UndefineEvent 1, 2;",
    "SetSchedule 0, \"s\", interval[ 1 ]={ ( 1, 0, UP( 0x8001730, EMPTY, EMPTY, EMPTY, EMPTY ), 0, "
    "DN( EMPTY, EMPTY, EMPTY, EMPTY, EMPTY ) ) };",
    "DestroySchedule \"s\";",
    "QuerySchedule 5, \"s\";",
    "DestroyOverride 1, \"s\", date[ 1 ]={ 0x20240315 };",
    "QueryOverride 5, 1, \"s\", 0x20240315, 7;",
    "DstSwitched -60;",
    "ReadConfiguration \"loc\", \"id\", REFRESH, 0x4D;",
    "ApplyConfiguration UPDATE;",
    "Reset;",
    "StartProcessing;",
    "StopProcessing;",
    "RecordDiagInfoSnapshot \"snap\";",
    "StartDiagInfoRecording \"rec\";",
    "StopDiagInfoRecording;",
    "EnableQueueProcessing 1;",
    "DisableQueueProcessing 1;",
};

// Copies the word out because a char vector's data may be read at any offset, aligned or not. The
// result is in the host's byte order, and the caller must make sure that four bytes exist at `at`.
unsigned codeOf(const std::vector<char>& v, std::size_t at) {
  unsigned w;
  std::memcpy(&w, v.data() + at, 4);
  return w;
}

// Takes each statement from text to bytes, to text and to bytes again, and compares both the bytes
// and the texts. The engine's own reader also has to accept the first bytes, so an encoder and a
// decoder that share one mistake do not pass unnoticed.
TEST(TextForm, EveryInstructionRoundTrips) {
  // An instruction added to the schema without a statement in the table fails here.
  ASSERT_EQ(sizeof kStatements / sizeof kStatements[0], tvs::instructions().size());
  std::set<unsigned> covered;
  for (const char* statement : kStatements) {
    SCOPED_TRACE(statement);
    tvs_test::Encoded first = encode(statement);
    // ASSERT, because the steps below read words at fixed places in the bytes, which an invalid
    // result need not have.
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(qel_verifyStream(first.bytes.data(), unsigned(first.bytes.size()), stderr), 0);
    bool reproduces = false;
    const std::string text = decode(first.bytes.data(), first.bytes.size(), &reproduces);
    EXPECT_TRUE(reproduces);
    // The text has to use the instruction's own syntax; a `raw ` item could give equal bytes
    // without testing it.
    EXPECT_EQ(text.find("raw "), std::string::npos) << text;
    tvs_test::Encoded second = encode(text);
    ASSERT_TRUE(second.valid) << text;
    EXPECT_EQ(first.bytes, second.bytes);
    // The code of the first record (behind header, dictionary and the code frame).
    const std::string again = decode(second.bytes.data(), second.bytes.size());
    // Printing must be stable: decoding the re-encoded bytes gives the same text, not just an
    // equivalent one.
    EXPECT_EQ(text, again);
    // The dictionary starts at byte 88, and its first word is its length counted from there, so 88
    // + dictLength is where the code frame begins.
    unsigned dictLength = codeOf(first.bytes, 88);
    // The frame with its id takes 12 bytes, and the code is the second word of the record head
    // that follows: 12 + 4 = 16.
    covered.insert(codeOf(first.bytes, 88 + dictLength + 16));
  }
  // The count at the top would still match if one instruction had two statements and another had
  // none. Looking up the codes really found closes that gap.
  for (const tvs::Instruction& i : tvs::instructions()) EXPECT_TRUE(covered.count(i.code)) << i.name;
}

TEST(TextForm, ExpressionsCompileToTheRecordsWritten) {
  struct Case {
    const char* expression;
    std::vector<unsigned> words;  // attr, ls, rs, const per element (strings by index)
  } cases[] = {
      // "a" is index 3 ("MAIN" 1, "t" 2 come first), later texts follow.
      {"\"a\" == 1", {0x300, 3, 0, 1}},
      {"\"a\" < \"b\" && !(\"c\" & 4)",
       {0x100, 3, 4, 0, 0x3, 0, 0, 0, 0x000, 5, 0, 4, 0xFFFFFFFF, 0, 0, 0}},
      {"\"a\" >= 2 || \"b@Node1\" > 0", {0x400, 3, 0, 2, 0x500, 4, 0, 0}},
      {"minus(\"a\", \"b\")", {0x10100, 3, 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // "t" serves as both names so that they share one dictionary entry. With two different names
    // the first text of the expression would move from index 3 to 4 and the expected words would
    // no longer fit.
    tvs_test::Encoded e =
        encode(std::string("AddCorrelationOperator \"t\", \"t\", { ") + c.expression + " };");
    ASSERT_TRUE(e.valid);
    unsigned dictLength = codeOf(e.bytes, 88);
    std::size_t at = 88 + dictLength + 12 + 8 + 8;  // frame+id, record head, two strings
    // The element count stands in front of the elements. Each element has four words, so the 16
    // words of the second case must give a count of 4.
    ASSERT_EQ(codeOf(e.bytes, at), c.words.size() / 4);
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      // The 4 added to `at` steps over the count word; after it the elements follow one another
      // without gaps.
      EXPECT_EQ(codeOf(e.bytes, at + 4 + 4 * i), c.words[i]) << i;
    }
    // The right words are not enough: the engine's reader must also accept the operator list as a
    // whole.
    EXPECT_EQ(qel_verifyStream(e.bytes.data(), unsigned(e.bytes.size()), stderr), 0);
  }
}

TEST(TextForm, MalformedTextsNameFileLineAndInstruction) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"Evaluate;\nAddByName \"a\";", "deck.tvs:2: AddByName: expected '{'"},
      {"\n\nFrobnicate 1;", "deck.tvs:3: unknown instruction 'Frobnicate'"},
      {"L:\nL:", "deck.tvs:2: BranchLabel: label 'L' is defined twice"},
      {"Branch UNCONDITIONAL, nowhere;", "deck.tvs:1: Branch: label 'nowhere' is not defined"},
      {"AddCorrelationOperator \"t\", \"c\", { \"a\" == 1 && \"b\" == 2 || \"c\" == 3 };",
       "deck.tvs:1: AddCorrelationOperator: '&&' and '||' in one list"},
      {"SendOrder \"r\", UNKNOWN_NAME;", "deck.tvs:1: SendOrder: unknown name 'UNKNOWN_NAME'"},
      {"procedure \"P\" rank 0 {\n  Branch UNCONDITIONAL, x;\n}",
       "deck.tvs:2: Branch: label 'x' is not defined in procedure 'P'"},
      {"AddByName string[ 2 ]={ \"a\" };", "deck.tvs:1: AddByName: string array declares 2"},
      {"instructions off;\nEvaluate;", "deck.tvs:2: Evaluate: instructions are off"},
      {"Evaluate;\ninstructions off;", "deck.tvs:2: instructions off after records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The messages go to standard error, not into the result, so they are captured around this one
    // call. The capture ends before the checks, which keeps their own output out of it.
    testing::internal::CaptureStderr();
    tvs_test::Encoded e = encode(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(e.valid);
    // Looks for a part of the output, so a message may go on after the expected words, as the one
    // about the array's declared count can.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(TextForm, DefinitionsFromOptionsAndTheDeckShareOneParser) {
  // Definitions handed in as options: A | B is 1 | 0x10 = 0x11.
  tvs_test::Encoded a = encode("SendOrder \"r\", A | B;", {"A = 1;", "B = 0x10;"});
  // The same number defined inside the deck: B is 0x10 | 1 = 0x11, so a definition can use an
  // earlier one. Equal bytes also show that definitions leave no trace in the vector.
  tvs_test::Encoded b = encode("A = 1; B = 0x10 | A;\nSendOrder \"r\", B;");
  ASSERT_TRUE(a.valid);
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(a.bytes, b.bytes);
  // The first -S is encoded last and so wins a redefinition.
  tvs_test::Encoded c = encode("SendOrder \"r\", A;", {"A = 2;", "A = 3;"});
  // The plain number 2 comes from the first of the two options, so equal bytes prove that it won
  // over the 3.
  tvs_test::Encoded d = encode("SendOrder \"r\", 2;");
  EXPECT_EQ(c.bytes, d.bytes);
  // Built-in names: reasons and instruction codes.
  tvs_test::Encoded e = encode(
      "SetWarningSuppression instAddByName, SUPPRESS, uInt[ 1 ]={ rsnArrayIsEmpty };");
  // No definition is given for either name, so a missing built-in table shows up here as an
  // invalid deck.
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(qel_verifyStream(e.bytes.data(), unsigned(e.bytes.size()), stderr), 0);
}

TEST(TextForm, SameTextSameBytesAndHeaderOptions) {
  // Sets the header options together with a table that has fixed and block columns, so that they
  // are tested in combination and in the reversed byte order.
  const char* deck =
      "vector 0x20001; language \"####\"; correlator 9; byteorder reversed; charset ebcdic;\n"
      "table 5 scope 0x80000001 { fixed 0x1011, 0x2020 \"v\"; block 0x2011; row \"r1\", 3 { \"x\" }; }\n"
      "Footprint \"f\"; AddByName string[ 1 ]={ \"r1\" };";
  tvs_test::Encoded a = encode(deck, {}, "sig");
  tvs_test::Encoded b = encode(deck, {}, "sig");
  ASSERT_TRUE(a.valid);
  // Two runs on one input must agree byte for byte, so nothing that varies from run to run, such
  // as a time or uninitialised padding, may reach the vector.
  EXPECT_EQ(a.bytes, b.bytes);
  // The encoding word 0x12345678 written in the other byte order reads as 0x78563412 on the host.
  EXPECT_EQ(codeOf(a.bytes, 0), 0x78563412u);
  EXPECT_EQ(qel_verifyStream(a.bytes.data(), unsigned(a.bytes.size()), stderr), 0);
  bool reproduces = false;
  const std::string text = decode(a.bytes.data(), a.bytes.size(), &reproduces);
  EXPECT_TRUE(reproduces) << text;
  // The signature was passed as an argument and is not in the deck, so the printed text has to
  // state it. The next encode gets no signature and could not match otherwise.
  EXPECT_NE(text.find("signature \"sig\";"), std::string::npos) << text;
  EXPECT_EQ(encode(text).bytes, a.bytes);
}

TEST(TextForm, BuilderVectorsDecodeAndReencodeIdentically) {
  using P = QelPCode;
  std::vector<QelDvBuilder::Words> vectors;
  {
    QelDvBuilder b;
    b.procedure("MAIN");
    b.record(P::instAddByName, {1, b.str("a")});
    // The branch comes two records ahead of its label, so the printed text holds a forward
    // reference that encoding has to resolve.
    b.record(P::instBranch, {0, b.str("L1"), 0, 0});
    b.record(P::instSetNumVariable, {1, b.str("v"), 5});
    b.record(P::instBranchLabel, {b.str("L1")});
    vectors.push_back(b.build());
    vectors.push_back(b.build(true, true));
  }
  {
    QelDvBuilder inner;
    inner.procedure("G");
    inner.record(P::instEvaluate, {});
    QelDvBuilder b;
    // Encoding from the statements alone would leave this entry out and shift the indexes after
    // it, so the printed text has to keep it in some form.
    b.str("unused");  // an entry no record names
    b.procedure("MAIN");
    b.table(0x80000401, 0x80000401, {{0xB010}, {0xB071, "q"}}, {}, {{{12, 0}, {}}});
    const auto nested = inner.buildSubVectors({});
    // `nested` counts 32-bit words while the record wants bytes, hence the factor 4; 8 more bytes
    // are added to the embedded length.
    b.recordWithEmbedded(P::instAddGlobalProcedure,
                         {b.str("G"), 0, std::uint32_t(8 + 4 * nested.size()), 0}, inner);
    // These settings belong to the vector, not to a record. They too must pass through the text,
    // or the comparison at the end fails.
    b.dictionaryLast(true).signature("abc").correlator(3);
    vectors.push_back(b.build());
  }
  {
    // Records the instruction forms cannot give back: an unknown code, a string index past the
    // dictionary, an operator array without an infix form.
    QelDvBuilder b;
    b.procedure("MAIN");
    b.record(0x07010001, {1, 2, 3});
    // This vector names five strings at most (MAIN, t, c, a and b), so index 9 points at none of
    // them.
    b.record(P::instCreateResource, {9});
    // The `==` of the expression test has code 0x300 with a text on the left and a constant. Here
    // a right-hand text and the constant 5 are both set, which a single comparison cannot show.
    b.record(P::instAddCorrelationOperator, {b.str("t"), b.str("c"), 1, 0x300, b.str("a"), b.str("b"), 5});
    vectors.push_back(b.build());
  }
  {
    // A vector without a procedure, as the engine writes answers and event notifications.
    QelDvBuilder b;
    b.majorVector(0x90001).withInstructions(false);
    b.eventTable("clusterA", 0x80000105, 0x80000105, {{0x16010}}, {0x16071},
                 {{{2}, {{b.str("app1/Fixed/NRV.Application/nodeA")}}}});
    // One row holds a text and the next holds nothing at all; the empty row must survive as a row.
    b.table(0x80000106, 0x80000106, {}, {0x16081}, {{{}, {{b.str("RMC")}}}, {{}, {}}});
    vectors.push_back(b.build());
  }
  for (const auto& words : vectors) {
    bool reproduces = false;
    // The builder returns 32-bit words and decode takes a length in bytes, so the size is
    // multiplied by 4.
    const std::string text = decode(words.data(), words.size() * 4, &reproduces);
    EXPECT_TRUE(reproduces) << text;
    // No options and no signature are passed, so whatever the vector contains must be found in the
    // text.
    tvs_test::Encoded e = encode(text);
    ASSERT_TRUE(e.valid) << text;
    // Must stop the test on a mismatch: the comparison below reads as many bytes from `words` as
    // the new encoding has, and would run past the end if that were longer.
    ASSERT_EQ(e.bytes.size(), words.size() * 4) << text;
    EXPECT_EQ(std::memcmp(e.bytes.data(), words.data(), e.bytes.size()), 0) << text;
  }
}

TEST(TextForm, UndecodableBytesGiveNoStream) {
  // The first word is built from 1, 2, 3 and 0, which is not the encoding word in either byte
  // order.
  const char junk[64] = {1, 2, 3};
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, 0);
  EXPECT_EQ(qel_preprocessStream(junk, sizeof junk, trace), nullptr);
  // A length of 10 is not a whole number of words, and this too must give null instead of a partly
  // decoded stream.
  EXPECT_EQ(qel_preprocessStream(junk, 10, trace), nullptr);
  qel_deleteTraceHandler(trace);
}

}  // namespace

namespace {

TEST(TextForm, ShippedDecksRoundTrip) {
  // Whoever runs the tests has to set this variable. Without it the test fails rather than being
  // skipped, so the decks cannot drop out of the run unnoticed.
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const char* deck : {"/docs/example_deck.tvs", "/tarnwick/tests/decks/every_form.tvs",
                           "/tarnwick/tests/decks/every_instruction.tvs"}) {
    SCOPED_TRACE(deck);
    // Binary mode hands the text to the encoder exactly as stored, with no line ends converted.
    std::FILE* f = std::fopen((std::string(source) + deck).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    tvs_test::Encoded first = encode(text);
    ASSERT_TRUE(first.valid);
    bool reproduces = false;
    const std::string printed = decode(first.bytes.data(), first.bytes.size(), &reproduces);
    EXPECT_TRUE(reproduces) << printed;
    // The shipped decks must come back as ordinary statements. With raw records or an explicit
    // dictionary in the text, the bytes could match although the plain forms had not been enough
    // to rebuild them.
    EXPECT_EQ(printed.find("raw "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("dictionary {"), std::string::npos) << printed;
    // Compares bytes and not texts, because the printed form need not keep a deck's layout or
    // comments.
    EXPECT_EQ(encode(printed).bytes, first.bytes);
  }
}

}  // namespace
