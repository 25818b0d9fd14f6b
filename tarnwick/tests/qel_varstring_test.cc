/*
 * Drives the variable strings through their C interface: growth, texts emptied by the caller, a
 * table of single edits, searches, the cut at `max_len` and number texts. An operation may move
 * the record, so the tests go on with the pointer it returns and delete that one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tarnwick/tarnwick.h"

TEST(VarString, CallersMayWriteTheTextDirectly) {
  // Capacity 4 is too small for the six characters added next, so this also covers the move to a
  // larger record.
  qel_varstring* v = qel_createVarString(4);
  v = qel_addString2VarString(v, "abcdef");
  EXPECT_STREQ(v->value, "abcdef");
  v->value[0] = '\0';  // emptied by the caller, len untouched
  // "xy" alone shows that the stale `len` of 6 was not used to find where to append.
  v = qel_addString2VarString(v, "xy");
  EXPECT_STREQ(v->value, "xy");
  EXPECT_EQ(qel_cmpVarString(v, "xy"), 0);
  EXPECT_EQ(v->type & QEL_VARSTRING_FAILED, 0u);
  qel_deleteVarString(v);
}

TEST(VarString, OperationsTable) {
  // Each row names the start text, one operation and the result; the lambdas bind the extra
  // arguments so that all rows fit one function type.
  struct Case {
    const char* start;
    qel_varstring* (*op)(qel_varstring*);
    const char* expected;
  } cases[] = {
      {"  ab  ", qel_VarStringStripLeading, "ab  "},
      {"  ab  ", qel_VarStringStripTrailing, "  ab"},
      {"aBc", qel_VarStringToUpper, "ABC"},
      {"aBc", qel_VarStringToLower, "abc"},
      {"ff", [](qel_varstring* v) { return qel_VarStringJustify(qel_VarStringToUpper(v), 8, '0'); },
       "000000FF"},
      {"a-b-c", [](qel_varstring* v) { return qel_VarStringSubstitute(v, "-", "--", 0); }, "a--b--c"},
      {"abcdef", [](qel_varstring* v) { return qel_VarStringRemove(v, 1, 2); }, "adef"},
      {"abcdef", [](qel_varstring* v) { return qel_VarStringRemove(v, 9, 2); }, "abcdef"},
      {"ad", [](qel_varstring* v) { return qel_insertInVarString(v, "bc", 1); }, "abcd"},
      {"7", [](qel_varstring* v) { return qel_addLong2VarString(v, 255, 0, 16); }, "7ff"},
  };
  for (const Case& c : cases) {
    qel_varstring* v = c.op(qel_createVarStringFromString(c.start));
    EXPECT_STREQ(v->value, c.expected) << c.start;
    qel_deleteVarString(v);
  }
}

TEST(VarString, SearchesCountFromZeroAndLimitsCut) {
  qel_varstring* v = qel_createVarStringFromString("aXaXa");
  EXPECT_EQ(qel_VarStringIndexOf(v, "X", 0), 1);
  EXPECT_EQ(qel_VarStringLastIndexOf(v, "X", 0), 3);
  EXPECT_LT(qel_VarStringIndexOf(v, "Q", 0), 0);
  v = qel_changeVarString(v, 10);
  // The joined text would have 5 + 6 = 11 characters, and 7 are kept.
  v->max_len = 7;
  v = qel_addString2VarString(v, "123456");
  EXPECT_STREQ(v->value, "aXaXa12");
  qel_deleteVarString(v);
  // The high word 1 counts 2^32, so the value is 4294967296 + 10.
  qel_varstring* n = qel_addLong2VarString(nullptr, 10, 1, 10);
  EXPECT_STREQ(n->value, "4294967306");
  qel_deleteVarString(n);
  EXPECT_NE(qel_checkVarString(nullptr), 0);
}
