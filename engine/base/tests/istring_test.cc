#include "engine/base/istring.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace {

TEST(IStringTest, SearchesAreOneBased) {
  EXPECT_EQ(IString("abc").indexOf("b"), 2u);
  EXPECT_EQ(IString("xyz").indexOf("b"), 0u);
  EXPECT_EQ(IString("aXa").lastIndexOf('a'), 3u);
  EXPECT_EQ(IString("abcabc").lastIndexOf("bc"), 5u);
  EXPECT_EQ(IString("abcabc").find('c', 4), 3u);   // counted from position 4
  EXPECT_EQ(IString("abcabc").find("ab", 0), 1u);
  EXPECT_TRUE(IString("hello").includes("ell"));
}

TEST(IStringTest, SubStringKeepsItsRules) {
  struct Case { unsigned pos, len; const char* want; } cases[] = {
      {2, 2, "bc"}, {2, 3, ""}, {4, 0, ""}, {3, 0, "c"}, {0, 1, ""}, {1, 0, "abc"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IString("abc").subString(c.pos, c.len), c.want) << c.pos << "," << c.len;
  }
  EXPECT_EQ(IString("abcdef").substr(1, 3), "bc");
  EXPECT_EQ(IString("abcdef").substr(4), "ef");
}

TEST(IStringTest, Words) {
  IString s("ab  cd");
  EXPECT_EQ(s.word(2), "cd");
  EXPECT_EQ(s.word(3), "");
  EXPECT_EQ(IString("ab cd ").numWords(), 3u);
  EXPECT_EQ(IString("").numWords(), 1u);
  EXPECT_EQ(IString("ab cd ef").wordIndexOfPhrase("cd"), 2u);
  EXPECT_EQ(IString("ab cde").wordIndexOfPhrase("cd"), 0u);
  EXPECT_EQ(IString("ab cd").wordIndexOfPhrase(""), 0u);
  IString r("ab cd ef");
  r.removeWords(2, 1);
  EXPECT_EQ(r, "ab  ef");
  EXPECT_EQ(r.numWords(), 2u);
  EXPECT_EQ(r.word(2), "ef");
  r.removeWords(5, 1);  // no such word
  EXPECT_EQ(r, "ab  ef");
}

// The word list is made on demand and kept apart from the text: a copy or a move carries a list
// made with other separators, an untokenized text has no words, and a limit survives a copy.
TEST(IStringTest, WordListsTravelWithTheText) {
  IString split("a,b c");
  split._tokenize(",");
  IString copy(split);
  EXPECT_EQ(copy.numWords(), 2u);
  EXPECT_EQ(copy.word(2), "b c");
  IString moved(std::move(copy));
  EXPECT_EQ(moved.word(1), "a");
  IString assigned;
  assigned = split;  // an assignment takes the text only: words by the usual separators
  EXPECT_EQ(assigned.numWords(), 2u);
  EXPECT_EQ(assigned.word(1), "a,b");
  IString none("a b");
  none._untokenize();
  EXPECT_EQ(none.numWords(), 0u);
  EXPECT_EQ(none.word(1), "");
  IString fresh(none);
  EXPECT_EQ(fresh.numWords(), 0u);
  IString cut;
  cut.limit(3);
  IString cutCopy(cut);
  cutCopy += "abcdef";
  EXPECT_EQ(cutCopy, "abc");
}

// The group word lists test each word of one list against another: a real search is needed.
TEST(IStringTest, IndexOfPhraseFindsPhrases) {
  IString list("alpha beta  gamma delta");
  EXPECT_EQ(list.indexOfPhrase("beta", 1), 2u);
  EXPECT_EQ(list.indexOfPhrase("gamma delta", 1), 3u);
  EXPECT_EQ(list.indexOfPhrase("beta delta", 1), 0u);
  EXPECT_EQ(list.indexOfPhrase("alpha", 2), 0u);
  EXPECT_EQ(list.indexOfPhrase("bet", 1), 0u);
  EXPECT_EQ(list.indexOfPhrase("", 1), 0u);
  EXPECT_EQ(list.indexOfPhrase("delta", 0), 4u);
}

TEST(IStringTest, NumbersAndHex) {
  IString s(255u);
  s.d2x().upperCase().rightJustify(8, '0');
  EXPECT_EQ(s, "000000FF");
  EXPECT_EQ(IString(7, 3), "007");
  EXPECT_EQ(IString("").d2x(), "0");
  EXPECT_EQ(IString(" 12").d2x(), "c");
  EXPECT_EQ(IString("12 ").d2x(), "12 ");
  EXPECT_EQ(IString::d2x(IString("x1")), "");
  EXPECT_EQ(IString("  42abc").asUnsigned(10), 42u);
  EXPECT_EQ(IString("ff").asUnsigned(16), 255u);
  EXPECT_EQ(IString("-17").asInt(), -17);
  EXPECT_EQ(IString("nope").asInt(), 0);
}

// The width used to be formatted into a fixed 20-byte buffer; any width must be safe.
TEST(IStringTest, ZeroPaddingHasNoWidthLimit) {
  for (unsigned width : {0u, 1u, 19u, 20u, 21u, 64u, 5000u}) {
    IString s(123u, width);
    EXPECT_EQ(s.length(), std::max(width, 3u)) << width;
    EXPECT_EQ(s.subString(s.length() - 2, 3), "123");
    EXPECT_EQ(s.asUnsigned(10), 123u);
  }
  EXPECT_EQ(IString(4294967295u, 12), "004294967295");
}

TEST(IStringTest, EditingAndComparing) {
  IString s("  a.b.c  ");
  s.stripLeading().stripTrailing().change(".", "::");
  EXPECT_EQ(s, "a::b::c");
  s.remove(2, 2);
  EXPECT_EQ(s, "ab::c");
  s.remove(0, 3);
  EXPECT_EQ(s, "ab::c");
  s.insert(2, "XY");
  EXPECT_EQ(s, "abXY::c");
  EXPECT_EQ(s.lowerCase(), "abxy::c");
  EXPECT_TRUE("x" + IString("y") == "xy");
  EXPECT_EQ(IString("a") + static_cast<const char*>(nullptr), "a");
  EXPECT_LT(IString("a").compare("b"), 0);
  EXPECT_EQ(IString("a").compare("a"), 0);
  IString t;
  t += 'q';
  t += "rs";
  EXPECT_EQ(t, "qrs");
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "qrs");
}

TEST(IStringTest, LimitCutsLaterAdditions) {
  IString s;
  s.limit(5);
  s += "abc";
  s += "defg";
  EXPECT_EQ(s, "abcde");
  s.erase();
  s += "0123456789";
  EXPECT_EQ(s.length(), 5u);
}

}  // namespace
