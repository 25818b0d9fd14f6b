// The records of every instruction group: bytes in, and either the arguments the interpreter
// receives (as the dumper, an interpreter that writes what it gets, lists them) or the text the
// data vector is refused with. Every accepted record is also read in the other byte order and
// run on the base interpreter.
#include <functional>

#include "engine/pcode/tests/pcode_fixture.h"

namespace {

using P = QelPCode;
using B = QelDvBuilder;
using Params = std::function<std::vector<std::uint32_t>(B&)>;

// Runs tables of single-record procedures through the reader and compares either the dump line or
// the refusal text. For each entry a new builder gets a procedure MAIN, the entry's function
// supplies the parameter words, and the outcome is picked up from the fixture. Every read replaces
// what the dump, the return code and the procedure to run are taken from, so these are looked at
// between one read and the next. Two tests do without the table: one needs a second record for a
// branch to land on, the other needs the return code as it stands before anything is run.
struct Case {
  unsigned code;
  // A function and not a ready list, because b.str() has to enter its string in the very builder
  // that makes the record. A plain 0 in the place of a string stands for the null string.
  Params params;
  // The dump line when accepted; "!" and a part of the refusal text when refused.
  std::string expect;
};

// A timeout date word and time word.
constexpr std::uint32_t date(unsigned y, unsigned m, unsigned d) { return (y << 16) | (m << 8) | d; }
// The low half holds seconds and milliseconds as one number: tod(13, 46, 5007) is 0x0D2E138F and
// dumps as 13:46:05.0007. Nothing is masked, so ms has to stay below 65536 or it runs into the
// minutes; a full minute, 59999, still fits.
constexpr std::uint32_t tod(unsigned h, unsigned mi, unsigned ms) { return (h << 24) | (mi << 16) | ms; }

class QelPCodeRecords : public PCodeTest {
 protected:
  // Carries each entry through read, dump, a second read with the words reversed, and a run. The
  // order matters: the dump must be taken from an accepted read, and the run comes last because it
  // raises the return code.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      B b;
      b.procedure("MAIN");
      // The parameter function runs before record() is entered, so its strings are already in the
      // builder when the record is added.
      b.record(c.code, c.params(b));
      SCOPED_TRACE(c.expect);
      // The collected trace text outlives a read. Without clearing it, a refusal expected here
      // could be found in the text left by an earlier entry.
      cv_traces.clear();
      int accepted = read(b);
      // Looks at position 0 only, so a "!" further inside a dump line would not turn the entry
      // into a refusal. The rest of the text is searched as a part of the message, which lets an
      // entry name just the parameter, such as "!'SHARED'".
      if (c.expect.rfind("!", 0) == 0) {
        EXPECT_EQ(accepted, 0);
        EXPECT_NE(rejection().find(c.expect.substr(1)), std::string::npos) << rejection();
        // A refused vector leaves nothing to dump or to run.
        continue;
      }
      // A failed ASSERT returns from check(), so the remaining entries of that table are not
      // tried; a failed EXPECT lets them go on.
      ASSERT_EQ(accepted, 1) << rejection();
      ASSERT_EQ(dump(), std::vector<std::string>{c.expect});
      // The builder reverses every parameter word; a footprint's text bytes are not words.
      if (c.code != P::instFootprint) {
        // The same dump line has to come out although the words arrive reversed: 0x00001008 is
        // stored as 0x08100000 and must be turned back before any range check or lookup. This read
        // also replaces the message, so the run below uses the procedure that came in the other
        // byte order, except for a footprint.
        ASSERT_EQ(read(b, true), 1) << rejection();
        EXPECT_EQ(dump(), std::vector<std::string>{c.expect}) << "other byte order";
      }
      iv_pContext->runProcedure(main());
      if (!servedByBase(c.code)) {
        // An accepted record with an empty list may already have left a warning with code 4 and
        // reason 0x114C. The run has to replace both, since the higher code 8 brings its own
        // reason.
        EXPECT_EQ(iv_pContext->getRetCode(), 8u);
        EXPECT_EQ(iv_pContext->getRetCodeReason(), 0x10A8u);
      } else {
        // Below 8 and not equal to 0, which leaves room for a warning from the read.
        EXPECT_LT(iv_pContext->getRetCode(), 8u);
      }
    }
  }
  // Lists the instructions the base interpreter carries out itself. Whatever is not listed is
  // expected to end with 8 and 0x10A8, so an instruction newly served by the base has to be added
  // here, or its accepted entries fail. Evaluate is a control instruction too, yet it belongs to
  // the other group.
  static bool servedByBase(unsigned code) {
    switch (code) {
      case P::instFootprint:
      case P::instSetWarningSuppression:
      case P::instBranch:
      case P::instBranchLabel:
      case P::instSetUserBranchCondition:
      case P::instDisableQueueProcessing:
        return true;
      default:
        return false;
    }
  }
};

