/*
 * Checks event filtering from the lexer up to the keep or drop decision. Filter lines and event
 * texts pass through the same lexer and parser, with a flag telling them apart because regular
 * expressions count only in filters. The fixture holds an AgentInfo, which carries the filter
 * lists and the mode flags that the decision functions read. A result of 1 from a decision means
 * the event is dropped, so the same match gives opposite results in IN and OUT mode.
 */
#include "event_delivery/lib/ed_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/test_env.h"

namespace {

struct Tok {
  int code;
  std::string text;
  int error;
};

// Collects tokens up to and including TOK_END, so expected lists must end with that token too. The
// text is copied into each Tok before cleanupLexerState runs.
std::vector<Tok> lex(const char* text, int is_filter) {
  ed_lexer_state st;
  initLexerState(&st, text, strlen(text), is_filter);
  std::vector<Tok> out;
  for (;;) {
    int t = getNextToken(&st);
    out.push_back({t, st.token, st.error});
    if (t == TOK_END) break;
  }
  cleanupLexerState(&st);
  return out;
}

TEST(Lexer, Tokens) {
  // Blanks around "Class" and "A b" are trimmed while the inner blank stays, and a doubled quote
  // becomes one. In the expression the backslash before the quote is kept for the regex compiler.
  // "re" is special only when a colon and a quote follow, so the last "re:" is plain text.
  auto t = lex("Class = A b ;msg='it''s';re=re:'^x\\'y';r;re:", 1);
  std::vector<Tok> expect = {
      {TOK_TEXT, "Class", 0}, {TOK_EQUALS, "=", 0}, {TOK_TEXT, "A b", 0}, {TOK_SEMI, ";", 0},
      {TOK_TEXT, "msg", 0},   {TOK_EQUALS, "=", 0}, {TOK_TEXT, "it's", 0}, {TOK_SEMI, ";", 0},
      {TOK_TEXT, "re", 0},    {TOK_EQUALS, "=", 0}, {TOK_REGEX, "^x\\'y", 0}, {TOK_SEMI, ";", 0},
      {TOK_TEXT, "r", 0},     {TOK_SEMI, ";", 0},   {TOK_TEXT, "re:", 0},  {TOK_END, "", 0},
  };
  ASSERT_EQ(t.size(), expect.size());
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].code, expect[i].code) << i;
    EXPECT_EQ(t[i].text, expect[i].text) << i;
  }
  // Index 2 is the value in these short inputs, after the name at 0 and the equals sign at 1.
  auto e = lex("a=re:'x*'", 0);  // in an event the expression is plain text
  EXPECT_EQ(e[2].code, TOK_TEXT);
  EXPECT_EQ(e[2].text, "re:'x*'");
  auto u = lex("a='open", 1);
  EXPECT_EQ(u[2].error, 1);
  EXPECT_EQ(u[2].text, "");
  // An unclosed expression keeps its raw text up to the backslash, unlike the unclosed string
  // above, which comes back empty. The error flag is set in both cases.
  auto r = lex("a=re:'ab\\cd", 1);
  EXPECT_EQ(r[2].error, 1);
  EXPECT_EQ(r[2].text, "re:'ab");
  std::string big = "x=" + std::string(2000, 'y');  // longer than the token buffer
  auto b = lex(big.c_str(), 1);
  EXPECT_EQ(b[2].text.size(), 2000u);
}

TEST(Parser, EventText) {
  int err = 0;
  // The leading word has no name of its own, so the parser stores it under "Class". The closing
  // END is not stored, and an entry with a null name ends the array.
  ed_filter_entry* e = parseFilterOrEvent("MyClass;severity=WARNING;msg='disk full';END", 0, &err, nullptr);
  ASSERT_STREQ(e[0].name, "Class");
  EXPECT_STREQ(e[0].value, "MyClass");
  EXPECT_STREQ(e[1].name, "severity");
  EXPECT_STREQ(e[1].value, "WARNING");
  EXPECT_STREQ(e[2].name, "msg");
  EXPECT_STREQ(e[2].value, "disk full");
  EXPECT_EQ(e[3].name, nullptr);
  EXPECT_EQ(err, 0);
  deleteFilterOrEvent(e);
  // More than four entries grows the array.
  e = parseFilterOrEvent("C;a=1;b=2;c=3;d=4;e=5;f=6;END", 0, &err, nullptr);
  // Class takes entry 0, so a to f take 1 to 6 and the terminator lands at 7.
  EXPECT_STREQ(e[6].name, "f");
  EXPECT_EQ(e[7].name, nullptr);
  deleteFilterOrEvent(e);
}

