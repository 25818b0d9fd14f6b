// The instruction set and its maps, the context's return codes, warnings and branch conditions,
// and procedure runs on the base interpreter and on small test interpreters.
#include <set>
#include <string>

#include "engine/pcode/tests/pcode_fixture.h"

namespace {

using P = QelPCode;
using DV = QelDataVector;
using Context = QelPCode::Interpreter::Context;

// Checks the p-code machine from three sides: the instruction maps against the macro list, the
// context's bookkeeping called directly, and whole procedures built as vectors, read in and run.
// The run tests number the records of MAIN from 1 and compare step counts, return codes and user
// conditions with a path traced by hand. A branch continues at the record after its label, so a
// jump does not count the label as a step.
struct Instr {
  const char* name;
  unsigned code;
};
const Instr kInstructions[] = {
#define ROW(Name, code, P, W) {#Name, code},
    QEL_PCODE_INSTRUCTIONS(ROW)
#undef ROW
};

// Records the instruction numbers at which it sees AddByName; raises warnings from AddByName
// and RemoveByName; ClearResourceSelection clears user flag 2; Evaluate runs a nested procedure.
class TestInterpreter : public QelPCode::Interpreter {
 public:
  void addByName(Context* c, const ArrayOfStrings*) override {
    seen.push_back(c->getInstruction());
    // Asked before setRetCode(), so the entry reflects the state the instruction finds, not the
    // result of its own warning.
    suppressedNow.push_back(c->isWarningSuppressedNow(DV::rsnNoMatches));
    c->setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
  }
  void removeByName(Context* c, const ArrayOfStrings*) override {
    suppressedNow.push_back(c->isWarningSuppressedNow(DV::rsnNoMatches));
    c->setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr);
  }
  void clearResourceSelection(Context* c) override { c->setUserBranchCondition(0x10000002, 0); }
  void evaluate(Context* c) override {
    if (nested != nullptr) c->runProcedure(nested);
  }
  std::vector<unsigned> seen;
  std::vector<bool> suppressedNow;  // what the context said before each warning was raised
  // Not owned; the message that holds the procedure has to live until the run is over.
  QelPCode::Procedure* nested = nullptr;
};

