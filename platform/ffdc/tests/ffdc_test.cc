/*
 * Checks the composed texts against a small template table, then the logging path through a hook
 * that records system-log calls. The composing tests need no log, while the logging tests work
 * under a temporary root and read the error log back from it. The last test leaves the hook empty
 * so that the real syslog branch runs.
 */
#include "platform/ffdc/ffdc.h"

#include <stdlib.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cu/cu_error.h"
#include "testing/test_env.h"

namespace {

const fc_err_detail_t kJoin[] = {{4, 2, 18, "Node number = ", FC_DETAIL_DECIMAL}};
// Two 4-byte fields are read one after the other, so the data must be 8 bytes long for both to
// appear. The second label starts with ";" and still gets a separating blank, hence "1 ; Master"
// in the expected text.
const fc_err_detail_t kMaster[] = {{4, 2, 37, "My node number = ", FC_DETAIL_DECIMAL},
                                   {4, 2, 38, "; Master node number = ", FC_DETAIL_DECIMAL}};
// The field is 80 bytes wide but the test passes fewer, which exercises the rule for short text
// details.
const fc_err_detail_t kExit[] = {{80, 2, 83, "Exit reason: AVN higher than IVN.", FC_DETAIL_TEXT}};
const fc_err_detail_t kHex[] = {{3, 2, 1, "Bytes ", FC_DETAIL_HEX}};
const fc_err_tbl_t kTable[] = {
    {0, "T_INFO_0_ST", 2, 1, "Daemon has started. ", 0, nullptr},
    {0, "T_INFO_3_ST", 2, 14, "A new member has joined.", 1, kJoin},
    {0, "T_INFO_7_ST", 2, 33, "This node has joined the group.", 2, kMaster},
    {0, "T_2621_410_ER", 2, 80, "Daemon is exiting. ", 1, kExit},
    {0, "T_HEX", 2, 90, "Raw.", 1, kHex},
};
constexpr int kRows = 5;
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);

// Returns the text up to its NUL, so a missing terminator would show up as a wrong result. The out
// parameter sets the buffer size for the truncation case.
std::string compose(int idx, const void* detail, int length, nl_catd catd = kNoCatalog, size_t out = 946) {
  std::vector<char> buffer(out);
  EXPECT_EQ(fc_mk_syslog_msg_1(kTable, kRows, idx, detail, length, catd, buffer.data(), buffer.size()),
            FC_SUCCESS);
  return buffer.data();
}

TEST(SyslogMessage, DescriptionAndDetailsFromTemplate) {
  int32_t three = 3;
  int32_t nodes[2] = {1, 2};
  const char reason[] = "IVN (2.2.0.1), AVN (3.0.0.0)";
  unsigned char raw[3] = {0x0a, 0xff, 0x01};
  // The reason is passed with its NUL, 29 bytes in all, and the value ends before that NUL. In the
  // short cases, 2 bytes cannot fill a 4-byte number, and 4 of 8 bytes give just the first node. A
  // buffer of 10 leaves 9 characters and the NUL: "A new mem".
  struct Case { std::string got, want; } cases[] = {
      {compose(0, nullptr, 0), "Daemon has started. "},
      {compose(1, &three, 4), "A new member has joined. Node number = 3"},
      {compose(2, nodes, 8), "This node has joined the group. My node number = 1 ; Master node number = 2"},
      {compose(3, reason, sizeof reason), "Daemon is exiting. Exit reason: AVN higher than IVN.IVN (2.2.0.1), AVN (3.0.0.0)"},
      {compose(4, raw, 3), "Raw. Bytes 0x0AFF01"},
      // Detail data too short for a number: the detail is left out, nothing is read past it.
      {compose(1, &three, 2), "A new member has joined."},
      {compose(2, nodes, 4), "This node has joined the group. My node number = 1"},
      {compose(1, &three, 4, kNoCatalog, 10), "A new mem"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  char out[16];
  // kRows is the first index past the table, so this pins the upper bound as exclusive.
  EXPECT_EQ(fc_mk_syslog_msg_1(kTable, kRows, kRows, nullptr, 0, kNoCatalog, out, sizeof out), FC_BAD_ARGUMENT);
  EXPECT_EQ(fc_mk_syslog_msg_1(kTable, kRows, -1, nullptr, 0, kNoCatalog, out, sizeof out), FC_BAD_ARGUMENT);
  EXPECT_EQ(fc_mk_syslog_msg_1(kTable, kRows, 0, nullptr, 0, kNoCatalog, nullptr, 4), FC_BAD_ARGUMENT);
}

TEST(SyslogMessage, CatalogTextsReplaceDefaults) {
  zq::testing::TempRoot root;
  nl_catd catd;
  {
    zq::testing::ScopedBuildCatalogs catalogs;
    // The catalog is opened while the scoped lookup is in force, and the descriptor is then used
    // after that scope has ended.
    catd = cu_catopen_1("zq_ffdc_test.cat");
  }
  ASSERT_NE(catd, kNoCatalog);
  int32_t five = 5;
  EXPECT_EQ(compose(1, &five, 4, catd), "Catalog: a member joined. Catalog node = 5");
  // Messages the catalog lacks keep their defaults.
  EXPECT_EQ(compose(0, nullptr, 0, catd), "Daemon has started. ");
  catclose(catd);
}

// Holds copies of the strings, because the pointers handed to the hook are valid only during the
// call.
struct SyslogCall {
  int priority;
  std::string ident, text;
};

class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    fc_set_syslog_hook_for_test([this](int p, const char* ident, const char* text) {
      calls_.push_back({p, ident, text});
    });
  }
  // The hook captures this, so it has to be removed before the fixture is destroyed; otherwise a
  // later log call would write into a dead object.
  void TearDown() override { fc_set_syslog_hook_for_test(nullptr); }
  zq::testing::TempRoot root_;
  std::vector<SyslogCall> calls_;
};