// Control records check their own layout before anything runs. A footprint is a byte count and
// text: 0x00006261 holds the bytes 61 62 00 00 and reads as "ab", while 0x64636261 fills all four
// bytes and has no terminator. A count of 400 with one word behind it reaches past the record. The
// suppression list works the same way: its count of 3 is refused when a single word follows.
TEST_F(QelPCodeRecords, Control) {
  // A branch takes four words even when it is unconditional, so two are too few; with a null label
  // it leaves the procedure. The user conditions run from 0x10000001 to 0x10000004, and the
  // entries with 0x10000000 and 0x10000005 test both edges. The state given with them need not be
  // 1: a 5 dumps as TRUE. The suppress state is stricter, as 2 is refused there. Instruction codes
  // are dumped as hexadecimal numbers, not by name.
  check({
      {P::instFootprint, [](B&) { return std::vector<std::uint32_t>{4, 0x00006261}; }, "Footprint \"ab\""},
      {P::instFootprint, [](B&) { return std::vector<std::uint32_t>{4, 0x64636261}; }, "!INVALID PARAMETER 'FOOTPRINT', REASON: TEXT IS NOT TERMINATED"},
      {P::instFootprint, [](B&) { return std::vector<std::uint32_t>{400, 0}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instSetWarningSuppression, [](B&) { return std::vector<std::uint32_t>{P::instAddByName, 1, 2, 0x1008, 0x114C}; },
       "SetWarningSuppression 2020001, SUPPRESS, uInt[ 2 ]={ 1008, 114C }"},
      {P::instSetWarningSuppression, [](B&) { return std::vector<std::uint32_t>{P::instAddByName, 0, 0}; },
       "SetWarningSuppression 2020001, ENABLE, uInt[ 0 ]"},
      {P::instSetWarningSuppression, [](B&) { return std::vector<std::uint32_t>{P::instAddByName, 2, 0}; }, "!INVALID PARAMETER 'SUPPRESS-STATE'"},
      {P::instSetWarningSuppression, [](B&) { return std::vector<std::uint32_t>{0x01090001, 0, 0}; }, "!INVALID PARAMETER 'INSTRUCTION CODE'"},
      {P::instSetWarningSuppression, [](B&) { return std::vector<std::uint32_t>{P::instAddByName, 0, 3, 1}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instRemoveGlobalProcedure, [](B& b) { return std::vector<std::uint32_t>{1, b.str("P1")}; }, "RemoveGlobalProcedure string[ 1 ]={ \"P1\" }"},
      {P::instRemoveGlobalProcedure, [](B&) { return std::vector<std::uint32_t>{1, 0}; }, "!INVALID PARAMETER 'PROCEDURE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
      {P::instEvaluate, [](B&) { return std::vector<std::uint32_t>{}; }, "Evaluate"},
      {P::instBranch, [](B&) { return std::vector<std::uint32_t>{0, 0, 0, 0}; }, "Branch UNCONDITIONAL, EXIT-PROCEDURE"},
      {P::instBranch, [](B&) { return std::vector<std::uint32_t>{3, 0, 0, 0}; }, "!BRANCH CONDITION IS NOT SUPPORTED"},
      {P::instBranch, [](B&) { return std::vector<std::uint32_t>{0, 0}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instBranchLabel, [](B&) { return std::vector<std::uint32_t>{0}; }, "!INVALID PARAMETER 'LABEL ID', REASON: NULL STRING IS NOT EXPECTED"},
      {P::instSetUserBranchCondition, [](B&) { return std::vector<std::uint32_t>{0x10000004, 5}; }, "SetUserBranchCondition USER4, TRUE"},
      {P::instSetUserBranchCondition, [](B&) { return std::vector<std::uint32_t>{0x10000001, 0}; }, "SetUserBranchCondition USER1, FALSE"},
      {P::instSetUserBranchCondition, [](B&) { return std::vector<std::uint32_t>{0x10000000, 1}; }, "!USER BRANCH CONDITION IS NOT VALID"},
      {P::instSetUserBranchCondition, [](B&) { return std::vector<std::uint32_t>{0x10000005, 1}; }, "!USER BRANCH CONDITION IS NOT VALID"},
  });
}

TEST_F(QelPCodeRecords, BranchToALabelDumpsItsNumber) {
  B b;
  b.procedure("MAIN");
  // The label is only defined by the record after this one, so its number cannot be known while
  // the branch itself is being read. The dump has to show 2, the position of the label record
  // counted from 1.
  b.record(P::instBranch, {0x10000001, b.str("L1"), 0, 0});
  b.record(P::instBranchLabel, {b.str("L1")});
  ASSERT_EQ(read(b), 1) << rejection();
  EXPECT_EQ(dump(), (std::vector<std::string>{"Branch USER1, 2.L1", "BranchLabel \"L1\""}));
}

// Lists are a count followed by that many elements. {2, R1, R2} fits, {0} is an accepted empty
// list, and {3, R1} asks for two more words than the record has. When an element is wrong, the
// refusal gives its index counted from 0, as in 'DIRECTION'[ 0 ]. Numbers dump in hexadecimal, so
// 255 appears as FF.
TEST_F(QelPCodeRecords, Selection) {
  // A relationship entry is a name and a direction, 0 for FORWARD and 1 for BACKWARD; 2 is
  // refused. Name filters and text filters are regular expressions that are tested while the
  // vector is read: "R.*" and "a|b" pass, and a lone "[" is refused before any instruction can
  // run. A null text is refused by the text filter but accepted by the filter on number and text,
  // which dumps it as NULL. In the entry {2, 2, 0} both flags are out of range, and the text has
  // to name the first one.
  check({
      {P::instClearResourceSelection, [](B&) { return std::vector<std::uint32_t>{}; }, "ClearResourceSelection"},
      {P::instAddByName, [](B& b) { return std::vector<std::uint32_t>{2, b.str("R1"), b.str("R2")}; }, "AddByName string[ 2 ]={ \"R1\", \"R2\" }"},
      {P::instAddByName, [](B&) { return std::vector<std::uint32_t>{0}; }, "AddByName string[ 0 ]"},
      {P::instAddByName, [](B& b) { return std::vector<std::uint32_t>{3, b.str("R1")}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instRemoveByName, [](B& b) { return std::vector<std::uint32_t>{1, b.str("R1")}; }, "RemoveByName string[ 1 ]={ \"R1\" }"},
      {P::instAddByRelationship, [](B& b) { return std::vector<std::uint32_t>{1, 0, 1, b.str("DependsOn"), 1}; },
       "AddByRelationship WITH-SUBRELS, ALL, relSpec[ 1 ]={ ( \"DependsOn\", BACKWARD ) }"},
      {P::instAddByRelationship, [](B&) { return std::vector<std::uint32_t>{0, 2, 0}; }, "!INVALID PARAMETER 'DEPTH'"},
      {P::instAddByRelationship, [](B&) { return std::vector<std::uint32_t>{2, 2, 0}; }, "!INVALID PARAMETER 'INCLUDINGSUBRELS'"},
      {P::instAddByRelationship, [](B& b) { return std::vector<std::uint32_t>{0, 0, 1, b.str("X"), 2}; }, "!INVALID PARAMETER 'DIRECTION'[ 0 ]"},
      {P::instRemoveByRelationship, [](B& b) { return std::vector<std::uint32_t>{0, 1, 1, b.str("X"), 0}; },
       "RemoveByRelationship WITHOUT-SUBRELS, ONLY-CHILDREN, relSpec[ 1 ]={ ( \"X\", FORWARD ) }"},
      {P::instAddByRole, [](B& b) { return std::vector<std::uint32_t>{1, b.str("Ro")}; }, "AddByRole string[ 1 ]={ \"Ro\" }"},
      {P::instRemoveByRole, [](B& b) { return std::vector<std::uint32_t>{1, b.str("Ro")}; }, "RemoveByRole string[ 1 ]={ \"Ro\" }"},
      {P::instClearAgentSelection, [](B&) { return std::vector<std::uint32_t>{}; }, "ClearAgentSelection"},
      {P::instSelectAgentByName, [](B& b) { return std::vector<std::uint32_t>{b.str("Ag")}; }, "SelectAgentByName \"Ag\""},
      {P::instSelectAgentByName, [](B&) { return std::vector<std::uint32_t>{}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instSelectAsAgent, [](B&) { return std::vector<std::uint32_t>{}; }, "SelectAsAgent"},
      {P::instFilterByResourceName, [](B& b) { return std::vector<std::uint32_t>{1, b.str("R.*")}; }, "FilterByResourceName string[ 1 ]={ \"R.*\" }"},
      {P::instFilterByResourceName, [](B& b) { return std::vector<std::uint32_t>{1, b.str("[")}; }, "!INVALID REGULAR EXPRESSION"},
      {P::instFilterByNumVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 255}; }, "FilterByNumVariable numVar[ 1 ]={ ( \"V\", FF ) }"},
      {P::instFilterByTxtVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), b.str("a|b")}; }, "FilterByTxtVariable txtVar[ 1 ]={ ( \"V\", \"a|b\" ) }"},
      {P::instFilterByTxtVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 0}; }, "!'VARIABLE TEXT'[ 0 ]"},
      {P::instFilterByVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 0, 0}; }, "FilterByVariable var[ 1 ]={ ( \"V\", 0, NULL ) }"},
      {P::instFilterByResourceNature, [](B& b) { return std::vector<std::uint32_t>{1, b.str("Group")}; }, "FilterByResourceNature string[ 1 ]={ \"Group\" }"},
  });
}