TEST(QelPCodeMaps, HoldExactlyTheInstructionSet) {
  P::setupPreprocessor();
  P::setupExecutive();
  ASSERT_EQ(std::size(kInstructions), 128u);
  EXPECT_EQ(P::cv_pPreprocessor->getMap().numberOfElements(), 128u);
  EXPECT_EQ(P::cv_pExecutive->getMap().numberOfElements(), 128u);
  // Collects the codes to catch duplicates: two rows with the same code would leave fewer than 128
  // entries.
  std::set<unsigned> codes;
  for (const Instr& i : kInstructions) {
    codes.insert(i.code);
    // A code has its group in the top byte and 1 in the low half. The groups run from 1 to 8 with
    // 7 left out.
    EXPECT_EQ(i.code & 0xFFFF, 1u) << i.name;
    unsigned group = i.code >> 24;
    EXPECT_TRUE(group >= 1 && group <= 8 && group != 7) << i.name;
    ASSERT_NE(P::cv_pPreprocessor->locate(i.code), nullptr) << i.name;
    ASSERT_NE(P::cv_pExecutive->locate(i.code), nullptr) << i.name;
    EXPECT_EQ(P::cv_pExecutive->locate(i.code)->getInstructionCode(), i.code) << i.name;
    EXPECT_STREQ(P::cv_pExecutive->getInstructionId(i.code), i.name);
    EXPECT_GE(P::minRecordLength(i.code), 8u);
  }
  EXPECT_EQ(codes.size(), 128u);
  // Every code in a map is one of the set.
  P::Executive::Map::Cursor c(P::cv_pExecutive->getMap());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    EXPECT_EQ(codes.count(c.element()->getInstructionCode()), 1u);
  }
  // Unknown codes of the executive's table shape and outside it (group or number too large).
  for (unsigned unknown : {0x01090001u, 0x07010001u, 0x01010002u, 0u, 0x10010001u, 0x01400001u, 0xFFFFFFFFu}) {
    // 0x01090001 has the right form, group 1 and low half 1, but belongs to no instruction;
    // 0x07010001 fails by its group and 0x01010002 by its low half. Lookups must give null for
    // them rather than a neighbouring entry.
    EXPECT_EQ(P::cv_pPreprocessor->locate(unknown), nullptr);
    EXPECT_EQ(P::cv_pExecutive->locate(unknown), nullptr);
    EXPECT_STREQ(P::cv_pExecutive->getInstructionId(unknown), "????");
  }
  // P and W of a few rows the dump and the reader depend on.
  EXPECT_TRUE(P::cv_pExecutive->locate(P::instDestroyResource)->hasInstructionParam());
  EXPECT_FALSE(P::cv_pExecutive->locate(P::instDstSwitched)->hasInstructionParam());
  EXPECT_FALSE(P::cv_pPreprocessor->locate(P::instFootprint)->canTranslateAllWords());
  EXPECT_TRUE(P::cv_pPreprocessor->locate(P::instDstSwitched)->canTranslateAllWords());
  EXPECT_TRUE(P::cv_pPreprocessor->locate(P::instDisableQueueProcessing)->canTranslateAllWords());
  P::cleanupExecutive();
  P::cleanupExecutive();  // harmless a second time
  P::cleanupPreprocessor();
  P::cleanupPreprocessor();
  EXPECT_EQ(P::cv_pExecutive, nullptr);
  EXPECT_EQ(P::cv_pPreprocessor, nullptr);
}

class QelPCodeContext : public PCodeTest {};

TEST_F(QelPCodeContext, RaisesToTheHighestCodeThenTheHighestReason) {
  struct Case {
    std::vector<std::pair<DV::RetCode, DV::RetCodeReason>> problems;
    unsigned code, reason, counted;
  };
  // The first two rows swap the two errors around a warning and must both end at 8 / 0x1074, so
  // the order does not matter. Information sets code 2 but is not counted. In the last row the
  // later error 8 is counted, yet the pair stays 12 / 0x1008, since a lower code does not replace
  // the reason of a higher one.
  const Case cases[] = {
      {{{DV::rcInstructionError, DV::rsnTableNotFound},
        {DV::rcWarning, DV::rsnNoMatches},
        {DV::rcInstructionError, DV::rsnOrderNotFound}},
       8, 0x1074, 3},
      {{{DV::rcInstructionError, DV::rsnOrderNotFound},
        {DV::rcWarning, DV::rsnNoMatches},
        {DV::rcInstructionError, DV::rsnTableNotFound}},
       8, 0x1074, 3},
      {{{DV::rcInformation, DV::rsnProcessingConfigPart}}, 2, 0x1120, 0},
      {{{DV::rcWorkItemError, DV::rsnNoMatches}, {DV::rcInstructionError, DV::rsnEventNotFound}},
       12, 0x1008, 2},
  };
  for (const Case& c : cases) {
    Context context(&iv_base);
    for (auto [rc, reason] : c.problems) context.setRetCode(rc, reason, nullptr);
    EXPECT_EQ(context.getRetCode(), c.code);
    EXPECT_EQ(context.getRetCodeReason(), c.reason);
    EXPECT_EQ(context.getNumberOfReportedProblems(), c.counted);
    EXPECT_EQ(context.resetRetCode(), c.code);
    EXPECT_EQ(context.getRetCode(), 0u);
  }
}

