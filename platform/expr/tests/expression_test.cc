/*
 * Exercises the expression language end to end: most tests parse a selection or event string,
 * evaluate it against a MapSource and compare the answer with a table of expected results.
 * sample() supplies the shared attribute values and eval() does parse and evaluate in one step,
 * while a few tests call parseHandleText and likeMatch directly. The final group ties
 * equalityProbe to equalityKeys, checking that an index lookup can never lose a value that
 * evaluate would select.
 */
#include "platform/expr/expression.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/expr/node.h"

namespace zq::expr {
namespace {

// Nothing is marked as reported here, so every attribute present counts as reported. The tables
// also rely on what is absent: "Missing", "Other" and "ConfigChanged" must stay unset, or their
// expected answers change.
MapSource sample() {
  MapSource s;
  s.setCurrent("Name", Value::ofText("web12"));
  s.setCurrent("OpState", Value::ofUint(1));
  // OpState differs from its previous value while HealthState below does not, so `!=` against `@P`
  // is seen to give both answers.
  s.setPrevious("OpState", Value::ofUint(2));
  s.setCurrent("HealthState", Value::ofUint(20));
  s.setPrevious("HealthState", Value::ofUint(20));
  // The second element needs more than 32 bits, so narrowing it anywhere in parsing or comparing
  // would break the NodeIDs cases.
  s.setCurrent("NodeIDs", Value::ofArray({Value::ofUint(7), Value::ofUint(0x1234567890ull)}));
  s.setCurrent("ResourceType", Value::ofUint(0));
  s.setCurrent("Delta", Value::ofInt(-3));
  s.setCurrent("Ratio", Value::ofFloat(0.5));
  s.setCurrent("AggregateResource", Value::ofHandle(HandleValue{0x4001, 0x30, {0x1f, 0, 0xabc, 5}}));
  // Names and values are both given, so `MoveState.State` and `MoveState.0` reach the same item.
  s.setCurrent("MoveState", Value::ofStruct({Value::ofUint(2), Value::ofArray({Value::ofUint(7)})},
                                            {"State", "NodeIDs"}));
  s.setPrevious("MoveState", Value::ofStruct({Value::ofUint(1), Value::ofArray({})}, {"State", "NodeIDs"}));
  return s;
}

// A text that does not parse is recorded as a test failure and then yields false, so a case that
// expects false cannot pass merely because its text was refused.
bool eval(const std::string& text, const AttributeSource& s) {
  std::string error;
  auto e = Expression::parse(text, &error);
  EXPECT_TRUE(e) << text << ": " << error;
  return e && e->evaluate(s);
}

TEST(Expression, SelectionsAndEventsEvaluate) {
  struct Case { const char* text; bool want; };
  // Arrays compare by membership against a single value: NodeIDs holds 7, so `NodeIDs == 7` is
  // true and `NodeIDs != 7` false. A single value against a list works the same way, which makes
  // `OpState == {2, 1}` true for 1. An absent attribute is unequal to any literal here, but two
  // absent ones compare equal.
  const Case cases[] = {
      {"Name==\"web12\"", true},
      {"Name == 'web1'", false},
      {"Name != 'web1'", true},
      {"OpState!=OpState@P", true},
      {"HealthState != HealthState@P", false},
      {"MoveState.State != MoveState@P.State", true},
      {"MoveState.0 == 2 && MoveState@P.1 == {}", true},
      {"MoveState.NoSuch == 2", false},
      // Handle literals compare by value: padded and unpadded forms match alike.
      {"AggregateResource==\"0x4001 0x0030 0x0000001f 0x00000000 0x00000abc 0x00000005\"", true},
      {"AggregateResource == \"0x4001 0x30 0x1f 0x0 0xabc 0x5\"", true},
      {"AggregateResource == \"0x4001 0x30 0x1f 0x0 0xabc 0x6\"", false},
      {"AggregateResource == \"not a handle\"", false},
      {"NodeIDs == 7", true},
      {"NodeIDs == 0x1234567890", true},
      {"NodeIDs != 8", true},
      {"NodeIDs != 7", false},
      {"NodeIDs == {7, 0x1234567890}", true},
      {"OpState == {2, 1}", true},
      {"OpState >= 1 && OpState < 2 && OpState <= 1 && OpState > 0", true},
      {"Delta < 0 && Delta > -4 && Ratio > 0.25 && Ratio < 1e0", true},
      {"ResourceType == \"0\"", true},
      {"!(OpState == 1) || Name =~ '^web[0-9]+$'", true},
      {"Name !~ 'eb'", false},
      {"Name like 'web%' && Name like 'w_b1_' && !(Name like 'x%')", true},
      {"Name !like '%1'", true},
      {"Missing == 1", false},
      {"Missing != 1", true},
      {"Missing == Other", true},
      {"Name < 'x' && Name > 'a'", true},
      {"ConfigChanged", false},
      {"OpState", true},
      {"(((OpState == 1)))", true},
  };
  MapSource s = sample();
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, s), c.want) << c.text;
}