// The same null text is treated differently by neighbouring instructions: SetVariable takes it and
// dumps NULL, SetTxtVariable refuses it. A request needs its source id, while its two date and
// time pairs may be zero, which dumps as 0-00-00 and 00:00:00.0000. A date that is not zero has to
// exist in the calendar, so month 13 is refused.
TEST_F(QelPCodeRecords, RuntimeVariablesAndRequests) {
  // GenerateRequest has eleven words here: two ids that must be present, eight that may be null,
  // and the count of the text variables. The dump therefore shows eight NULLs, and the ninth zero
  // becomes txtVar[ 0 ]. The 7 given to SetTransientVariable shows that its first word is a flag
  // for which values other than 1 are accepted. The request filters test their expressions on
  // reading as well, so "(" is refused.
  check({
      {P::instSetVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 1, 0}; }, "SetVariable var[ 1 ]={ ( \"V\", 1, NULL ) }"},
      {P::instSetNumVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 16}; }, "SetNumVariable numVar[ 1 ]={ ( \"V\", 10 ) }"},
      {P::instSetTxtVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), b.str("t")}; }, "SetTxtVariable txtVar[ 1 ]={ ( \"V\", \"t\" ) }"},
      {P::instSetTxtVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("V"), 0}; }, "!'VARIABLE TEXT'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
      {P::instAddRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), b.str("Src"), 1, 2, 3, date(2006, 12, 31), tod(13, 46, 5007), 0, 0, 0, 0}; },
       "AddRequest \"Rq\", \"Src\", 1, 2, 3, 2006-12-31, 13:46:05.0007, 0-00-00, 00:00:00.0000, NULL, var[ 0 ]"},
      {P::instAddRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 0, 1, 2, 3, 0, 0, 0, 0, 0, 0}; }, "!'REQUEST SOURCE ID'"},
      {P::instAddRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), b.str("S"), 1, 2, 3, date(2006, 13, 1), 0, 0, 0, 0, 0}; }, "!'TIMEOUT DATE', REASON: DATE IS NOT VALID"},
      {P::instRemoveRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), b.str("S")}; }, "RemoveRequest \"Rq\", \"S\""},
      {P::instCopyVariable, [](B& b) { return std::vector<std::uint32_t>{1, b.str("A"), b.str("B")}; }, "CopyVariable copyVarSpec[ 1 ]={ ( \"A\", \"B\" ) }"},
      {P::instRemoveWinningRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "RemoveWinningRequest \"Rq\""},
      {P::instSetTransientVariable, [](B& b) { return std::vector<std::uint32_t>{7, 1, b.str("V"), 0, b.str("t")}; }, "SetTransientVariable IGNORE-CHANGE, var[ 1 ]={ ( \"V\", 0, \"t\" ) }"},
      {P::instFilterRequestsByNumVariable, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 0}; }, "FilterRequestsByNumVariable \"Rq\", numVar[ 0 ]"},
      {P::instFilterRequestsByTxtVariable, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 1, b.str("V"), b.str("(")}; }, "!INVALID REGULAR EXPRESSION"},
      {P::instFilterRequestsByVariable, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 1, b.str("V"), 2, 0}; }, "FilterRequestsByVariable \"Rq\", var[ 1 ]={ ( \"V\", 2, NULL ) }"},
      {P::instSatisfyWinningRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "SatisfyWinningRequest \"Rq\""},
      {P::instLockWinningRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "LockWinningRequest \"Rq\""},
      {P::instUnlockWinningRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "UnlockWinningRequest \"Rq\""},
      {P::instGenerateRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("I"), b.str("S"), 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
       "GenerateRequest \"I\", \"S\", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, txtVar[ 0 ]"},
      {P::instGenerateRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("I"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }, "!'VARID REQUEST SOURCE ID'"},
  });
}

