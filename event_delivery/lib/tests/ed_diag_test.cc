/*
 * Runs the diagnostic library against configuration files written into a fresh directory for each
 * fixture test. A test writes a configuration, hands its path to EdDiag_init, sends messages, and
 * then checks return codes or reads back the log file. The library's level and module table belong
 * to the process, so the fixture resets them before and after each test. The last test needs none
 * of this and checks the hex dump and the base name helper directly.
 */
#include "event_delivery/lib/ed_diag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class Diag : public ::testing::Test {
 protected:
  void SetUp() override {
    EdDiag_reset_ForTest();
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/ed_diag_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    EdDiag_reset_ForTest();
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
  }
  std::string write_config(const std::string& text) {
    std::string path = dir_ + "/.ed_diag_config";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the library opens it.
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(Diag, NoConfigurationWritesNothing) {
  EXPECT_EQ(EdDiag_init("mox_ed", (dir_ + "/missing").c_str(), 1), -1);
  EXPECT_EQ(EdDiag_trace_this_level(1, "ed_tc"), 0);
  EXPECT_EQ(EdDiag_msg(1, "ed_tc", "", __FILE__, __LINE__, "x"), 0);
}

// Highest_level trace2 gives 5, high enough for all three trace messages. The ed_tc entry at
// trace0, which is 3, is what drops TR1 and TR2, and ed_cache has no entry at all.
TEST_F(Diag, ModuleLevelSelectsMessages) {
  std::string log = dir_ + "/tc.log";
  std::string cfg = write_config("Highest_level trace2\nmox_ed ed_tc trace0 " + log + "\n");
  ASSERT_EQ(EdDiag_init("mox_ed", cfg.c_str(), 1), 0);
  EXPECT_EQ(EdDiag_level, 5);
  ED_DIAG(ED_DIAG_TR0, "ed_tc", "hello %d", 42);
  ED_DIAG(ED_DIAG_TR1, "ed_tc", "not written");
  ED_DIAG(ED_DIAG_TR2, "ed_tc", "not written");
  ED_DIAG(ED_DIAG_ERR, "ed_cache", "other module");
  std::string text = read(log);
  EXPECT_NE(text.find(" mox_ed["), std::string::npos);
  EXPECT_NE(text.find(" TR0 ed_diag_test.cc:"), std::string::npos);
  EXPECT_NE(text.find(": hello 42\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("other module"), std::string::npos);
  EXPECT_STREQ(EdDiag_logs(3, "ed_tc"), log.c_str());
  EXPECT_EQ(EdDiag_logs(4, "ed_tc"), nullptr);
}

// ed_cache is listed twice, at error in a.log and at warning in b.log. Even a level 1 message goes
// to b.log, because the entry with the higher level is taken. The MOX_ED line also uses commas and
// capitals.
TEST_F(Diag, HighestEntryWinsAndDevNullEndsReading) {
  std::string a = dir_ + "/a.log", b = dir_ + "/b.log";
  std::string cfg = write_config("# comment\nHighest_level verbose\nMOX_ED,ed_cache,error," + a +
                                 "\nmox_ed ed_cache warning " + b + "\nmox_ed ed_tc error /dev/null\n"
                                 "mox_ed ed_sc error " + a + "\nmox_ed Highest_level trace1\n");
  ASSERT_EQ(EdDiag_init("mox_ed", cfg.c_str(), 1), 0);
  EXPECT_EQ(EdDiag_level, 2);  // unknown word counts as warning; the later line is not read
  EXPECT_STREQ(EdDiag_logs(1, "ed_cache"), b.c_str());
  EXPECT_EQ(EdDiag_trace_this_level(1, "ed_tc"), 0);
  EXPECT_EQ(EdDiag_trace_this_level(1, "ed_sc"), 0);
}

TEST_F(Diag, TruncateOnRestart) {
  std::string log = dir_ + "/keep.log";
  std::ofstream(log) << "old\n";
  std::string cfg = write_config("Truncate_on_restart FALSE\nmox_ed ed_tc error " + log + "\n");
  ASSERT_EQ(EdDiag_init("mox_ed", cfg.c_str(), 1), 0);
  EXPECT_EQ(read(log), "old\n");
  write_config("mox_ed ed_tc error " + log + "\n");
  // No path is passed here: the configuration was rewritten under the same name, and the reinit
  // picks up the new text. Without the FALSE line the log is emptied.
  ASSERT_EQ(EdDiag_reinit(1), 0);
  EXPECT_EQ(read(log), "");
}

TEST_F(Diag, LongFormatIsCutSafely) {
  std::string log = dir_ + "/long.log";
  std::string cfg = write_config("mox_ed ed_tc error " + log + "\n");
  ASSERT_EQ(EdDiag_init("mox_ed", cfg.c_str(), 1), 0);
  std::string fmt(2000, 'x');
  fmt += "%s";
  EdDiag_msg(1, "ed_tc", "", "f.cc", 1, fmt.c_str(), "tail");
  std::string text = read(log);
  // The %s stands at offset 2000 of the format, beyond the cut, so "tail" never appears. The
  // newline must still end the line.
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(HexDump, ThreeBytes) {
  char* d = hexDump_str("ab\n", 3, 20);
  std::string expect = "Dumping [3] bytes.\n      ";
  for (int i = 1; i <= 20; ++i) {
    char b[8];
    snprintf(b, sizeof b, "%02d ", i);
    expect += b;
  }
  // Three of the twenty columns are used, so 17 blanks of three characters follow. Byte 0x0A
  // prints as " a", padded with a space, and as a dot in the text part.
  expect += "\n00000 61 62  a " + std::string(17 * 3, ' ') + " | ab.\n";
  EXPECT_EQ(std::string(d), expect);
  free(d);
  EXPECT_STREQ(EdDiag_isolate_base_name("/a/b/c.cc"), "c.cc");
  EXPECT_STREQ(EdDiag_isolate_base_name("c.cc"), "c.cc");
}

}  // namespace
