/*
 * Checks the regular expression compiler and matcher through tables of patterns, texts and
 * expected results. A pattern is compiled into one block that a single free releases, or refused
 * with null, and the matcher reports only 1 or 0 while group positions are left in the compiled
 * object. The later tests cover the limits: program size, running time on patterns with many ways
 * to match, and the replaceable error handler, which is shared by the process.
 */
#include "event_delivery/lib/krt_regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

int matches(const char* pattern, const char* text) {
  krt_regexp* r = krt_regcomp(pattern);
  // -1 keeps a refused pattern apart from one that compiles but does not match.
  if (r == nullptr) return -1;
  int m = krt_regexec(r, text);
  free(r);
  return m;
}

TEST(KrtRegex, Matches) {
  // A closing bracket placed first in a class is a member of it, and so is a dash at either end.
  // "a(b|bc)d" on "abcd" shows backtracking: after b the next character is c and not d, so the
  // matcher has to return and try bc.
  struct Case { const char* pattern; const char* text; int expect; } cases[] = {
      {"ERR.*", "an ERROR here", 1},
      {"ERR.*", "no error", 0},
      {"^ERR$", "ERR", 1},
      {"^ERR$", "ERR ", 0},
      {"^ERR$", " ERR", 0},
      {"[]a]", "]", 1},
      {"[]a]", "a", 1},
      {"[]a]", "b", 0},
      {"[^]a]", "a]b", 1},
      {"[^]a]", "a]", 0},
      {"[a-c-]", "-", 1},
      {"[-x]", "-", 1},
      {"ab*c", "ac", 1},
      {"ab*c", "abbbc", 1},
      {"ab*c", "abab", 0},
      {"ab+c", "ac", 0},
      {"ab?c", "abc", 1},
      {"ab?c", "abbc", 0},
      {"(ab)*c", "ababc", 1},
      {"^(ab)+$", "abab", 1},
      {"^(ab)+$", "aba", 0},
      {"cat|dog", "hotdog", 1},
      {"^(cat|dog)$", "dogs", 0},
      {"a|", "zzz", 1},
      {"()", "", 1},
      {"\\.", "a.b", 1},
      {"\\.", "ab", 0},
      {"\\*", "*", 1},
      {"^Disk", "DiskFull", 1},
      {"^Disk", "MyDisk", 0},
      {"CRIT", "crit", 0},
      {"x$", "xy", 0},
      {"a.c", "a\xE9" "c", 1},
      {"[\xE0-\xFF]", "caf\xE9", 1},
      {"(((((((((a)))))))))", "a", 1},
      {"^.*$", "", 1},
      {"(a*)b", "aaab", 1},
      {"a(b|bc)d", "abcd", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.expect) << c.pattern << " / " << c.text;
}

TEST(KrtRegex, Rejected) {
  // Refused are a repeat of a repeat, a repeat of something that can match the empty text, such as
  // (a*)* or ()*, and a repeat with nothing before it. The second row holds a reversed range,
  // unfinished escapes and classes, unbalanced parentheses, and deeper nesting than the row
  // accepted in Matches.
  const char* rejected[] = {
      "a**", "(a*)*", "(a?)+", "a*?", "a+*", "*a", "+", "?x", "(^)*", "($)+", "()*",
      "[z-a]", "a\\", "[abc", "[", "(ab", "ab)", ")", "a)b", "((((((((((a))))))))))",
  };
  for (const char* p : rejected) {
    krt_regexp* r = krt_regcomp(p);
    EXPECT_EQ(r, nullptr) << p;
    free(r);
  }
  EXPECT_EQ(krt_regcomp(nullptr), nullptr);
}

TEST(KrtRegex, ProgramSizeLimit) {
  std::string small(1000, 'a'), big(20000, 'a');
  krt_regexp* r = krt_regcomp(small.c_str());
  ASSERT_NE(r, nullptr);
  free(r);
  EXPECT_EQ(krt_regcomp(big.c_str()), nullptr);  // two bytes an instruction: past 32767
}

TEST(KrtRegex, GroupsAndMissingArguments) {
  // In "zzxaaay" the match runs from offset 2 to 7, with the end exclusive, and the first group
  // from 3 to 6. The optional group takes no part, so its start is null.
  krt_regexp* r = krt_regcomp("x(a+)(b)?y");
  ASSERT_NE(r, nullptr);
  const char* text = "zzxaaay";
  ASSERT_EQ(krt_regexec(r, text), 1);
  EXPECT_EQ(r->startp[0], text + 2);
  EXPECT_EQ(r->endp[0], text + 7);
  EXPECT_EQ(r->startp[1], text + 3);
  EXPECT_EQ(r->endp[1], text + 6);
  EXPECT_EQ(r->startp[2], nullptr);
  EXPECT_EQ(krt_regexec(r, nullptr), 0);
  EXPECT_EQ(krt_regexec(nullptr, text), 0);
  // This stays last because the overwritten byte makes the compiled object useless for any other
  // match.
  r->program[0] = 0;  // a damaged program is refused
  EXPECT_EQ(krt_regexec(r, text), 0);
  free(r);
}

TEST(KrtRegex, PathologicalPatternsFinishQuickly) {
  std::string text(16000, 'a');
  text += "cb";  // holds the required literal, so the matcher really runs
  auto start = std::chrono::steady_clock::now();
  // The run of 16000 letters can be split into a and aa in an exponential number of ways, and all
  // of them fail at the c. Trying each split would never end, so the matcher must not repeat work.
  EXPECT_EQ(matches("^(a|aa)*b", text.c_str()), 0);
  EXPECT_EQ(matches("((a+)+)+c", text.c_str()), 1);
  EXPECT_EQ(matches("((a+)+)+bx", text.c_str()), 0);
  EXPECT_EQ(matches("(.*a)(.*a)(.*a)(.*a)x", text.c_str()), 0);
  EXPECT_EQ(matches("^(a|a)*cb$", text.c_str()), 1);
  // One limit covers all five matches together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(KrtRegex, ErrorHandlerSeesReports) {
  // The handler is a plain function pointer, so the lambda cannot capture and the text goes into a
  // static. The old handler is put back for the tests that follow.
  static std::string last;
  krt_regerror_fn old = krt_set_regerror_handler([](const char* t) { last = t; });
  EXPECT_EQ(krt_regcomp("a**"), nullptr);
  EXPECT_FALSE(last.empty());
  krt_set_regerror_handler(old);
}

}  // namespace
