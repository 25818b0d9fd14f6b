/*
 * Builds output messages table by table, externalizes them into words and compares what a parser
 * reads back with what was set. The fixture holds one message: makeOut replaces it and must run
 * before written, which serializes it and checks the announced size against the words produced.
 * Cases about answers use the message held by a preprocessed input instead. Near the end the
 * written words go through the real reader as well, so writer and reader are held to one format.
 */
#include "engine/dv/qel_out_msg.h"

#include "engine/dv/tests/qel_dv_test_fixture.h"

namespace {

class OutMsgTest : public DvTest {
 protected:
  // The two flags choose the message's integer byte order and its character set; the round-trip
  // case passes its swapped and ebcdic values here. Without a header the message makes a fresh
  // one. The pointer returned still belongs to iv_out and dies with the next call.
  DV::OutMsg* makeOut(const DV::Header* header = nullptr, bool words = false, bool chars = false) {
    iv_out.reset(new DV::OutMsg(nullptr, &iv_engine.request(), &iv_engine.structure(), header,
                                words, chars));
    return iv_out.get();
  }
  QelDvParsedVector written(unsigned cluster = 0) {
    Words w = qelDvExternalize(iv_out.get(), 8, 0x1074, cluster);
    // The size is in bytes and depends on the cluster, so both calls must get the same one: naming
    // a cluster lengthens an event table.
    EXPECT_EQ(4 * w.size(), iv_out->getExternalizedSize(cluster));
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }
  std::unique_ptr<DV::OutMsg> iv_out;
};

TEST_F(OutMsgTest, AnEmptyMessageIsPrefixFreshHeaderAndTheNullDictionary) {
  makeOut();
  EXPECT_EQ(iv_out->getExternalizedSize(), 16u + 72u + 24u);
  QelDvParsedVector v = written();
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.integrity, 0u);
  EXPECT_EQ(v.major, unsigned(DV::mvManagerRequest));
  EXPECT_EQ(v.eyeCatcher, "QELDVECT");
  EXPECT_EQ(v.language, "####");
  EXPECT_EQ(v.retCode, 8u);
  EXPECT_EQ(v.reason, 0x1074u);
  // The one text is entry 0, the empty string that a null text is mapped to.
  EXPECT_EQ(v.texts.size(), 1u);
  EXPECT_TRUE(v.tables.empty());
}

TEST_F(OutMsgTest, TablesAreWrittenInSignedIdOrder) {
  makeOut();
  // As a signed number 0x80000401 is -2147482623, so it comes before 2 and 5 although it is the
  // largest of the three unsigned.
  for (unsigned id : {5u, 0x80000401u, 2u}) {
    // The descriptor is a temporary gone at the end of this statement, while the table is written
    // after the loop, so the table must not depend on it.
    iv_out->addTable(QelDvTableDescriptorData(id, id, {0x1011}, {}).get(), nullptr, 0);
  }
  QelDvParsedVector v = written();
  ASSERT_EQ(v.tables.size(), 3u);
  EXPECT_EQ(v.tables[0].id, 0x80000401u);
  EXPECT_EQ(v.tables[1].id, 2u);
  EXPECT_EQ(v.tables[2].id, 5u);
  // A second table of one id replaces the first.
  iv_out->addTable(QelDvTableDescriptorData(2, 9, {}, {0x2011}).get(), nullptr, 0);
  EXPECT_EQ(iv_out->getNumberOfTables(), 3u);
  // The count alone could not tell a replaced table from an ignored call; scope 9 instead of 2
  // does.
  EXPECT_EQ(iv_out->locateTable(2)->getScopeId(), 9u);
}

TEST_F(OutMsgTest, RowsBlocksAndValuesWriteWhatWasSet) {
  makeOut();
  auto* t = iv_out->addTable(
      QelDvTableDescriptorData(1, 0x80000001, {0x1011, 0x4030}, {0x2011, 0x2020}).get(), nullptr, 0);
  // setData and addBlock work on the row added last, and after addBlock a block column's value
  // goes into that newest block, so the order of these calls is the layout being tested.
  t->addRow();
  t->setData(0x1011, nullptr, "res1");
  t->setData(0x4030, nullptr, 0u);          // 0 sets nothing
  t->setData(0x9999, nullptr, 5u);          // no such column
  t->addBlock(0x2011, iv_engine.structure().acquireHandle("v1"));
  t->setData(0x2020, nullptr, 17u);
  t->addBlock(0x2011, nullptr);
  // The cast picks the text overload; a bare nullptr would fit the handle overload too.
  t->setData(0x2011, nullptr, static_cast<const char*>(nullptr));
  t->addRow();                               // a row without blocks
  // -1 is kept as 0xFFFFFFFF, unlike 0, which cannot be told from a cell never set.
  t->setData(0x4030, nullptr, -1);
  QelDvParsedVector v = written();
  const auto* w = v.table(1);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->rows.size(), 2u);
  EXPECT_EQ(v.text(w->rows[0].cells[0]), "res1");
  EXPECT_EQ(w->rows[0].cells[1], 0u);
  ASSERT_EQ(w->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(w->rows[0].blocks[0][0]), "v1");
  EXPECT_EQ(w->rows[0].blocks[0][1], 17u);
  EXPECT_EQ(w->rows[0].blocks[1], (std::vector<unsigned>{0, 0}));
  EXPECT_TRUE(w->rows[1].blocks.empty());
  EXPECT_EQ(w->rows[1].cells, (std::vector<unsigned>{0, 0xFFFFFFFF}));
  // Gives back the use taken by acquireHandle, whose result was not kept, so the handle is looked
  // up again by its text.
  QelImmStr::releaseHandle(iv_engine.structure().locateHandle("v1"));
}

