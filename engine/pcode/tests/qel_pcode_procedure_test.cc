// Procedures (local and global), the answer's return-code rows and procedure dump, and the
// dumper's golden lines for one procedure holding every parameter form.
#include "engine/dv/qel_out_msg.h"
#include "engine/dv/testing/qel_dv_test_support.h"
#include "engine/pcode/tests/pcode_fixture.h"

namespace {

using P = QelPCode;
using B = QelDvBuilder;

// Builds data vectors in memory, reads them into procedures and compares what the message, the
// structure and the answer then hold. A carried procedure is nested by one builder inside another,
// and it needs a message created with a procedure factory, so such vectors take a read path of
// their own. Either way of reading leaves its message and context in fixture members, which the
// dump, the rejection text and the return code are taken from, so a test reads before it looks. A
// global procedure starts in its input, moves to the structure through setGlobal, and from then on
// the test itself has to delete it.
class QelPCodeProcedure : public PCodeTest {
 protected:
  // An AddGlobalProcedure record carrying a procedure G1 of one record.
  static B withGlobal(unsigned rank) {
    B inner;
    inner.procedure("G1");
    inner.record(P::instCreateResource, {inner.str("R1")});
    // The record states the embedded block's size in bytes, hence the factor 4: sub-vectors of 10
    // words would give 8 + 40 = 48. It is taken after the inner record and its string are in
    // place, since either would change the size.
    unsigned block = 8 + unsigned(inner.buildSubVectors({}).size() * 4);
    B b;
    b.procedure("MAIN");
    b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str("G1"), rank, block, 0}, inner);
    return b;
  }
  int readWithGlobals(const B& b) {
    iv_words = b.build(false, false);
    // Assigning the context first also ends the one of an earlier read before that read's message
    // is replaced below.
    iv_pContext = std::make_unique<Context>(&iv_base);
    iv_pUsedContext = iv_pContext.get();
    iv_pMsg = std::make_unique<DV::InpMsg>(iv_pRequest.get(), iv_pStructure.get(),
                                           &QelPCode::Procedure::cv_factory);
    return iv_pMsg->preprocess(iv_pContext.get(), iv_words.data(), unsigned(iv_words.size() * 4), "W1");
  }
};

TEST_F(QelPCodeProcedure, LocalProcedureOfAWorkItem) {
  B b;
  b.procedure("MAIN");
  b.record(P::instEvaluate, {});
  ASSERT_EQ(read(b), 1) << rejection();
  QelPCode::Procedure* p = main();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isGlobal());
  EXPECT_STREQ(p->getId().getText().c_str(), "MAIN");
  EXPECT_EQ(p->getInpMsg(), iv_pMsg.get());
  EXPECT_EQ(p->getProcedureFactory(), &QelPCode::Procedure::cv_factory);
  QelPCode::Procedure::cv_factory.deleteProcedure(nullptr);  // ignored
}

TEST_F(QelPCodeProcedure, GlobalProcedureCarriedByAddGlobalProcedure) {
  ASSERT_EQ(readWithGlobals(withGlobal(1)), 1) << rejection();
  // Only the id and the rank are listed; the records of the carried procedure do not show up in
  // the dump of MAIN.
  EXPECT_EQ(dump(), std::vector<std::string>{"AddGlobalProcedure \"G1\", 1"});
  auto* g = static_cast<QelPCode::Procedure*>(iv_pMsg->locateProcedure("G1"));
  ASSERT_NE(g, nullptr);
  g->setGlobal(iv_pStructure.get());
  EXPECT_TRUE(g->isGlobal());
  EXPECT_EQ(iv_pMsg->locateProcedure("G1"), nullptr);  // it left its input
  QelImmStr::Handle* id = g->getId().getHandle();
  g->setGlobal(iv_pStructure.get());  // already global: nothing changes
  EXPECT_EQ(g->getId().getHandle(), id);
  EXPECT_EQ(QelImmStr::getDictionary(id), iv_pStructure.get());
  EXPECT_EQ(iv_pUsedContext->dumpProcedureLines(g), std::vector<IString>{IString("CreateResource \"R1\"")});
  // Its dictionary holds interned handles of the structure: one use each, given back on delete.
  QelImmStr::Handle* r1 = iv_pStructure->locateHandle("R1");
  ASSERT_NE(r1, nullptr);
  unsigned uses = QelImmStr::getUsage(r1);
  EXPECT_GE(uses, 1u);
  iv_pContext->runProcedure(g);
  EXPECT_EQ(iv_pContext->getRetCode(), 8u);
  QelPCode::Procedure::cv_factory.deleteProcedure(g);
  // When the last use goes, the handle leaves the dictionary and r1 must not be read any more, so
  // the lookup comes first and a missing handle counts as 0. With one use before, 0 equals uses -
  // 1; with three, the count read has to be 2.
  EXPECT_EQ(iv_pStructure->locateHandle("R1") == nullptr ? 0u : QelImmStr::getUsage(r1), uses - 1);
}