class Filters : public ::testing::Test {
 protected:
  void SetUp() override { info_ = ac_create(); }
  void TearDown() override { ac_destroy(info_); }
  void mode(const char* m) {
    ac_set_key_value(info_, "FilterMode", m);
    // filter_in is a stored copy of the FilterMode setting. Changing the key alone would leave the
    // old decision in force, so both are set together.
    info_->filter_in = agent_match(info_, "FilterMode", "IN");
  }
  zq::testing::TempRoot root_;
  AgentInfo* info_;
};

TEST_F(Filters, BadLinesAreRefused) {
  // Among the rules broken here: a line must start with exactly "Class" and an equals sign, quotes
  // must close, expressions must compile, and no attribute may be empty or carry a second equals
  // sign. A refused line must leave the list as it was.
  const char* bad[] = {
      "",
      "Severity=CRITICAL",
      "Class CRITICAL",
      "class=A",
      "Class=A;msg='open",
      "Class=re:'[z-a]'",
      "Class=A;sev=re:'x**'",
      "Class=A;;sev=B",
      "Class=A sev=B;x",
      "Class=A;sev=B=C",
  };
  for (const char* b : bad) EXPECT_EQ(mox_add_filter(info_, b, ED_FILTER_SUBMISSION), -1) << b;
  EXPECT_EQ(info_->event_filters->count, 0);
  EXPECT_EQ(mox_add_filter(info_, "Class=", ED_FILTER_SUBMISSION), 0);  // no entries: nothing added
  EXPECT_EQ(info_->event_filters->count, 0);
}

TEST_F(Filters, DecisionsByMode) {
  // All parts of one filter have to match together, while one matching filter out of several is
  // enough. DiskFull with severity MINOR passes the class expression but fails the filter.
  ASSERT_EQ(mox_add_filter(info_, "Class=re:'^Disk';severity=CRITICAL", ED_FILTER_SUBMISSION), 0);
  ASSERT_EQ(mox_add_filter(info_, "Class=Quote;msg='it''s'", ED_FILTER_SUBMISSION), 0);
  ASSERT_EQ(mox_add_filter(info_, "Class=Cached;a=b", ED_FILTER_CACHE), 0);
  struct Case { const char* event; int matches; } cases[] = {
      {"DiskFull;severity=CRITICAL;END", 1},
      {"DiskFull;severity=MINOR;END", 0},
      {"MyDisk;severity=CRITICAL;END", 0},
      {"DiskFull;END", 0},                                  // attribute missing
      {"DiskFull;severity=MINOR;severity=CRITICAL;END", 0},  // first occurrence counts
      {"DiskFull;severity=CRITICAL;severity=MINOR;END", 1},
      {"Quote;msg='it''s';END", 1},
      {"Quote;msg=its;END", 0},
      {"", 0},
  };
  for (const char* m : {"OUT", "in"}) {
    mode(m);
    // The expectation follows the flag that agent_match computed, not the spelling of the mode in
    // the loop.
    bool in = info_->filter_in;
    for (const auto& c : cases) {
      int drop = common_filter_event(info_, c.event, ED_FILTER_SUBMISSION);
      // DiskFull with CRITICAL matches, so it gives 1 in OUT mode and 0 in IN mode. With MINOR the
      // two results swap.
      EXPECT_EQ(drop, in ? !c.matches : c.matches) << m << " " << c.event;
    }
  }
  mode("IN");
  // Cache filters form a set of their own: the submission filters above play no part in these two
  // decisions.
  EXPECT_EQ(common_filter_event(info_, "Cached;a=b;END", ED_FILTER_CACHE), 0);
  EXPECT_EQ(common_filter_event(info_, "Cached;a=c;END", ED_FILTER_CACHE), 1);
  ac_set_key_value(info_, "NO_UTF8_CONVERSION", "yes");
  // The length 30 ends exactly after END, so " and more" must not be looked at.
  EXPECT_EQ(common_filter_event_l(info_, "DiskFull;severity=CRITICAL;END and more", 30, ED_FILTER_SUBMISSION), 0);
}