TEST_F(OutMsgTest, AQualifiedDescriptorLosesItsBlockColumnsWithOneWarning) {
  makeOut();
  QelDvTableDescriptorData d(7, 0x80000001, {0x1011, 0x2020}, {0x2031});
  d.qualify(1, "status", nullptr);
  auto* t = iv_out->addTable(d.get(), &iv_context, 0);
  EXPECT_TRUE(t->isQualified());
  EXPECT_EQ(t->getNumberOfBlockColumns(), 0u);
  EXPECT_EQ(iv_context.getRetCode(), 4u);
  EXPECT_EQ(iv_context.getRetCodeReason(),
            DV::getReasonCode(DV::rsnQualifiedTableWithBlockColumns));
  EXPECT_EQ(iv_context.getNumberOfReportedProblems(), 1u);
  // Values go to the column of their qualifier; the qualifier is written with the column.
  ASSERT_EQ(t->qualifiers().size(), 1u);
  auto cursor = t->qualifyCursor();
  ASSERT_TRUE(cursor.setToFirst());
  EXPECT_EQ(cursor.element(), t->qualifiers()[0]);
  EXPECT_FALSE(cursor.setToNext());
  t->addRow();
  t->setData(0x2020, t->qualifiers()[0], 3u);
  // Column 0x2020 exists only under its qualifier here, so the unqualified 4 finds no place and
  // the cell keeps 3.
  t->setData(0x2020, nullptr, 4u);
  QelDvParsedVector v = written();
  EXPECT_EQ(v.table(7)->fixed[1], (std::pair<unsigned, std::string>{0x2020, "status"}));
  EXPECT_EQ(v.table(7)->rows[0].cells[1], 3u);
}

TEST_F(OutMsgTest, CheckColumnsWarnsAboutWhatTheScopeDoesNotSupport) {
  makeOut();
  // rsn_TOTAL_ marks the cases that expect no warning. For this scope 0x1011 passes only without a
  // qualifier and 0x2020 only with one; an unknown column is reported as such even when qualified.
  struct { unsigned id; bool qualified; DV::RetCodeReason warning; } cases[] = {
      {0x1011, false, DV::rsn_TOTAL_},
      {0x2020, true, DV::rsn_TOTAL_},
      {0x2011, true, DV::rsnQualifierIsNotSupported},
      {0x2020, false, DV::rsnColumnIsNotSupported},
      {0x1011, true, DV::rsnQualifierIsNotSupported},
      {0x7777, true, DV::rsnColumnIsNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    QelDvContext context;
    QelDvTableDescriptorData d(1, 0x80000001, {c.id}, {});
    if (c.qualified) d.qualify(0, "q", nullptr);
    auto* t = iv_out->addTable(d.get(), nullptr, 0);
    t->checkColumns(DV::tsResourceVariables, &context);
    if (c.warning == DV::rsn_TOTAL_) {
      EXPECT_EQ(context.getRetCode(), 0u);
    } else {
      EXPECT_EQ(context.getRetCode(), 4u);
      EXPECT_EQ(context.getRetCodeReason(), DV::getReasonCode(c.warning));
    }
  }
  QelDvContext context;
  auto* t = iv_out->addTable(QelDvTableDescriptorData(2, 0x80000001, {}, {0x2031, 0x1011}).get(),
                             nullptr, 0);
  t->checkColumns(DV::tsResourceVariables, &context);
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_EQ(t->getNumberOfBlockColumns(), 2u);  // unsupported columns stay
}

TEST_F(OutMsgTest, AnAnswerKeepsTheInputsByteOrderCharacterSetAndHeader) {
  QelDvBuilder b = vector();
  b.correlator(4242).language("####").record(tcPlain, {});
  for (auto [swapped, ebcdic] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    auto input = iv_engine.newInpMsg();
    QelDvContext context;
    Words w = b.build(swapped, ebcdic);
    ASSERT_EQ(input->preprocess(&context, w.data(), unsigned(4 * w.size()), "W"), 1);
    auto* t = input->getOutMsg()->addTable(
        QelDvTableDescriptorData(3, 3, {0x1011, 0x4030}, {}).get(), nullptr, 0);
    t->addRow();
    // Accented letters, brackets and the caret have different positions in different EBCDIC code
    // pages, so a text of plain letters would prove less.
    t->setData(0x1011, nullptr, "Résumé [x] ^y");
    // Four different bytes: a missing or doubled swap would read back as 0x04030201.
    t->setData(0x4030, nullptr, 0x01020304u);
    Words a = qelDvExternalize(input->getOutMsg(), 4, 0x1008);
    QelDvParsedVector v = QelDvParsedVector::parse(a.data(), 4 * a.size());
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.integrity, 0u);
    EXPECT_EQ(v.swapped, swapped);
    EXPECT_EQ(v.ebcdic, ebcdic);
    EXPECT_EQ(v.major, unsigned(DV::mvManagerResponse));
    EXPECT_EQ(v.correlator, 4242u);
    EXPECT_EQ(v.language, "####");
    EXPECT_EQ(v.eyeCatcher, "QELDVECT");
    EXPECT_EQ(v.retCode, 4u);
    EXPECT_EQ(v.text(v.table(3)->rows[0].cells[0]), "Résumé [x] ^y");
    EXPECT_EQ(v.table(3)->rows[0].cells[1], 0x01020304u);
  }
}