// The first word of a query does not appear in the dump; it is 24 where the parameters are six
// words, which is their size in bytes. A column count is checked against what remains: {24, 7, 3,
// 0, 5, 0} announces five fixed columns with one word left. The list of strings shows up in the
// entry whose fourth word is 0x80000000 and not in the accepted one where that word is 0.
TEST_F(QelPCodeRecords, RuntimeQueriesOrdersHistoryTimersEvents) {
  // A timer's two words have two readings. {1, 77} dumps as the plain numbers 1 and 4D, whereas a
  // word made by date() dumps as a date and is checked as one, so month 13 is refused. A history
  // query may leave both date and time at zero, but a time of 5 without a date is refused.
  // 'FORSELECTEDRESOURCES' accepts 2 as GLOBAL in QueryHistory, yet 2 is already out of range in
  // QueryHistoryLogData. Message parameters may contain null strings, which keep their place in
  // the list.
  check({
      {P::instQueryData, [](B& b) { return std::vector<std::uint32_t>{40, 7, 0x80000001, 0x80000000, 1, 0x1011, 0, 1, 0x2011, 1, b.str("R.*")}; },
       "QueryData 7, 80000001, fixedCol[ 1 ]={ ( 1011, NULL ) }, blockCol[ 1 ]={ 2011 }, string[ 1 ]={ \"R.*\" }"},
      {P::instDefineQuery, [](B&) { return std::vector<std::uint32_t>{24, 7, 3, 0, 0, 0}; }, "DefineQuery 7, 3, fixedCol[ 0 ], blockCol[ 0 ]"},
      {P::instQueryData, [](B&) { return std::vector<std::uint32_t>{24, 7, 3, 0, 5, 0}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instQueryMoreData, [](B&) { return std::vector<std::uint32_t>{9}; }, "QueryMoreData 9"},
      {P::instQueryRelationshipPartners, [](B& b) { return std::vector<std::uint32_t>{9, 1, 1, b.str("X"), 0}; }, "QueryRelationshipPartners 9, WITH-SUBRELS, relSpec[ 1 ]={ ( \"X\", FORWARD ) }"},
      {P::instQueryRelationshipPartners, [](B&) { return std::vector<std::uint32_t>{9, 2, 0}; }, "!'INCLUDINGSUBRELS'"},
      {P::instQueryHistory, [](B&) { return std::vector<std::uint32_t>{9, 1, 0, 0, 0, 0, 2}; }, "QueryHistory 9, 1, 0-00-00, 00:00:00.0000, 0-00-00, 00:00:00.0000, GLOBAL"},
      {P::instQueryHistory, [](B&) { return std::vector<std::uint32_t>{9, 1, 0, 0, 0, 0, 3}; }, "!'FORSELECTEDRESOURCES'"},
      {P::instQueryHistory, [](B&) { return std::vector<std::uint32_t>{9, 1, 0, 5, 0, 0, 0}; }, "!'HISTORY-BEGIN DATE/TIME (NULL DATE, NON-NULL TIME)'"},
      {P::instQueryTriggerUsage, [](B& b) { return std::vector<std::uint32_t>{9, 1, b.str("T")}; }, "QueryTriggerUsage 9, string[ 1 ]={ \"T\" }"},
      {P::instQueryTriggerCorrelations, [](B& b) { return std::vector<std::uint32_t>{9, 1, b.str("T")}; }, "QueryTriggerCorrelations 9, string[ 1 ]={ \"T\" }"},
      {P::instSendOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 4}; }, "SendOrder \"Ro\", 4"},
      {P::instSendMessage, [](B& b) { return std::vector<std::uint32_t>{b.str("M"), 2, 0, b.str("p")}; }, "SendMessage \"M\", string[ 2 ]={ NULL, \"p\" }"},
      {P::instSendResourceMessage, [](B& b) { return std::vector<std::uint32_t>{b.str("M"), 0}; }, "SendResourceMessage \"M\", string[ 0 ]"},
      {P::instSetGroupPolicy, [](B& b) { return std::vector<std::uint32_t>{1, b.str("p")}; }, "SetGroupPolicy string[ 1 ]={ \"p\" }"},
      {P::instSetGroupMemberPolicy, [](B& b) { return std::vector<std::uint32_t>{b.str("G"), 1, b.str("p")}; }, "SetGroupMemberPolicy \"G\", string[ 1 ]={ \"p\" }"},
      {P::instRecordHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("h")}; }, "RecordHistory \"h\""},
      {P::instRecordResourceHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("h")}; }, "RecordResourceHistory \"h\""},
      {P::instRecordVariableHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("V")}; }, "RecordVariableHistory \"V\""},
      {P::instRecordWinningVoteHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "RecordWinningVoteHistory \"Rq\""},
      {P::instQueryHistoryLogData, [](B&) { return std::vector<std::uint32_t>{0, 1}; }, "QueryHistoryLogData 0, *"},
      {P::instQueryHistoryLogData, [](B&) { return std::vector<std::uint32_t>{0, 2}; }, "!'FORSELECTEDRESOURCES'"},
      {P::instStartTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), 1, 77, 0}; }, "StartTimer \"T\", 1, 4D, NULL"},
      {P::instStartTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), date(2006, 12, 31), tod(1, 2, 3000), b.str("Ref")}; }, "StartTimer \"T\", 2006-12-31, 01:02:03.0000, \"Ref\""},
      {P::instStartTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), date(2006, 13, 1), 0, 0}; }, "!'TIMER DATE'"},
      {P::instStopTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T")}; }, "StopTimer \"T\""},
      {P::instBind, [](B&) { return std::vector<std::uint32_t>{}; }, "Bind"},
      {P::instUnbind, [](B&) { return std::vector<std::uint32_t>{}; }, "Unbind"},
      {P::instActivateEventStream, [](B& b) { return std::vector<std::uint32_t>{1, 1, b.str("x")}; }, "ActivateEventStream 1, string[ 1 ]={ \"x\" }"},
      {P::instDeactivateEventStream, [](B& b) { return std::vector<std::uint32_t>{1, 1, b.str("(")}; }, "!INVALID REGULAR EXPRESSION"},
      {P::instGenerateEvent, [](B&) { return std::vector<std::uint32_t>{1, 2}; }, "GenerateEvent 1, 2"},
      {P::instGenerateRequestEvent, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq")}; }, "GenerateRequestEvent \"Rq\""},
  });
}