TEST_F(QelPCodeContext, WarningSuppressionsNestPerInstructionCode) {
  Context context(&iv_base);
  // The shortest record: a length of 8 bytes and the instruction code. setRetCode() gets it to
  // tell whose suppressions apply.
  unsigned record[2] = {8, P::instAddByName};
  unsigned other[2] = {8, P::instRemoveByName};
  auto warn = [&](unsigned* rec) {
    return context.setRetCode(DV::rcWarning, DV::rsnNoMatches, nullptr, nullptr, "MAIN", 1, 1,
                              rec);
  };
  // Laid out like the list in a record: a count, then that many words. The cast in array() relies
  // on this layout.
  struct UInts {
    unsigned count;
    unsigned words[2];
  };
  UInts one{1, {0x1008, 0}}, none{0, {0, 0}};
  auto array = [](UInts& u) { return reinterpret_cast<const DV::ArrayOfUInts*>(&u); };
  // Here 0 suppresses and 1 enables, the reverse of the flag in a SetWarningSuppression record.
  // Each call with 0 adds one level, so two such calls need two with 1 to undo them.
  context.enableWarning(P::instAddByName, 0, array(one));
  context.enableWarning(P::instAddByName, 0, array(one));
  EXPECT_FALSE(warn(record));
  EXPECT_TRUE(warn(other));  // another instruction's warning comes through
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  context.enableWarning(P::instAddByName, 1, array(one));
  EXPECT_FALSE(warn(record));  // suppressed twice, enabled once
  context.enableWarning(P::instAddByName, 1, array(one));
  EXPECT_TRUE(warn(record));
  context.enableWarning(P::instAddByName, 0, array(one));
  context.enableWarning(P::instAddByName, 0, array(one));
  context.enableWarning(P::instAddByName, 1, array(none));  // lifts all at once
  EXPECT_TRUE(warn(record));
  // Only warnings are suppressed.
  context.enableWarning(P::instAddByName, 0, array(one));
  // Same reason and record as the suppressed warning, but with an error code, so it must be
  // recorded.
  EXPECT_TRUE(context.setRetCode(DV::rcInstructionError, DV::rsnNoMatches, nullptr, nullptr,
                                 "MAIN", 1, 1, record));
  context.reset();
  EXPECT_TRUE(warn(record));  // reset forgets the suppressions
}

// Suppressions of several reasons and instructions at once: lifting one (by its count, or all of
// an instruction's with an empty list) leaves every other as it was.
TEST_F(QelPCodeContext, WarningSuppressionsOfSeveralReasonsAndInstructionsLiftOneAtATime) {
  Context context(&iv_base);
  unsigned add[2] = {8, P::instAddByName};
  unsigned remove[2] = {8, P::instRemoveByName};
  const DV::RetCodeReason reasons[] = {DV::rsnNoMatches, DV::rsnNoResourcesSelected, DV::rsnRequestNotFound};
  struct UInts {
    unsigned count;
    unsigned words[3];
  };
  // The lists hold numeric reason codes, as a record does, so the enum values go through
  // getReasonCode().
  auto wire = [](DV::RetCodeReason r) { return DV::getReasonCode(r); };
  UInts all{3, {wire(reasons[0]), wire(reasons[1]), wire(reasons[2])}};
  UInts first{1, {wire(reasons[0]), 0, 0}};
  UInts second{1, {wire(reasons[1]), 0, 0}};
  UInts none{0, {0, 0, 0}};
  auto array = [](UInts& u) { return reinterpret_cast<const DV::ArrayOfUInts*>(&u); };
  // Which of the three reasons come through for each instruction.
  auto through = [&](unsigned* rec) {
    // One digit for each reason, in the order of the array, 1 if the warning was recorded. Raising
    // them leaves the suppressions as they are, so this can be called after each step.
    std::string out;
    for (DV::RetCodeReason r : reasons) {
      out += context.setRetCode(DV::rcWarning, r, nullptr, nullptr, "MAIN", 1, 1, rec) ? '1' : '0';
    }
    return out;
  };
  context.enableWarning(P::instAddByName, 0, array(all));
  context.enableWarning(P::instRemoveByName, 0, array(all));
  context.enableWarning(P::instAddByName, 0, array(second));  // the second twice
  // Levels start at 1,2,1 for AddByName and 1,1,1 for RemoveByName. The first two rows take
  // AddByName to 0,2,1 and 0,1,1, and the fourth to 0,0,1, which reads as "110". The fifth finds
  // nothing to lift, the seventh suppresses the first reason again for 1,0,1 and "010", and the
  // last lifts the rest.
  const struct {
    unsigned instruction;
    int enable;
    UInts* list;
    const char* add;
    const char* remove;
  } steps[] = {
      {P::instAddByName, 1, &first, "100", "000"},
      {P::instAddByName, 1, &second, "100", "000"},  // still suppressed once
      {P::instRemoveByName, 1, &second, "100", "010"},
      {P::instAddByName, 1, &second, "110", "010"},
      {P::instAddByName, 1, &second, "110", "010"},  // not suppressed: nothing to take back
      {P::instRemoveByName, 0, &none, "110", "010"},  // an empty list suppresses nothing
      {P::instAddByName, 0, &first, "010", "010"},
      {P::instRemoveByName, 1, &none, "010", "111"},  // lifts all of the instruction's
      {P::instAddByName, 1, &none, "111", "111"},
  };
  for (const auto& s : steps) {
    context.enableWarning(s.instruction, s.enable, array(*s.list));
    EXPECT_EQ(through(add), s.add) << (&s - steps);
    EXPECT_EQ(through(remove), s.remove) << (&s - steps);
  }
}