TEST_F(OutMsgTest, WithAClusterNameTheEventsTableBecomesAnEventTable) {
  makeOut();
  iv_out->addTable(QelDvTableDescriptorData(0x80000105, 0x80000105, {0x16010, 0x16020},
                                            {0x16040, 0x16051, 0x16060, 0x16071})
                       .get(),
                   nullptr, 0);
  iv_out->addTable(QelDvTableDescriptorData(9, 9, {0x1011}, {}).get(), nullptr, 0);
  // Asking for the index puts the name into the dictionary, so both sizes compared next include
  // its text and the 8 bytes are the table's growth.
  const unsigned cluster = iv_out->getDictionaryEntryIndex("CL1");
  EXPECT_EQ(iv_out->getExternalizedSize(cluster), iv_out->getExternalizedSize(0) + 8);
  QelDvParsedVector v = written(cluster);
  EXPECT_EQ(v.major, unsigned(DV::mvEventNotification));
  EXPECT_EQ(v.table(0x80000105)->vectorId, 0x50001u);
  EXPECT_EQ(v.table(0x80000105)->clusterName, "CL1");
  EXPECT_EQ(v.table(9)->vectorId, 0x30001u);
  // The same message is written a second time, now without a cluster, and gets the ordinary vector
  // id: externalizing leaves the table as it was.
  EXPECT_EQ(written(0).table(0x80000105)->vectorId, 0x30001u);
}