TEST_F(ErrorLog, EntryGoesToErrorLogAndSystemLog) {
  int first = fc_init_1(nullptr);
  // The initialized flag belongs to the process and outlives a test, so the first call may find it
  // already set. The second call has just one right answer.
  EXPECT_TRUE(first == FC_SUCCESS || first == FC_ALREADY_INITIALIZED);
  EXPECT_EQ(fc_init_1(nullptr), FC_ALREADY_INITIALIZED);
  char id[FC_ID_LEN] = {};
  const char name[] = "app1";
  // sizeof name counts the NUL, so the 5 bytes 61 70 70 31 00 appear as detail=6170703100. The
  // text carries a line end to show that it cannot start a second entry.
  ASSERT_EQ(fc_log_error_1(id, 0, "Sontor", "QOPL", "cmd.cc", "2.1.0", 77, 0, 1, 0, name, sizeof name,
                           nullptr, "NRV.Application start/stop command timed out.\nforged line"),
            FC_SUCCESS);
  EXPECT_EQ(std::string(id).rfind("zq-", 0), 0u);
  std::string log = root_.read("/var/zq/log/error_log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one entry, one line: " << log;
  for (const char* part : {"Sontor QOPL", "event=1", "line=77", "file=cmd.cc", "version=2.1.0",
                           "detail=6170703100", "text=NRV.Application start/stop command timed out. forged line"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << " in " << log;
  }
  EXPECT_NE(log.find(id), std::string::npos);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].priority, LOG_ERR);
  EXPECT_EQ(calls_[0].ident, "Sontor");
  EXPECT_EQ(calls_[0].text, "NRV.Application start/stop command timed out. forged line");

  // A format-like text is data; an empty text makes no system-log entry.
  ASSERT_EQ(fc_log_error_1(nullptr, 0, "Tavelun", "QOPL", "f", "1", 1, 0, 2, 7, nullptr, 0, "/tmp/d", "%s%n%x"),
            FC_SUCCESS);
  // Event 4 with an empty text is still written to the error log, but the count of hook calls
  // stays at two.
  ASSERT_EQ(fc_log_error_1(nullptr, 0, "Tavelun", "QOPL", "f", "1", 1, 0, 4, 0, nullptr, 0, nullptr, ""),
            FC_SUCCESS);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].text, "%s%n%x");
  EXPECT_EQ(calls_[1].priority, LOG_INFO);
  EXPECT_NE(root_.read("/var/zq/log/error_log").find("detail_file=/tmp/d"), std::string::npos);
}

TEST_F(ErrorLog, UnwritableLogIsReportedAndSystemLogStillWritten) {
  // A plain file at /var/zq makes creating the log folder beneath it fail. It has to be in place
  // before the first call that opens the log under this root.
  root_.write("/var/zq", "a file where the folder should be");
  EXPECT_EQ(fc_init_1(nullptr), FC_NOT_AVAILABLE);
  EXPECT_EQ(fc_log_error_1(nullptr, 0, "Tavelun", "QOPL", "f", "1", 1, 0, 1, 0, nullptr, 0, nullptr, "x"),
            FC_NOT_AVAILABLE);
  EXPECT_EQ(calls_.size(), 1u);
}

TEST(ErrorLogReal, WritesThroughSyslogWithoutHook) {
  zq::testing::TempRoot root;
  // syslog reports no result, so the return code covers the error log alone.
  EXPECT_EQ(fc_log_error_1(nullptr, 0, "Fennix", "QOPL", "f", "1", 1, 0, 1, 0, nullptr, 0, nullptr,
                           "test entry of the first-failure tests"),
            FC_SUCCESS);
}

}  // namespace