TEST_F(QelPCodeContext, UserBranchConditions) {
  Context context(&iv_base);
  EXPECT_FALSE(context.checkBranchCondition(0x10000002));
  context.setUserBranchCondition(0x10000002, 1);
  EXPECT_TRUE(context.checkBranchCondition(0x10000002));
  EXPECT_FALSE(context.checkBranchCondition(0x10000001));
  // The supported user conditions run from 0x10000001 to 0x10000004. The values just outside that
  // range and the small numbers are refused, and an attempt to set one leaves it off.
  for (unsigned c : {0u, 1u, 4u, 0x10000000u, 0x10000005u}) {
    EXPECT_FALSE(context.isBranchConditionSupported(c)) << c;
    context.setUserBranchCondition(c, 1);
    EXPECT_FALSE(context.checkBranchCondition(c)) << c;
  }
  for (unsigned c = 0x10000001; c <= 0x10000004; ++c) EXPECT_TRUE(context.isBranchConditionSupported(c));
  context.reset();
  EXPECT_FALSE(context.checkBranchCondition(0x10000002));
}

class QelPCodeRun : public PCodeTest {};

TEST_F(QelPCodeRun, BranchesLabelsUserConditionsAndExitOnTheBaseInterpreter) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instSetUserBranchCondition, {0x10000002, 7});
  b.record(P::instBranchLabel, {b.str("TOP")});
  b.record(P::instAddByName, {1, b.str("A")});
  // The arguments start with the condition and the label. While flag 2 is on, this jumps over the
  // exit in record 5 to record 7, the one after the label CLR.
  b.record(P::instBranch, {0x10000002, b.str("CLR"), 0, 0});
  // Condition 0 always holds, and with no label the branch leaves the procedure.
  b.record(P::instBranch, {0, 0, 0, 0});
  b.record(P::instBranchLabel, {b.str("CLR")});
  b.record(P::instClearResourceSelection, {});
  // Jumps to record 3. By then record 7 has cleared flag 2, so the second pass falls through
  // record 4 to the exit, and the last AddByName is not reached.
  b.record(P::instBranch, {0, b.str("TOP"), 0, 0});
  b.record(P::instAddByName, {1, b.str("NEVER")});
  TestInterpreter interpreter;
  Context context(&interpreter);
  ASSERT_EQ(read(b, false, &context), 1) << rejection();
  context.runProcedure(main());
  EXPECT_EQ(interpreter.seen, (std::vector<unsigned>{3, 3}));
  EXPECT_EQ(context.getExecutionStep(), 9u);  // 1 2 3 4 7 8 3 4 5
  EXPECT_EQ(context.getIP(), nullptr);
  EXPECT_EQ(context.getInstruction(), 0u);
  EXPECT_EQ(context.getRetCode(), 4u);  // the two warnings of AddByName
}