TEST_F(OutMsgTest, DictionarySharesTextsAndHoldsOneUseOfEachCountedHandle) {
  makeOut();
  QelImmStr::Handle* h = iv_engine.structure().acquireHandle("shared");
  EXPECT_EQ(iv_out->getDictionaryEntryIndex(h), 1u);
  EXPECT_EQ(iv_out->getDictionaryEntryIndex(h), 1u);
  // One use is the test's and one the dictionary's; asking twice for the index did not add a
  // third.
  EXPECT_EQ(QelImmStr::getUsage(h), 2u);
  QelImmStr::Handle* own = nullptr;
  EXPECT_EQ(iv_out->getDictionaryEntryIndex("text", &own), 2u);
  EXPECT_EQ(iv_out->getDictionaryEntryIndex("text"), 2u);
  EXPECT_NE(own, nullptr);
  EXPECT_EQ(iv_out->getDictionaryEntryIndex(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(iv_out->getDictionaryEntryIndex(static_cast<QelImmStr::Handle*>(nullptr)), 0u);
  EXPECT_EQ(written().texts, (std::vector<std::string>{"", "shared", "text"}));
  iv_out.reset();
  EXPECT_EQ(QelImmStr::getUsage(h), 1u);
  QelImmStr::releaseHandle(h);
}

TEST_F(OutMsgTest, FiltersAreCompiledForTheQueriesThatApplyThem) {
  makeOut();
  QelDvTableDescriptorData d(1, 0x80000001, {0x1011}, {0x2011});
  d.filters({"^res[0-9]$", "x"});
  auto* t = iv_out->addTable(d.get(), nullptr, 1);
  ASSERT_EQ(t->getRegExFiltersArraySize(), 2u);
  EXPECT_EQ(regexec(&t->getRegExFiltersArray()[0], "res7", 0, nullptr, 0), 0);
  EXPECT_NE(regexec(&t->getRegExFiltersArray()[0], "res77", 0, nullptr, 0), 0);
  // This call replaces table 1, so t is not used after it. With 0 as the last argument no filters
  // are compiled.
  EXPECT_EQ(iv_out->addTable(d.get(), nullptr, 0)->getRegExFiltersArraySize(), 0u);
}

// Writer -> bytes -> reader: the reader checks the answer's prefix, integrity word, header,
// dictionary and tables (listing them) and stops only for the missing instructions.
TEST_F(OutMsgTest, WhatTheWriterWritesTheReaderReads) {
  for (auto [swapped, ebcdic] : {std::pair{false, false}, {true, true}}) {
    makeOut(nullptr, swapped, ebcdic);
    QelDvTableDescriptorData d(4, 0x80000001, {0x1011, 0x2020}, {});
    d.qualify(1, "status", nullptr);
    auto* t = iv_out->addTable(d.get(), nullptr, 0);
    t->addRow();
    t->setData(0x1011, nullptr, "res1");
    t->setData(0x2020, t->qualifiers()[0], 12u);
    auto* b = iv_out->addTable(QelDvTableDescriptorData(5, 5, {0x1011}, {0x2011}).get(), nullptr, 0);
    b->addRow();
    b->setData(0x1011, nullptr, "res2");
    b->addBlock(0x2011, nullptr);
    b->setData(0x2011, nullptr, "v");
    Words w = qelDvExternalize(iv_out.get());
    auto input = iv_engine.newInpMsg();
    QelDvContext context;
    std::ostringstream listing;
    DV::InpMsg::setTableListing(&listing);
    EXPECT_EQ(input->preprocess(&context, w.data(), unsigned(4 * w.size()), ""), 0);
    // The listing stream is set for the class, not for one message, and must be unset before the
    // local stream goes away at the end of the pass.
    DV::InpMsg::setTableListing(nullptr);
    EXPECT_EQ(listing.str(),
              "\nTABLE ID: 4\nSCOPE ID: 2147483649\nNUM ROWS: 1\nNUM FX-C: 2\nNUM BL-C: 0\n"
              " DATA[ 0:0 ] = res1\n DATA[ 0:1 ] = status: 0000000C 12\n"
              "\nTABLE ID: 5\nSCOPE ID: 5\nNUM ROWS: 1\nNUM FX-C: 1\nNUM BL-C: 1\n"
              " DATA[ 0:0 ] = res2\n BLOCKS[ 0 ] = 1\n   BLOCK DATA[ 0:0:0 ] = v\n");
    Words answer = qelDvExternalize(input->getOutMsg());
    QelDvParsedVector v = QelDvParsedVector::parse(answer.data(), 4 * answer.size());
    EXPECT_EQ(v.text(v.table(0x80000401)->rows[0].cells[7]), "INSTRUCTIONS ARE MISSING");
  }
}

TEST_F(OutMsgTest, TheReturnCodeRowOfTheContextNamesProcedureAndDetails) {
  Words w = vector().record(tcPlain, {}).build();
  ASSERT_EQ(read(w), 1);
  int dummy[2] = {8, int(tcPlain)};
  iv_context.setRetCode(DV::rcInstructionError, DV::rsnTableNotFound, "x", nullptr, "MAIN", 5, 3,
                        dummy);
  iv_context.setRetCode(DV::rcInformation, DV::rsnNoMatches, "y");
  iv_context.setRetCode(DV::rcWarning, DV::rsnOrderNotFound, nullptr);
  // The information and the warning that follow do not lower the 8 of the error, though each still
  // gets its row.
  EXPECT_EQ(iv_context.getRetCode(), 8u);
  EXPECT_EQ(iv_context.getRetCodeReason(), 0x1028u);
  EXPECT_EQ(iv_context.getNumberOfReportedProblems(), 2u);
  QelDvParsedVector a = answer();
  const auto& rows = a.table(0x80000401)->rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(a.text(rows[0].cells[2]), "BIN-WORKITEM.MAIN");
  EXPECT_EQ(rows[0].cells[3], 3u);
  EXPECT_EQ(rows[0].cells[4], unsigned(tcPlain));
  EXPECT_EQ(a.text(rows[0].cells[5]), "????");
  EXPECT_EQ(rows[0].cells[6], 5u);
  // The error's text is joined with PROBLEM WITH, the information's with a comma alone, and a null
  // detail adds nothing.
  EXPECT_EQ(a.text(rows[0].cells[7]), "Table not found, PROBLEM WITH: x");
  EXPECT_EQ(a.text(rows[1].cells[7]), "No matches, y");
  EXPECT_EQ(a.text(rows[2].cells[7]), "Order not found");
  EXPECT_EQ(rows[2].cells[2], 0u);
}

}  // namespace