// None of these instructions is served by the base interpreter, so every accepted entry also has
// to end its run with return code 8.
TEST_F(QelPCodeRecords, AgentsAndConfiguration) {
  // The reason of a disconnect is required even though a code comes with it; the code 99 dumps as
  // 63. An empty role list is accepted by UnlinkFromAgent. The update mode is checked against its
  // range before the source matters: 1 is PARTIAL, and 3 is refused with the same source id.
  check({
      {P::instCreateAgent, [](B& b) { return std::vector<std::uint32_t>{b.str("Ag")}; }, "CreateAgent \"Ag\""},
      {P::instDisconnectAgent, [](B& b) { return std::vector<std::uint32_t>{99, b.str("why")}; }, "DisconnectAgent 63, \"why\""},
      {P::instDisconnectAgent, [](B&) { return std::vector<std::uint32_t>{99, 0}; }, "!'REASON'"},
      {P::instLinkToAgent, [](B& b) { return std::vector<std::uint32_t>{1, b.str("Ro")}; }, "LinkToAgent string[ 1 ]={ \"Ro\" }"},
      {P::instUnlinkFromAgent, [](B&) { return std::vector<std::uint32_t>{0}; }, "UnlinkFromAgent string[ 0 ]"},
      {P::instUpdateConfiguration, [](B& b) { return std::vector<std::uint32_t>{1, b.str("Src")}; }, "UpdateConfiguration PARTIAL, \"Src\""},
      {P::instUpdateConfiguration, [](B& b) { return std::vector<std::uint32_t>{3, b.str("Src")}; }, "!'UPDATE MODE'"},
      {P::instCompleteConfiguration, [](B&) { return std::vector<std::uint32_t>{}; }, "CompleteConfiguration"},
      {P::instDeleteConfiguration, [](B& b) { return std::vector<std::uint32_t>{b.str("Src")}; }, "DeleteConfiguration \"Src\""},
      {P::instSetClusterName, [](B& b) { return std::vector<std::uint32_t>{b.str("C")}; }, "SetClusterName \"C\""},
  });
}

// The flags of a propagation stand next to each other and both accept 0 and 1, so a swap would not
// be refused; just the dump would show it. That is why the add entry uses 1 and 0: BACKWARD must
// come before WITHOUT-SUBRELS. The remove entry uses 0 and 1 for the same two places. Evaluation
// ranks end at 15 here, dumped as F, and 16 is the first one refused.
TEST_F(QelPCodeRecords, StructurePropagationConditionsRolesOrders) {
  // An agent order ends with two lists, and the second begins wherever the first one stops. With
  // {1, O, 1, R} both are found; with {1, O, 2, R} the second asks for one string more than the
  // record has; two zeros give two empty lists. An operator list consisting of 0xFFFFFFFF alone is
  // refused as a structure, not for a single value. The colon after NON-SHARED is part of the
  // expected line, as lines are compared whole.
  check({
      {P::instAddRequestPropagation, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 1, b.str("X"), 1, 0, 2}; },
       "AddRequestPropagation \"Rq\", 1, \"X\", BACKWARD, WITHOUT-SUBRELS, 2"},
      {P::instAddRequestPropagation, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 1, b.str("X"), 2, 0, 2}; }, "!'DIRECTION'"},
      {P::instRemoveRequestPropagation, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), 1, b.str("X"), 0, 1}; },
       "RemoveRequestPropagation \"Rq\", 1, \"X\", FORWARD, WITH-SUBRELS"},
      {P::instAddRelationshipDependency, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), 0, 0x101, 2, 15}; },
       "AddRelationshipDependency \"C\", FORWARD, 101, NUMERIC, F"},
      {P::instAddRelationshipDependency, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), 0, 2, 0, 0}; }, "!'RELATION'"},
      {P::instAddRelationshipDependency, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), 0, 0, 0, 16}; }, "!'EVALUATIONRANK'"},
      {P::instRemoveRelationshipDependency, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), 1}; }, "RemoveRelationshipDependency \"C\", BACKWARD"},
      {P::instAddRelationshipCondition, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 0, 1, 3, 0}; },
       "AddRelationshipCondition \"C\", \"X\", FORWARD, THREE-STATE, 3, string[ 0 ]"},
      {P::instAddRelationshipCondition, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 0, 3, 3, 0}; }, "!'STATEMODEL'"},
      {P::instRemoveRelationshipCondition, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 1}; }, "RemoveRelationshipCondition \"C\", \"X\", BACKWARD"},
      {P::instAddRelationshipConditionOperator, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 0, 1, 0x100, b.str("L"), 0, 5}; },
       "AddRelationshipConditionOperator \"C\", \"X\", FORWARD, operator[ 1 ]={ ( 100, \"L\", NULL, 5 ) }"},
      {P::instAddRelationshipConditionOperator, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 0, 1, 0xFFFFFFFF, 0, 0, 0}; }, "!INVALID OPERATORS STRUCTURE"},
      {P::instAddAgentRole, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 0, 3, 0}; }, "AddAgentRole \"Ro\", NON-SHARED:, 3, NULL"},
      {P::instAddAgentRole, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 2, 3, 0}; }, "!'SHARED'"},
      {P::instRemoveAgentRole, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro")}; }, "RemoveAgentRole \"Ro\""},
      {P::instAddAgentOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 1, 2, 0, 0, 1, b.str("O"), 1, b.str("R")}; },
       "AddAgentOrder \"Ro\", 1, 2, NULL, NULL, string[ 1 ]={ \"O\" }, string[ 1 ]={ \"R\" }"},
      {P::instAddAgentOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 1, 2, 0, 0, 0, 0}; },
       "AddAgentOrder \"Ro\", 1, 2, NULL, NULL, string[ 0 ], string[ 0 ]"},
      {P::instAddAgentOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 1, 2, 0, 0, 1, b.str("O"), 2, b.str("R")}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instRemoveAgentOrder, [](B&) { return std::vector<std::uint32_t>{0, 1}; }, "!'ORDER ID'"},
      {P::instRemoveAgentOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 1}; }, "RemoveAgentOrder \"Ro\", 1"},
  });
}