// While an instruction runs, the context tells whether a warning it raised now would be
// suppressed (and record nothing), for that instruction's code only.
TEST_F(QelPCodeRun, AWarningIsKnownSuppressedForTheRunningInstructionBeforeItIsRaised) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instAddByName, {1, b.str("A")});
  // In the record, 1 suppresses and 0 takes it back; a count and the reasons follow. 0x1008 is the
  // number of rsnNoMatches.
  b.record(P::instSetWarningSuppression, {P::instAddByName, 1, 1, 0x1008});
  b.record(P::instAddByName, {1, b.str("B")});
  b.record(P::instRemoveByName, {1, b.str("C")});
  b.record(P::instSetWarningSuppression, {P::instAddByName, 0, 1, 0x1008});
  b.record(P::instAddByName, {1, b.str("D")});
  TestInterpreter interpreter;
  Context context(&interpreter);
  ASSERT_EQ(read(b, false, &context), 1) << rejection();
  EXPECT_FALSE(context.isWarningSuppressedNow(DV::rsnNoMatches));  // nothing runs
  context.runProcedure(main());
  // The entries belong to A, B, C and D in turn. Only B has a suppression in force for its own
  // instruction, which leaves A, C and D as the three reported problems.
  EXPECT_EQ(interpreter.suppressedNow, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(context.getNumberOfReportedProblems(), 3u);
}

TEST_F(QelPCodeRun, ForwardAndBackwardBranchesAndExitOnThePlainBaseInterpreter) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instSetWarningSuppression, {P::instAddByName, 1, 1, 0x1008});
  b.record(P::instSetUserBranchCondition, {0x10000002, 1});
  b.record(P::instBranchLabel, {b.str("TOP")});
  b.record(P::instBranch, {0x10000002, b.str("CLR"), 0, 0});  // forward while flag 2 is set
  b.record(P::instBranch, {0, 0, 0, 0});                     // exit
  b.record(P::instBranchLabel, {b.str("CLR")});
  b.record(P::instSetUserBranchCondition, {0x10000002, 0});
  b.record(P::instSetUserBranchCondition, {0x10000004, 1});
  // Lands on record 4, not on the label in record 3, so the second pass takes only steps 4 and 5.
  b.record(P::instBranch, {0, b.str("TOP"), 0, 0});  // backward
  b.record(P::instCreateResource, {b.str("NEVER")});
  ASSERT_EQ(read(b), 1) << rejection();
  Context& context = *iv_pContext;
  context.runProcedure(main());
  EXPECT_EQ(context.getExecutionStep(), 9u);  // 1 2 3 4 7 8 9 4 5
  EXPECT_EQ(context.getRetCode(), 0u);        // the record after the exit never ran
  EXPECT_TRUE(context.checkBranchCondition(0x10000004));
  EXPECT_FALSE(context.checkBranchCondition(0x10000002));
}

TEST_F(QelPCodeRun, FootprintOfAnEbcdicVectorIsConverted) {
  QelDvBuilder b;
  b.procedure("MAIN");
  // The first argument is the length in bytes. The text word is stored low byte first: 0x81, 0x82,
  // then two zero bytes.
  b.record(P::instFootprint, {4, 0x00008281});  // "ab" in EBCDIC
  // The second flag builds the vector with EBCDIC text. read() passes false there, so its steps
  // are repeated by hand.
  iv_words = b.build(false, true);
  iv_pContext = std::make_unique<Context>(&iv_base);
  iv_pUsedContext = iv_pContext.get();
  iv_pMsg = std::make_unique<DV::InpMsg>(iv_pRequest.get(), iv_pStructure.get(), nullptr);
  ASSERT_EQ(iv_pMsg->preprocess(iv_pContext.get(), iv_words.data(), unsigned(iv_words.size() * 4), "W1"), 1)
      << rejection();
  iv_pContext->runProcedure(main());
  EXPECT_STREQ(iv_pContext->getFootprint(), "ab");
}