TEST_F(Filters, InModeWithoutFiltersDropsEverything) {
  // With no filter nothing can match, and IN mode drops whatever does not match.
  mode("IN");
  EXPECT_EQ(common_filter_event(info_, "Any;END", ED_FILTER_SUBMISSION), 1);
  mode("OUT");
  EXPECT_EQ(common_filter_event(info_, "Any;END", ED_FILTER_SUBMISSION), 0);
}

TEST_F(Filters, CopiedFiltersMatchAlike) {
  ASSERT_EQ(mox_add_filter(info_, "Class=re:'^A';x=1", ED_FILTER_SUBMISSION), 0);
  AgentInfo* copy = ac_create();
  ac_copy(copy, info_);
  // The source is destroyed before the copy is used, so the copy has to own its entries and its
  // compiled expression. The new info_ gives TearDown something to destroy.
  ac_destroy(info_);
  info_ = ac_create();
  EXPECT_EQ(common_filter_event(copy, "Abc;x=1;END", ED_FILTER_SUBMISSION), 1);
  EXPECT_EQ(common_filter_event(copy, "Abc;x=2;END", ED_FILTER_SUBMISSION), 0);
  ac_destroy(copy);
}

TEST_F(Filters, PreFilters) {
  ASSERT_EQ(mox_add_prefilter(info_, "Source=FRS,Application"), 0);
  ASSERT_EQ(info_->pre_filters->count, 1);
  auto* pf = static_cast<ed_prefilter*>(info_->pre_filters->items[0]);
  // The short name FRS is expanded while the line is read. A null pointer ends the source list,
  // and -1 in the first id slot stands for no ids given.
  EXPECT_STREQ(pf->sources[0], "File Replication Service");
  EXPECT_STREQ(pf->sources[1], "Application");
  EXPECT_EQ(pf->sources[2], nullptr);
  EXPECT_EQ(pf->event_ids[0], -1);

  ed_prefilter_record app{const_cast<char*>("Application"), 7};
  ed_prefilter_record other{const_cast<char*>("Other"), 7};
  ed_prefilter_record none{nullptr, 7};
  EXPECT_EQ(common_pre_filter_event(info_, &app), 1);
  EXPECT_EQ(common_pre_filter_event(info_, &other), 0);
  // A record without a source name is treated like a match.
  EXPECT_EQ(common_pre_filter_event(info_, &none), 1);
  info_->pre_filter_in = 1;
  EXPECT_EQ(common_pre_filter_event(info_, &app), 0);
  EXPECT_EQ(common_pre_filter_event(info_, &other), 1);

  std::string many = "Source=";
  // The names run from s0 to s17. The first sixteen are kept, s16 is the first one reported, and
  // slot 16 holds the terminating null.
  for (int i = 0; i < 18; ++i) many += "s" + std::to_string(i) + ",";
  testing::internal::CaptureStderr();
  ASSERT_EQ(mox_add_prefilter(info_, many.c_str()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("PreFilter: number of Source values exceeds 16.\n           Value 's16' ignored.\n"), std::string::npos);
  auto* big = static_cast<ed_prefilter*>(info_->pre_filters->items[1]);
  EXPECT_STREQ(big->sources[15], "s15");
  EXPECT_EQ(big->sources[16], nullptr);

  testing::internal::CaptureStderr();
  EXPECT_EQ(mox_add_prefilter(info_, "Source=a;EventId=5"), -1);
  // Stray separators cause a message but do not refuse the line, so this call adds the third
  // prefilter. The EventId line before it adds none.
  EXPECT_EQ(mox_add_prefilter(info_, "Source=a; ;==;"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PreFilter:contains illegal character.\n"), std::string::npos);
  EXPECT_EQ(info_->pre_filters->count, 3);
}

}  // namespace