TEST_F(QelPCodeProcedure, GlobalProcedureRefusals) {
  EXPECT_EQ(readWithGlobals(withGlobal(2)), 0);
  EXPECT_NE(rejection().find("INVALID PARAMETER 'EVALUATIONRANK'"), std::string::npos) << rejection();
  // Without this the search below would also run over the text of the first refusal.
  cv_traces.clear();
  EXPECT_EQ(read(withGlobal(0)), 0);  // an input without a global factory
  EXPECT_NE(rejection().find("UNEXPECTED GLOBAL PROCEDURE"), std::string::npos) << rejection();
}

TEST_F(QelPCodeProcedure, AnswerHoldsReturnCodeRowsAndTheDumpOfTheProcedure) {
  B b;
  b.procedure("MAIN");
  // The base interpreter serves this record, so it adds no return-code row; it still appears in
  // the dump, which shows that the whole procedure is listed and not just the failing records.
  b.record(P::instSetUserBranchCondition, {0x10000001, 1});
  b.record(P::instCreateResource, {b.str("R1")});
  b.record(P::instCreateResource, {b.str("R2")});
  ASSERT_EQ(read(b), 1) << rejection();
  iv_pContext->runProcedure(main());
  DV::OutMsg* out = iv_pMsg->getOutMsg();
  out->makeDump(iv_pContext.get());
  std::vector<std::uint32_t> words = qelDvExternalize(out, iv_pContext->getRetCode(),
                                                      iv_pContext->getRetCodeReason());
  QelDvParsedVector answer = QelDvParsedVector::parse(words.data(), words.size() * 4);
  ASSERT_TRUE(answer.ok);
  const QelDvParsedVector::Table* rc = answer.table(0x80000401);
  ASSERT_NE(rc, nullptr);
  ASSERT_EQ(rc->rows.size(), 2u);
  auto cell = [&](const QelDvParsedVector::Table* t, const QelDvParsedVector::Table::Row& row,
                  unsigned column) -> std::string {
    for (std::size_t i = 0; i < t->fixed.size(); ++i) {
      if (t->fixed[i].first != column) continue;
      return (column & 1) ? answer.text(row.cells[i]) : std::to_string(row.cells[i]);
    }
    return "<none>";
  };
  const auto& row = rc->rows[1];
  EXPECT_EQ(cell(rc, row, 0xB010), "8");
  // Numbers come back from cell() in decimal, so the expected text here is "4264".
  EXPECT_EQ(cell(rc, row, 0xB020), std::to_string(0x10A8));
  EXPECT_EQ(cell(rc, row, 0xB031), "W1.MAIN");
  EXPECT_EQ(cell(rc, row, 0xB040), "3");
  EXPECT_EQ(cell(rc, row, 0xB050), std::to_string(P::instCreateResource));
  EXPECT_EQ(cell(rc, row, 0xB061), "CreateResource");
  EXPECT_EQ(cell(rc, row, 0xB080), "3");
  EXPECT_EQ(cell(rc, row, 0xB071), "Unsupported instruction");
  // The procedure reported two problems and is dumped once.
  const QelDvParsedVector::Table* dumpTable = answer.table(0x8000020C);
  ASSERT_NE(dumpTable, nullptr);
  ASSERT_EQ(dumpTable->rows.size(), 1u);
  EXPECT_EQ(cell(dumpTable, dumpTable->rows[0], 0x12011), "MAIN");
  std::vector<std::string> lines;
  for (const auto& block : dumpTable->rows[0].blocks) lines.push_back(answer.text(block[0]));
  EXPECT_EQ(lines, (std::vector<std::string>{"SetUserBranchCondition USER1, TRUE",
                                             "CreateResource \"R1\"", "CreateResource \"R2\""}));
}