// An operator takes four words, so a count of 2 needs eight: 0x200 with three zeros, then
// 0xFFFFFFFF with three zeros. Here that value is accepted because another operator stands before
// it, whereas a list holding nothing else is refused for relationship conditions.
TEST_F(QelPCodeRecords, StructureResourcesTriggersGroups) {
  // DestroyResource is dumped with a blank at its end, unlike Bind or Reset, and the whole line is
  // compared, so the blank has to stay. Required and optional strings are told apart by position:
  // CreateTrigger refuses a null id but accepts a null second string, and AssignTriggerAction
  // accepts a null between two given ones. In {2, M, 0} the first member is good and the second is
  // null, so the refusal has to carry the index 1.
  check({
      {P::instCreateResource, [](B& b) { return std::vector<std::uint32_t>{b.str("R")}; }, "CreateResource \"R\""},
      {P::instDestroyResource, [](B&) { return std::vector<std::uint32_t>{}; }, "DestroyResource "},
      {P::instAddRelationship, [](B& b) { return std::vector<std::uint32_t>{b.str("X"), b.str("R")}; }, "AddRelationship \"X\", \"R\""},
      {P::instRemoveRelationship, [](B& b) { return std::vector<std::uint32_t>{b.str("X"), b.str("R"), 1}; }, "RemoveRelationship \"X\", \"R\", WITH-SUBRELS"},
      {P::instRemoveRelationship, [](B& b) { return std::vector<std::uint32_t>{b.str("X"), b.str("R"), 2}; }, "!'INCLUDINGSUBRELS'"},
      {P::instLinkToTrigger, [](B& b) { return std::vector<std::uint32_t>{1, b.str("T")}; }, "LinkToTrigger string[ 1 ]={ \"T\" }"},
      {P::instUnlinkFromTrigger, [](B& b) { return std::vector<std::uint32_t>{1, b.str("T")}; }, "UnlinkFromTrigger string[ 1 ]={ \"T\" }"},
      {P::instCreateTrigger, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), 0}; }, "CreateTrigger \"T\", NULL"},
      {P::instCreateTrigger, [](B&) { return std::vector<std::uint32_t>{0, 0}; }, "!'TRIGGER ID'"},
      {P::instDestroyTrigger, [](B& b) { return std::vector<std::uint32_t>{b.str("T")}; }, "DestroyTrigger \"T\""},
      {P::instCreateCorrelation, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), 0, 15, 0}; }, "CreateCorrelation \"T\", \"K\", TWO-STATE, F, string[ 0 ]"},
      {P::instCreateCorrelation, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), 0, 16, 0}; }, "!'EVALUATIONRANK'"},
      {P::instDestroyCorrelation, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K")}; }, "DestroyCorrelation \"T\", \"K\""},
      {P::instAddCorrelationOperator, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), 2, 0x200, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0}; },
       "AddCorrelationOperator \"T\", \"K\", operator[ 2 ]={ ( 200, NULL, NULL, 0 ), ( FFFFFFFF, NULL, NULL, 0 ) }"},
      {P::instAssignCorrelationAction, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), b.str("S"), 0}; }, "AssignCorrelationAction \"T\", \"K\", \"S\", NULL"},
      {P::instAssignCorrelationHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), 0, 0, 0}; }, "AssignCorrelationHistory \"T\", \"K\", NULL, NULL, NULL"},
      {P::instAssignTriggerAction, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), 0, b.str("C")}; }, "AssignTriggerAction \"T\", NULL, \"C\""},
      {P::instCreateGroup, [](B& b) { return std::vector<std::uint32_t>{b.str("Basic"), b.str("G")}; }, "CreateGroup \"Basic\", \"G\""},
      {P::instAddGroupMember, [](B& b) { return std::vector<std::uint32_t>{2, b.str("M"), 0}; }, "!'GROUP MEMBER ID'[ 1 ]"},
      {P::instRemoveGroupMember, [](B& b) { return std::vector<std::uint32_t>{1, b.str("M")}; }, "RemoveGroupMember string[ 1 ]={ \"M\" }"},
      {P::instAddGroupMember, [](B& b) { return std::vector<std::uint32_t>{1, b.str("M")}; }, "AddGroupMember string[ 1 ]={ \"M\" }"},
  });
}