TEST(Expression, BareNameIsTrueOnlyWhenReported) {
  MapSource s = sample();
  // The value is 0, so the later true answer can only come from the report and not from the value.
  s.setCurrent("ConfigChanged", Value::ofUint(0));
  // Marking any name ends the default in which every present attribute counts. Without this line
  // ConfigChanged would already be true at the first check.
  s.markReported("OpState");
  EXPECT_FALSE(eval("ConfigChanged", s));
  s.markReported("ConfigChanged");
  EXPECT_TRUE(eval("ConfigChanged", s));  // a pulse counts even with the same value
}

TEST(Expression, ReportsAttributesAndPreviousUse) {
  std::string error;
  auto e = Expression::parse("MoveState.State != MoveState@P.State || OpState==1", &error);
  ASSERT_TRUE(e) << error;
  // MoveState is read twice, once with `@P`, yet is listed once and under its plain name.
  EXPECT_EQ(e->attributes(), (std::vector<std::string>{"MoveState", "OpState"}));
  EXPECT_TRUE(e->usesPrevious());
  auto f = Expression::parse("Name==\"x\"", &error);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->usesPrevious());
}

TEST(Expression, BadTextIsRefusedWithPosition) {
  // The long number has 23 digits, more than 64 bits can hold. Among the patterns, `a*{2}` puts a
  // quantifier on a quantifier, and `a{1000}` exceeds kMaxRepeat, which is 255.
  const char* bad[] = {"", "Name==", "Name==\"x", "(OpState==1", "OpState==1)", "OpState===1",
                       "Name =~ '('", "Name =~ 5", "0x", "99999999999999999999999", "Name # 1",
                       "{1,2", "a.", "a@Q", "&& a", "a || ", "!",
                       // patterns whose compiled form explodes in memory
                       "Name =~ 'w++++++++++b'", "Name =~ 'a*{2}'", "Name =~ 'a{1000}'"};
  for (const char* text : bad) {
    std::string error;
    EXPECT_EQ(Expression::parse(text, &error), nullptr) << text;
    EXPECT_NE(error.find("invalid expression"), std::string::npos) << text << ": " << error;
  }
  // The parentheses balance, so the nesting alone is the ground for refusal: 200 levels against a
  // MAX_DEPTH of 64.
  std::string deep(200, '(');
  std::string error;
  EXPECT_EQ(Expression::parse(deep + "a" + std::string(200, ')'), &error), nullptr);
  // The explicit length keeps the zero byte in the string; built from the bare literal, the text
  // would end after `a==`.
  EXPECT_EQ(Expression::parse(std::string("a==\0", 4), &error), nullptr);
  EXPECT_EQ(Expression::parse(std::string(Expression::MAX_TEXT + 1, 'a'), &error), nullptr);
}

TEST(Expression, HandleTextParsesBothForms) {
  HandleValue a, b;
  ASSERT_TRUE(parseHandleText("0x4001 0x0030 0x0000001f 0x00000000 0x00000abc 0x00000005", &a));
  ASSERT_TRUE(parseHandleText("  0x4001 0x30 0x1f 0x0 0xabc 0x5 ", &b));
  EXPECT_EQ(a, b);
  // 0x10000 is one more than the 16 bits of the first number can hold. The next two texts have
  // five and seven numbers, where exactly six are required.
  EXPECT_FALSE(parseHandleText("0x10000 0 0 0 0 0", &a));
  EXPECT_FALSE(parseHandleText("0x1 0x2 0x3 0x4 0x5", &a));
  EXPECT_FALSE(parseHandleText("0x1 0x2 0x3 0x4 0x5 0x6 0x7", &a));
  // Printing uses the padded form even though b was read from the unpadded one.
  EXPECT_EQ(Value::ofHandle(b).toString(), "0x4001 0x0030 0x0000001f 0x00000000 0x00000abc 0x00000005");
}

