// The tools' option parser: options out of any place, strict numbers, and the words that look
// like options but are not.
#include "platform/domain/tool_args.h"

#include <gtest/gtest.h>

namespace zq::domain {
namespace {

struct Parsed {
  bool ok = false;
  std::string error, select;
  unsigned count = 0;
  // The -1 survives only when --wait is absent, which tells that case apart from the 60 stored for
  // a bare --wait.
  int wait = -1;
  bool force = false;
  std::vector<std::string> words;
};

// The setters write into p through pointers and a reference, so the table is built and used up
// inside this call, before p is returned.
Parsed parse(const std::vector<std::string>& args) {
  Parsed p;
  std::vector<ToolOption> table = {
      textOption("-s", &p.select), numberOption("--count", 1, 100, &p.count), flagOption("--force", &p.force),
      {"--wait", ToolOption::Value::OPTIONAL_NUMBER, [&p](const std::string& v, std::string*) {
         p.wait = v.empty() ? 60 : std::stoi(v);
         return true;
       }}};
  p.ok = parseToolOptions(args, table, &p.words, &p.error);
  return p;
}

TEST(ToolArgs, OptionsComeOutAnywhereAndTheRestStaysInOrder) {
  // -s takes "-x" unexamined, "-5" is a word because digits follow its dash, --wait takes "3"
  // because it is all digits, and the "--count" after "--" is no longer an option.
  Parsed p = parse({"list", "-s", "-x", "C", "--count=7", "-5", "--force", "-", "--wait", "3", "--", "--count"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.select, "-x");  // a value may start with '-'
  EXPECT_EQ(p.count, 7u);
  EXPECT_TRUE(p.force);
  EXPECT_EQ(p.wait, 3);
  EXPECT_EQ(p.words, (std::vector<std::string>{"list", "C", "-5", "-", "--count"}));
  Parsed bare = parse({"--wait", "soon"});
  ASSERT_TRUE(bare.ok);
  EXPECT_EQ(bare.wait, 60);
  EXPECT_EQ(bare.words, std::vector<std::string>{"soon"});
}

TEST(ToolArgs, MistakesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-s"}, "-s needs a value"},
      {{"--force=yes"}, "--force takes no value"},
      {{"--count", "3abc"}, "--count: \"3abc\" is not a number from 1 to 100"},
      {{"--count", "0"}, "--count: \"0\" is not a number from 1 to 100"},
      {{"--count", "101"}, "--count: \"101\" is not a number from 1 to 100"},
      {{"--count", " 5"}, "--count: \" 5\" is not a number"},
      {{"--count", "99999999999999999999999"}, "is not a number"},
  };
  // The expected text need only occur somewhere in the error, so the last two rows can leave out
  // the bounds.
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  }
  int64_t n = 0;
  std::string error;
  // The sign is split off first: 32768 is read, negated, and only then held against the bounds.
  EXPECT_TRUE(parseToolInt("-32768", -32768, 32767, "x", &n, &error));
  EXPECT_EQ(n, -32768);
  EXPECT_FALSE(parseToolInt("-", -5, 5, "x", &n, &error));
  EXPECT_FALSE(parseToolInt("40000", -32768, 32767, "x", &n, &error));
}

}  // namespace
}  // namespace zq::domain
