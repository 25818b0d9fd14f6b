/*
 * Checks the constant tables and translation helpers of QelDataVector directly, with no reader or
 * writer involved. The tests cover the character tables, the reason codes, header translation and
 * the column rules per table scope. They pin chosen values and then loop over whole tables for
 * general rules such as distinct codes.
 */
#include "engine/dv/qel_data_vector.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using DV = QelDataVector;

// The round trip proves that e2a undoes a2e; 256 distinct results prove that a2e uses every byte
// value once.
TEST(QelDataVectorTest, CharacterTablesAreInversePermutations) {
  std::set<unsigned> seen;
  for (unsigned b = 0; b < 256; ++b) {
    EXPECT_EQ(DV::cv_e2a[DV::cv_a2e[b]], b);
    seen.insert(DV::cv_a2e[b]);
  }
  EXPECT_EQ(seen.size(), 256u);
}

// The exceptions are the last three cases: code page 037 itself has '[' at 0xBA, ']' at 0xBB and
// '^' at 0xB0.
TEST(QelDataVectorTest, PrintableAsciiFollowsCodePage037WithThreeExceptions) {
  struct { char ascii; unsigned ebcdic; } cases[] = {
      {' ', 0x40}, {'A', 0xC1}, {'I', 0xC9}, {'J', 0xD1}, {'S', 0xE2}, {'Z', 0xE9}, {'a', 0x81},
      {'z', 0xA9}, {'0', 0xF0}, {'9', 0xF9}, {'.', 0x4B}, {'#', 0x7B}, {'/', 0x61}, {'_', 0x6D},
      {'{', 0xC0}, {'}', 0xD0}, {'|', 0x4F}, {'!', 0x5A}, {'~', 0xA1}, {'[', 0xAD}, {']', 0xBD},
      {'^', 0x5F}};
  for (const auto& c : cases) {
    EXPECT_EQ(DV::cv_a2e[static_cast<unsigned char>(c.ascii)], c.ebcdic) << c.ascii;
  }
  char text[] = "QELDVECT";
  // The encoding argument names what the text is in now, so Native converts to EBCDIC ('Q' becomes
  // 0xD8) and Ebcdic converts back.
  DV::translate(text, 8, DV::cuCharEncodingNative);
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 0xD8u);
  DV::translate(text, 8, DV::cuCharEncodingEbcdic);
  EXPECT_STREQ(text, "QELDVECT");
  EXPECT_EQ(DV::cv_a2e[0], 0u);  // text terminators survive the conversion
}

TEST(QelDataVectorTest, ReasonWireCodesSkipThreeValuesAndStayDistinct) {
  EXPECT_EQ(DV::getReasonCode(DV::rsnNoResourcesSelected), 0x1004u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnProcedureNotFound), 0x1030u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnGroupMemberCouldNotBeAdded), 0x10C8u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnInvalidConfigLocation), 0x10D0u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnConfigSetReadError), 0x10F8u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnConfigPartDuplicateSkip), 0x1104u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnArrayIsEmpty), 0x114Cu);
  EXPECT_EQ(DV::getReasonCode(DV::rsnInvalidStateModel), 0x11A8u);
  EXPECT_EQ(DV::getReasonCode(DV::rsnExecutionStepLimitReached), 0x11B0u);
  EXPECT_STREQ(DV::getReasonDescription(DV::rsnRequiredTriggerNotFound), "Trigger not found");
  // A reason may have an empty description, but the loop below shows that none has a null one.
  EXPECT_STREQ(DV::getReasonDescription(DV::rsnBrokenRelationships), "");
  std::set<unsigned> codes;
  for (unsigned r = 0; r < DV::rsn_TOTAL_; ++r) {
    codes.insert(DV::getReasonCode(DV::RetCodeReason(r)));
    EXPECT_NE(DV::getReasonDescription(DV::RetCodeReason(r)), nullptr);
  }
  EXPECT_EQ(codes.size(), size_t(DV::rsn_TOTAL_));
  // The code for rejected input must not equal any reason's code, or an answer could be read both
  // ways.
  EXPECT_EQ(codes.count(DV::cuRejectedInputReason), 0u);
}

TEST(QelDataVectorTest, HeaderTranslationLeavesTheIntegrityWord) {
  DV::Header h{};
  h.uLength = 72;
  std::memcpy(h.chEyeCatcher, "QELDVECT", 8);
  // The four bytes differ, so an unwanted reversal would show.
  h.uCRC = 0x01020304;
  h.uResponseVersion = 1;
  std::memcpy(h.chResponseLanguage, "ENUS", 4);
  DV::translate(&h, 1, 1, DV::cuCharEncodingNative);
  EXPECT_EQ(h.uLength, DV::reversed(72));
  EXPECT_EQ(h.uCRC, 0x01020304u);
  EXPECT_EQ(h.uResponseVersion, DV::reversed(1));
  EXPECT_EQ(static_cast<unsigned char>(h.chResponseLanguage[0]), 0xC5u);
  // Words and characters have separate switches: this call restores only the words, the next only
  // the characters.
  DV::translate(&h, 1, 0, 0);
  DV::translate(&h, 0, 1, DV::cuCharEncodingEbcdic);
  EXPECT_EQ(h.uLength, 72u);
  EXPECT_EQ(std::string(h.chEyeCatcher, 8), "QELDVECT");
}

TEST(QelDataVectorTest, ScopeColumnRulesMatchTheirCounts) {
  const auto& vars = DV::cv_tableScopeColumns[DV::tsResourceVariables];
  EXPECT_EQ(vars.uNumOfFixedColumns, 1u);
  EXPECT_EQ(vars.uNumOfBlockColumns, 4u);
  EXPECT_EQ(vars.uQualifiedColumnId, 0x2011u);
  const auto& cluster = DV::cv_tableScopeColumns[DV::tsGlobalClusterName];
  EXPECT_EQ(cluster.uNumOfFixedColumns, 1u);
  EXPECT_EQ(cluster.uArrayOfColumnIds[0], 0x17011u);
  for (unsigned s = 0; s < DV::ts_TOTAL_; ++s) {
    const auto& row = DV::cv_tableScopeColumns[s];
    EXPECT_LE(row.uNumOfFixedColumns + row.uNumOfBlockColumns, 24u);
    // Fixed and block columns share one array, so the last counted entry must be filled. Resource
    // variables have 1 + 4 columns, which makes that entry index 4; a count set too high would
    // meet a zero there.
    EXPECT_NE(row.uArrayOfColumnIds[row.uNumOfFixedColumns + row.uNumOfBlockColumns - 1], 0u);
  }
}

}  // namespace