// Patterns that take exponential time in a backtracking matcher, on a long text: each answers
// at once, with the POSIX meaning of anchors and "." over the whole text.
TEST(Expression, PatternsMatchInLinearTime) {
  MapSource s;
  s.setCurrent("Name", Value::ofText(std::string(5000, 'a')));
  s.setCurrent("Lines", Value::ofText("one\ntwo"));
  // Storing the pattern as the previous Name lets `Name =~ Name@P` take its pattern from a value
  // at evaluation, not from a literal compiled during parse.
  s.setPrevious("Name", Value::ofText("(a*)*c"));
  struct Case { const char* text; bool want; };
  const Case cases[] = {
      {"Name =~ '(a*)*c'", false},
      {"Name =~ '(a|aa)*b'", false},
      {"Name =~ '^(a+)+$'", true},
      {"Name !~ '(x+x+)+y'", true},
      {"Name =~ '(a|a?)+$'", true},
      {"Name =~ Name@P", false},  // a pattern from an attribute value
      {"Lines =~ '^two'", false},
      {"Lines =~ 'one$'", false},
      {"Lines =~ 'one.two'", true},
      {"Lines =~ '^one[[:space:]]two$'", true},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, s), c.want) << c.text;
}

TEST(Expression, BackReferencesAndHugePatternsAreRefusedNamingThePattern) {
  struct Case { const char* text; const char* reason; };
  // Backslashes are unescaped twice, by C++ and then by the expression's own string literal, so
  // four in the source leave one in the pattern. In the nested repeat each count is within
  // kMaxRepeat, but together they ask for 200 * 200 * 200 = 8,000,000 copies, so a check of single
  // counts would not stop it.
  const Case cases[] = {
      {"Name =~ \"(a*)*\\\\1\\\\1c\"", "back-references"},
      {"Name =~ '(x)\\\\2'", "back-references"},
      {"Name =~ '((a{200}){200}){200}'", ""},
      {"Name =~ '\\\\d+'", ""},  // Perl classes are not extended regular expressions
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Expression::parse(c.text, &error), nullptr) << c.text;
    EXPECT_NE(error.find("bad pattern"), std::string::npos) << c.text << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
  }
  std::string error;
  ASSERT_EQ(Expression::parse("Name =~ '(a*)*\\\\1'", &error), nullptr);
  // The message quotes the pattern after unescaping, hence a single backslash before the 1.
  EXPECT_NE(error.find("\"(a*)*\\1\""), std::string::npos) << error;
  // Not a literal: refused when evaluated (never a match).
  MapSource s;
  s.setCurrent("Name", Value::ofText("aa"));
  s.setCurrent("Pattern", Value::ofText("(a)\\1"));
  EXPECT_FALSE(eval("Name =~ Pattern", s));
  // `!~` is not simply the negation of `=~`: with a refused pattern both are false.
  EXPECT_FALSE(eval("Name !~ Pattern", s));
}

TEST(Expression, LikeNeverBlowsUp) {
  EXPECT_TRUE(likeMatch(std::string(5000, 'a'), std::string(50, '%') + "a"));
  // No b occurs in the text, so a matcher that retried every split between the wildcards would
  // face an enormous number of combinations before giving up.
  EXPECT_FALSE(likeMatch(std::string(5000, 'a'), "%a%a%a%a%b"));
  EXPECT_TRUE(likeMatch("", "%"));
  // `%` accepts an empty run, but `_` needs one character to consume.
  EXPECT_FALSE(likeMatch("", "_"));
}

}  // namespace
}  // namespace zq::expr