// The number behind a class member is a pair of bits. The low bit turns FORWARD into BACKWARD, and
// the next one turns INCLUDING-SUB-RELS into NO-SUB-RELS: 0 is including and forward, 2 is without
// and forward, 3 is without and backward. A 4 sets a bit beyond these and is refused.
TEST_F(QelPCodeRecords, StructureHistoriesMessagesTimersClassesEvents) {
  // Whether a null string is accepted can depend on the number next to it. An event data entry (
  // 1, NULL ) passes and ( 2, "q" ) passes, but ( 2, NULL ) is refused under the name of its
  // qualifier. The event family accepts 1 and 2 and refuses 3. A timer needs its action, the third
  // word, while the six strings next to it may all be null. RemoveVariableHistory with a count of
  // 9 and one number behind it reaches past its record.
  check({
      {P::instAddVariableHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("V"), 1, 3, b.str("m")}; }, "AddVariableHistory \"V\", varHistoryMsg[ 1 ]={ ( 3, \"m\" ) }"},
      {P::instRemoveVariableHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("V"), 2, 1, 2}; }, "RemoveVariableHistory \"V\", uInt[ 2 ]={ 1, 2 }"},
      {P::instRemoveVariableHistory, [](B& b) { return std::vector<std::uint32_t>{b.str("V"), 9, 1}; }, "!PARAMETER BEYOND ITS RECORD"},
      {P::instAddMessage, [](B& b) { return std::vector<std::uint32_t>{b.str("M"), b.str("txt"), 1, b.str("cls")}; }, "AddMessage \"M\", \"txt\", string[ 1 ]={ \"cls\" }"},
      {P::instRemoveMessage, [](B& b) { return std::vector<std::uint32_t>{1, b.str("M")}; }, "RemoveMessage string[ 1 ]={ \"M\" }"},
      {P::instLoadMessage, [](B&) { return std::vector<std::uint32_t>{1, 42}; }, "LoadMessage uInt[ 1 ]={ 2A }"},
      {P::instCreateTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), 0, b.str("A"), 0, 0, 0, 0, 0, 3}; },
       "CreateTimer \"T\", NULL, \"A\", NULL, NULL, NULL, NULL, NULL, 3"},
      {P::instCreateTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), 0, 0, 0, 0, 0, 0, 0, 3}; }, "!'ACTION ID'"},
      {P::instDestroyTimer, [](B& b) { return std::vector<std::uint32_t>{b.str("T")}; }, "DestroyTimer \"T\""},
      {P::instAddRelationshipClass, [](B& b) { return std::vector<std::uint32_t>{b.str("K"), 2, b.str("X"), 3, b.str("Y"), 0}; },
       "AddRelationshipClass \"K\", relSpec[ 2 ]={ ( \"X\", NO-SUB-RELS, BACKWARD ), ( \"Y\", INCLUDING-SUB-RELS, FORWARD ) }"},
      {P::instAddRelationshipClass, [](B& b) { return std::vector<std::uint32_t>{b.str("K"), 1, b.str("X"), 4}; }, "!'DIRECTION'[ 0 ]"},
      {P::instRemoveRelationshipClass, [](B& b) { return std::vector<std::uint32_t>{b.str("K"), 0}; }, "RemoveRelationshipClass \"K\", relSpec[ 0 ]"},
      {P::instSetTimeRef, [](B& b) { return std::vector<std::uint32_t>{b.str("Ref"), 0, 60}; }, "SetTimeRef \"Ref\", NULL, 3C"},
      {P::instRemoveTimeRef, [](B& b) { return std::vector<std::uint32_t>{b.str("Ref")}; }, "RemoveTimeRef \"Ref\""},
      {P::instDefineEvent, [](B& b) { return std::vector<std::uint32_t>{1, 5, 2, 1, 0, 2, b.str("q")}; }, "DefineEvent 1, 5, eventDataDescr[ 2 ]={ ( 1, NULL ), ( 2, \"q\" ) }"},
      {P::instDefineEvent, [](B&) { return std::vector<std::uint32_t>{3, 5, 0}; }, "!'EVENT FAMILY ID'"},
      {P::instDefineEvent, [](B&) { return std::vector<std::uint32_t>{1, 5, 1, 2, 0}; }, "!'EVENT DATA QUALIFIER'[ 0 ]"},
      {P::instUndefineEvent, [](B&) { return std::vector<std::uint32_t>{2, 77}; }, "UndefineEvent 2, 4D"},
  });
}