TEST_F(QelPCodeRun, ControlInstructionsWorkInTheBaseAndOthersAreNotApplicable) {
  QelDvBuilder b;
  b.procedure("MAIN");
  // Four bytes of text in one word, low byte first: 0x66, 0x70, 0x31 and a closing zero give
  // "fp1".
  b.record(P::instFootprint, {4, 0x00317066});  // "fp1"
  b.record(P::instFootprint, {4, 0x00327066});  // "fp2"
  b.record(P::instSetWarningSuppression, {P::instCreateResource, 1, 1, 0x10A8});
  b.record(P::instCreateResource, {b.str("R1")});
  b.record(P::instSetUserBranchCondition, {0x10000003, 1});
  // Jumps from record 6 to record 9, so Evaluate in record 7 does not run.
  b.record(P::instBranch, {0x10000003, b.str("L"), 0, 0});
  b.record(P::instEvaluate, {});
  b.record(P::instBranchLabel, {b.str("L")});
  b.record(P::instDisableQueueProcessing, {1});
  b.record(P::instEnableQueueProcessing, {1});
  ASSERT_EQ(read(b), 1) << rejection();
  Context& context = *iv_pContext;
  context.runProcedure(main());
  EXPECT_STREQ(context.getFootprint(), "fp1");  // the first footprint stays
  // CreateResource and EnableQueueProcessing: 8 / 0x10A8 although 0x10A8 is "suppressed";
  // Evaluate was branched over; DisableQueueProcessing does nothing.
  EXPECT_EQ(context.getRetCode(), 8u);
  EXPECT_EQ(context.getRetCodeReason(), 0x10A8u);
  EXPECT_EQ(context.getNumberOfReportedProblems(), 2u);
  EXPECT_EQ(tracesStartingWith("ZOLME-PCODE "),
            (std::vector<std::string>{"ZOLME-PCODE W1.MAIN.4:CreateResource",
                                      "ZOLME-PCODE W1.MAIN.10:EnableQueueProcessing"}));
  // The trace line has the reason in decimal: 4264 is 0x10A8.
  EXPECT_EQ(tracesStartingWith("ZOLME-SETRETCODE ").front(),
            "ZOLME-SETRETCODE 8:4264:Unsupported instruction");
}

TEST_F(QelPCodeRun, UnknownCodeAtRunTimeIsReportedAndTheWalkGoesOn) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instSetUserBranchCondition, {0x10000001, 1});
  b.record(P::instSetUserBranchCondition, {0x10000002, 1});
  b.record(P::instSetUserBranchCondition, {0x10000003, 1});
  ASSERT_EQ(read(b), 1) << rejection();
  // A code that never passed the reader (a damaged image): the second record.
  unsigned* second = main()->getCode()->records() + 4;
  // A SetUserBranchCondition record takes four words (length, code and two arguments), so + 4 is
  // the second record and index 1 its code. The length stays intact, which lets the walk find the
  // third record.
  second[1] = 0x01090001;
  iv_pContext->runProcedure(main());
  EXPECT_EQ(iv_pContext->getRetCode(), 8u);
  EXPECT_EQ(iv_pContext->getRetCodeReason(), 0x10ACu);
  EXPECT_TRUE(iv_pContext->checkBranchCondition(0x10000003));
  EXPECT_EQ(dump()[1], "????");
}