namespace zq::expr {
namespace {

// Stands in for an index lookup: v is a candidate when at least one of its keys is among the
// probe's keys.
bool sharesKey(const std::vector<std::string>& probe, const Value& v) {
  std::vector<std::string> keys = equalityKeys(v);
  if (keys.empty()) return true;  // unkeyed values are candidates of every lookup
  for (const std::string& k : keys) {
    if (std::find(probe.begin(), probe.end(), k) != probe.end()) return true;
  }
  return false;
}

// An index may only narrow the candidates: every value a probe-able selection selects shares a
// key with the probe, whatever kinds the comparison converts between.
TEST(EqualityProbe, EveryValueTheSelectionSelectsSharesAKeyWithTheProbe) {
  const HandleValue h{0x4001, 0x30, {0x1f, 0, 0xabc, 5}};
  struct Case { const char* select; Value value; bool selected; };
  // `Name==5` selects the integer, the float 5.0 and the texts "5", "0x5" and "5.0", so each of
  // these must share a key with the literal or have no keys at all.
  const Case cases[] = {
      {"Name==\"web12\"", Value::ofText("web12"), true},
      {"Name==\"web12\"", Value::ofText("web1"), false},
      {"'web12' == Name", Value::ofText("web12"), true},
      {"Name==\"web12\" && OpState==1", Value::ofText("web12"), true},
      {"Name==5", Value::ofUint(5), true},
      {"Name==5", Value::ofInt(5), true},
      {"Name==5", Value::ofText("5"), true},
      {"Name==5", Value::ofText("0x5"), true},
      {"Name==\"5\"", Value::ofUint(5), true},
      {"Name==-3", Value::ofInt(-3), true},
      {"Name==5", Value::ofFloat(5.0), true},
      {"Name==5", Value::ofText("5.0"), true},
      {"Name==7", Value::ofArray({Value::ofUint(1), Value::ofUint(7)}), true},
      {"Name==\"0x4001 0x0030 0x0000001f 0x00000000 0x00000abc 0x00000005\"", Value::ofHandle(h), true},
      {"Name==\"0x4001 0x30 0x1f 0x0 0xabc 0x5\"", Value::ofHandle(h), true},
      {"Name==\"0x4001 0x30 0x1f 0x0 0xabc 0x6\"", Value::ofHandle(h), false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto e = Expression::parse(c.select, &error);
    ASSERT_TRUE(e) << c.select << ": " << error;
    EqualityProbe probe;
    // Fatal on purpose, since without a probe the key checks below would have nothing to compare.
    ASSERT_TRUE(e->equalityProbe(&probe)) << c.select;
    EXPECT_EQ(probe.attribute, "Name");
    MapSource s;
    s.setCurrent("Name", c.value);
    s.setCurrent("OpState", Value::ofUint(1));
    EXPECT_EQ(e->evaluate(s), c.selected) << c.select << " on " << c.value.toString();
    // Only selected values are held to the rule. An unselected value that shares a key costs one
    // extra evaluation, whereas a selected one without a shared key would be lost from the result.
    if (c.selected) {
      EXPECT_TRUE(sharesKey(probe.keys, c.value)) << c.select << " on " << c.value.toString();
    }
  }
}

TEST(EqualityProbe, OnlyConjunctionsOfPlainEqualitiesHaveOne) {
  struct Case { const char* select; const char* attribute; };
  // A null attribute means no probe is expected. A conjunct that cannot serve is skipped, so
  // `OpState>1 && Name=="a"` yields Name. An `||` has none, because a resource failing one side
  // may still be selected by the other. EqualityProbe holds just a name and keys, leaving no room
  // for `@P` or a structure field.
  const Case cases[] = {
      {"Name==\"a\"", "Name"},
      {"OpState==1 && Name==\"a\"", "OpState"},
      {"OpState>1 && Name==\"a\"", "Name"},
      {"Name==\"a\" || Name==\"b\"", nullptr},
      {"!(Name==\"a\")", nullptr},
      {"Name!=\"a\"", nullptr},
      {"Name=~\"a\"", nullptr},
      {"Name@P==\"a\"", nullptr},
      {"MoveState.State==2", nullptr},
      {"Name==1.5", nullptr},
      {"Name==\"1.5\"", nullptr},
      {"Name==Other", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    auto e = Expression::parse(c.select, &error);
    ASSERT_TRUE(e) << c.select << ": " << error;
    EqualityProbe probe;
    bool has = e->equalityProbe(&probe);
    EXPECT_EQ(has, c.attribute != nullptr) << c.select;
    // The expectation above does not stop the test, so this guard keeps a null name out of the
    // string comparison.
    if (has && c.attribute) {
      EXPECT_EQ(probe.attribute, c.attribute) << c.select;
    }
  }
}

}  // namespace
}  // namespace zq::expr