TEST_F(QelPCodeRecords, ScheduleAndAdministration) {
  // Thirteen words make one interval: a day, a number with five up times, a number with five down
  // times. The up times are out of order on purpose of the check: 12001300 stands before 08000900
  // with an unused 0xFFFFFFFF between them, and the dump must list 8000900, 12001300 and then the
  // unused ones. As the reversed record must give the same line, the ordering has to work on words
  // already turned back.
  std::vector<std::uint32_t> interval = {0x20061231, 1, 0x12001300, 0xFFFFFFFF, 0x08000900, 0xFFFFFFFF, 0xFFFFFFFF,
                                         2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Limits are tested at the edge: 366 days pass and dump as 16E, 367 are refused. The read
  // argument is a letter in the low byte, so 'M' passes as 4D and 0x4D000000 does not. File
  // parameters take a plain name only; "/etc", ".." and a path with slashes are refused on
  // reading. Queue ids differ by instruction: 0 can be enabled but not disabled, and 101 can be
  // disabled. The 3600 of DstSwitched is read but not dumped.
  check({
      {P::instSetSchedule, [&](B& b) { std::vector<std::uint32_t> p{1, b.str("S"), 1}; p.insert(p.end(), interval.begin(), interval.end()); return p; },
       "SetSchedule 1, \"S\", interval[ 1 ]={ ( 20061231, 1, UP( 8000900, 12001300, FFFFFFFF, FFFFFFFF, FFFFFFFF ), 2, DN( FFFFFFFF, FFFFFFFF, FFFFFFFF, FFFFFFFF, FFFFFFFF ) ) }"},
      {P::instSetSchedule, [](B& b) { return std::vector<std::uint32_t>{3, b.str("S"), 0}; }, "!'TYPE'"},
      {P::instDestroySchedule, [](B& b) { return std::vector<std::uint32_t>{b.str("S")}; }, "DestroySchedule \"S\""},
      {P::instQuerySchedule, [](B& b) { return std::vector<std::uint32_t>{9, b.str("S")}; }, "QuerySchedule 9, \"S\""},
      {P::instDestroyOverride, [](B& b) { return std::vector<std::uint32_t>{0, b.str("S"), 1, 0x20060101}; }, "DestroyOverride 0, \"S\", date[ 1 ]={ 20060101 }"},
      {P::instQueryOverride, [](B& b) { return std::vector<std::uint32_t>{9, 2, b.str("S"), 0x20060101, 366}; }, "QueryOverride 9, 2, \"S\", 20060101, 16E"},
      {P::instQueryOverride, [](B& b) { return std::vector<std::uint32_t>{9, 2, b.str("S"), 0x20060101, 367}; }, "!'NUMOFDAYS'"},
      {P::instDstSwitched, [](B&) { return std::vector<std::uint32_t>{3600}; }, "DstSwitched"},
      {P::instReadConfiguration, [](B& b) { return std::vector<std::uint32_t>{b.str("cfg"), b.str("Id"), 1, 'M'}; }, "ReadConfiguration \"cfg\", \"Id\", REFRESH, 4D"},
      {P::instReadConfiguration, [](B& b) { return std::vector<std::uint32_t>{b.str("cfg"), b.str("Id"), 1, 0x4D000000}; }, "!'READ ACTION ARGS'"},
      {P::instReadConfiguration, [](B& b) { return std::vector<std::uint32_t>{b.str("cfg"), b.str("Id"), 3, 'F'}; }, "!'READ ACTION'"},
      {P::instReadConfiguration, [](B& b) { return std::vector<std::uint32_t>{b.str("/etc"), b.str("Id"), 0, 'F'}; }, "!'CONFIG LOCATION', REASON: NOT A PLAIN FILE NAME"},
      {P::instApplyConfiguration, [](B&) { return std::vector<std::uint32_t>{2}; }, "ApplyConfiguration CANCEL"},
      {P::instApplyConfiguration, [](B&) { return std::vector<std::uint32_t>{0}; }, "!'APPLY ACTION'"},
      {P::instReset, [](B&) { return std::vector<std::uint32_t>{}; }, "Reset"},
      {P::instStartProcessing, [](B&) { return std::vector<std::uint32_t>{}; }, "StartProcessing"},
      {P::instStopProcessing, [](B&) { return std::vector<std::uint32_t>{}; }, "StopProcessing"},
      {P::instRecordDiagInfoSnapshot, [](B& b) { return std::vector<std::uint32_t>{b.str("snap1")}; }, "RecordDiagInfoSnapshot \"snap1\""},
      {P::instRecordDiagInfoSnapshot, [](B& b) { return std::vector<std::uint32_t>{b.str("../../etc/passwd")}; }, "!'DESTINATION', REASON: NOT A PLAIN FILE NAME"},
      {P::instStartDiagInfoRecording, [](B& b) { return std::vector<std::uint32_t>{b.str("..")}; }, "!'DESTINATION', REASON: NOT A PLAIN FILE NAME"},
      {P::instStartDiagInfoRecording, [](B& b) { return std::vector<std::uint32_t>{b.str("rec")}; }, "StartDiagInfoRecording \"rec\""},
      {P::instStopDiagInfoRecording, [](B&) { return std::vector<std::uint32_t>{}; }, "StopDiagInfoRecording"},
      {P::instEnableQueueProcessing, [](B&) { return std::vector<std::uint32_t>{0}; }, "EnableQueueProcessing 0"},
      {P::instEnableQueueProcessing, [](B&) { return std::vector<std::uint32_t>{2}; }, "!'QUEUE-ID'"},
      {P::instDisableQueueProcessing, [](B&) { return std::vector<std::uint32_t>{101}; }, "DisableQueueProcessing 65"},
      {P::instDisableQueueProcessing, [](B&) { return std::vector<std::uint32_t>{0}; }, "!'QUEUE-ID'"},
  });
}

// An empty list is never a refusal in these entries; at most it leaves a warning. The split does
// not follow the shape of the record: adding to a relationship class warns when nothing is listed,
// removing from one does not. Lists that merely complete a record, like the variables of a request
// or the two lists of an agent order, may be empty without a word.
TEST_F(QelPCodeRecords, EmptyArraysWarnOnlyWhereTheyMustNotBeEmpty) {
  struct Empty {
    unsigned code;
    Params params;
    // True where the read has to leave code 4 with reason 0x114C, false where both stay 0.
    bool warns;
  };
  const std::vector<Empty> cases = {
      {P::instAddByName, [](B&) { return std::vector<std::uint32_t>{0}; }, true},
      {P::instSetVariable, [](B&) { return std::vector<std::uint32_t>{0}; }, true},
      {P::instRemoveGlobalProcedure, [](B&) { return std::vector<std::uint32_t>{0}; }, true},
      {P::instLinkToAgent, [](B&) { return std::vector<std::uint32_t>{0}; }, true},
      {P::instAddRelationshipConditionOperator, [](B& b) { return std::vector<std::uint32_t>{b.str("C"), b.str("X"), 0, 0}; }, true},
      {P::instAddRelationshipClass, [](B& b) { return std::vector<std::uint32_t>{b.str("K"), 0}; }, true},
      {P::instRemoveRelationshipClass, [](B& b) { return std::vector<std::uint32_t>{b.str("K"), 0}; }, false},
      {P::instAddRequest, [](B& b) { return std::vector<std::uint32_t>{b.str("Rq"), b.str("S"), 1, 2, 3, 0, 0, 0, 0, 0, 0}; }, false},
      {P::instAddAgentOrder, [](B& b) { return std::vector<std::uint32_t>{b.str("Ro"), 1, 2, 0, 0, 0, 0}; }, false},
      {P::instCreateCorrelation, [](B& b) { return std::vector<std::uint32_t>{b.str("T"), b.str("K"), 0, 15, 0}; }, false},
  };
  for (const Empty& c : cases) {
    // The code is written in hexadecimal, the form in which the dumper writes instruction codes.
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    B b;
    b.procedure("MAIN");
    b.record(c.code, c.params(b));
    ASSERT_EQ(read(b), 1) << rejection();
    // Taken straight after the read. A run would raise the code to 8 for these instructions and
    // hide the difference between a warning and none.
    EXPECT_EQ(iv_pContext->getRetCode(), c.warns ? 4u : 0u);
    EXPECT_EQ(iv_pContext->getRetCodeReason(), c.warns ? 0x114Cu : 0u);
    // A warning does not cost the vector its procedure: MAIN is there and could be run.
    EXPECT_NE(main(), nullptr);
  }
}

}  // namespace