TEST_F(QelPCodeProcedure, DumperGoldenLinesForEveryParameterForm) {
  B b;
  b.procedure("MAIN");
  b.record(P::instFootprint, {8, 0x746f6f66, 0x00747270});  // "footprt"
  b.record(P::instSetWarningSuppression, {P::instAddByName, 1, 1, 0x1008});
  // The dump shows "5.L1" because the label is the fifth record: footprint 1, suppression 2, this
  // branch 3, request 4, label 5. A record inserted before the label changes this line.
  b.record(P::instBranch, {0, b.str("L1"), 0, 0});
  // 0x07D60C1F splits into 0x07D6, 0x0C and 0x1F, that is 2006-12-31. In 0x0D2E138F the bytes 0x0D
  // and 0x2E are 13:46, and 0x138F is 5007 milliseconds, shown as 05.0007.
  b.record(P::instAddRequest, {b.str("Rq"), b.str("Src"), 255, 0, 0, 0x07D60C1F, 0x0D2E138F, 0, 0, 0,
                               1, b.str("V"), 1, b.str("t")});
  b.record(P::instBranchLabel, {b.str("L1")});
  b.record(P::instSetNumVariable, {1, b.str("N"), 0});
  b.record(P::instSetTxtVariable, {1, b.str("T"), b.str("x")});
  b.record(P::instCopyVariable, {1, b.str("A"), b.str("B")});
  b.record(P::instAddVariableHistory, {b.str("V"), 1, 2, b.str("m")});
  b.record(P::instDefineEvent, {1, 2, 1, 3, b.str("q")});
  b.record(P::instAddCorrelationOperator, {b.str("T"), b.str("K"), 1, 0x102, b.str("L"), b.str("R"), 7});
  b.record(P::instAddByRelationship, {1, 1, 1, b.str("X"), 1});
  b.record(P::instAddRelationshipClass, {b.str("C"), 1, b.str("X"), 2});
  b.record(P::instSetSchedule, {0, b.str("S"), 1, 7, 0, 0x08001730, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 1, 0x00002400, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
  b.record(P::instDestroyOverride, {1, b.str("S"), 0});
  b.record(P::instQueryData, {32, 5, 0x80000003, 0, 1, 0x1011, b.str("Q"), 0});
  b.record(P::instRemoveVariableHistory, {b.str("V"), 0});
  b.record(P::instDestroyResource, {});
  ASSERT_EQ(read(b), 1) << rejection();
  EXPECT_EQ(dump(), (std::vector<std::string>{
                        "Footprint \"footprt\"",
                        "SetWarningSuppression 2020001, SUPPRESS, uInt[ 1 ]={ 1008 }",
                        "Branch UNCONDITIONAL, 5.L1",
                        "AddRequest \"Rq\", \"Src\", FF, 0, 0, 2006-12-31, 13:46:05.0007, 0-00-00, "
                        "00:00:00.0000, NULL, var[ 1 ]={ ( \"V\", 1, \"t\" ) }",
                        "BranchLabel \"L1\"",
                        "SetNumVariable numVar[ 1 ]={ ( \"N\", 0 ) }",
                        "SetTxtVariable txtVar[ 1 ]={ ( \"T\", \"x\" ) }",
                        "CopyVariable copyVarSpec[ 1 ]={ ( \"A\", \"B\" ) }",
                        "AddVariableHistory \"V\", varHistoryMsg[ 1 ]={ ( 2, \"m\" ) }",
                        "DefineEvent 1, 2, eventDataDescr[ 1 ]={ ( 3, \"q\" ) }",
                        "AddCorrelationOperator \"T\", \"K\", operator[ 1 ]={ ( 102, \"L\", \"R\", 7 ) }",
                        "AddByRelationship WITH-SUBRELS, ONLY-CHILDREN, relSpec[ 1 ]={ ( \"X\", BACKWARD ) }",
                        "AddRelationshipClass \"C\", relSpec[ 1 ]={ ( \"X\", NO-SUB-RELS, FORWARD ) }",
                        "SetSchedule 0, \"S\", interval[ 1 ]={ ( 7, 0, UP( 8001730, FFFFFFFF, FFFFFFFF, "
                        "FFFFFFFF, FFFFFFFF ), 1, DN( 2400, FFFFFFFF, FFFFFFFF, FFFFFFFF, FFFFFFFF ) ) }",
                        "DestroyOverride 1, \"S\", date[ 0 ]",
                        "QueryData 5, 80000003, fixedCol[ 1 ]={ ( 1011, \"Q\" ) }, blockCol[ 0 ]",
                        "RemoveVariableHistory \"V\", uInt[ 0 ]",
                        "DestroyResource ",
                    }));
}

}  // namespace