TEST_F(QelPCodeRun, DamagedRecordLengthEndsTheWalkWithoutReadingPastTheCode) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instSetUserBranchCondition, {0x10000001, 1});
  b.record(P::instSetUserBranchCondition, {0x10000002, 1});
  ASSERT_EQ(read(b), 1) << rejection();
  // The true length is 16. A length of 0 would not move on, 4 is less than the 8 bytes of length
  // and code, 10 is no multiple of 4, and 0x7FFFFFF0 reaches far past the code.
  for (unsigned bad : {0u, 4u, 10u, 0x7FFFFFF0u}) {
    iv_pContext->reset();
    // Only the first record is damaged. The second can be found only through the first one's
    // length, so flag 2 must stay off.
    main()->getCode()->records()[0] = bad;
    iv_pContext->runProcedure(main());
    EXPECT_EQ(iv_pContext->getRetCode(), 12u) << bad;
    EXPECT_FALSE(iv_pContext->checkBranchCondition(0x10000002)) << bad;
    EXPECT_EQ(dump().size(), 0u);
  }
}

TEST_F(QelPCodeRun, StepBudgetStopsABackwardLoop) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instBranchLabel, {b.str("LOOP")});
  b.record(P::instSetUserBranchCondition, {0x10000001, 1});
  b.record(P::instBranch, {0, b.str("LOOP"), 0, 0});
  ASSERT_EQ(read(b), 1) << rejection();
  Context& context = *iv_pContext;
  // The loop repeats records 2 and 3, so without a limit it would not end. Step 1 is the label;
  // after it, even steps fall on record 2 and odd ones on record 3.
  context.setExecutionStepLimit(1000);
  context.runProcedure(main());
  EXPECT_EQ(context.getRetCode(), 12u);
  EXPECT_EQ(context.getRetCodeReason(),
            DV::getReasonCode(DV::rsnExecutionStepLimitReached));
  EXPECT_EQ(context.getExecutionStep(), 1000u);
  EXPECT_TRUE(context.isExecutionStopped());
  // Further procedures of the same work item do not run; the next work item does.
  context.runProcedure(main());
  // An unchanged step count shows that no record ran in the second call.
  EXPECT_EQ(context.getExecutionStep(), 1000u);
  context.reset();
  EXPECT_FALSE(context.isExecutionStopped());
  // reset() lifts the stop but keeps the limit, so one setting serves later work items on the same
  // context.
  EXPECT_EQ(context.getExecutionStepLimit(), 1000u);
}

TEST_F(QelPCodeRun, NestedRunReturnsToTheRecordAfterTheCaller) {
  QelDvBuilder inner;
  inner.procedure("MAIN");
  inner.record(P::instAddByName, {1, inner.str("IN")});
  QelDvBuilder::Words innerWords = inner.build(false, false);
  TestInterpreter interpreter;
  Context context(&interpreter);
  // A second message made by hand, because read() replaces iv_pMsg and the nested procedure must
  // exist until the outer run is over.
  DV::InpMsg innerMsg(iv_pRequest.get(), iv_pStructure.get(), nullptr);
  ASSERT_EQ(innerMsg.preprocess(&context, innerWords.data(), unsigned(innerWords.size() * 4), "W0"), 1);
  interpreter.nested = static_cast<QelPCode::Procedure*>(innerMsg.locateProcedure("MAIN"));

  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instAddByName, {1, b.str("A")});
  b.record(P::instEvaluate, {});
  b.record(P::instAddByName, {1, b.str("B")});
  ASSERT_EQ(read(b, false, &context), 1) << rejection();
  context.runProcedure(main());
  // The middle 1 comes from the nested AddByName, the first record of its own procedure. The 3
  // after it shows that the outer position was restored.
  EXPECT_EQ(interpreter.seen, (std::vector<unsigned>{1, 1, 3}));
  // Steps are counted on through the nested run: records 1 and 2 outside, 1 inside, then 3
  // outside.
  EXPECT_EQ(context.getExecutionStep(), 4u);
}

}  // namespace
