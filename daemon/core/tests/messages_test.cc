/*
 * Checks how message ids and arguments become text: the static table, error objects, the catalog,
 * exceptions, log entries and memory dumps, and what the daemon does on its way out when it dies.
 * Expected texts are spelled out here, so rewording one of these messages means changing both
 * places. The error-log and exit tests touch process-wide state, which they reset by hand or leave
 * to scoped objects.
 */
#include "daemon/core/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "platform/cu/cu_error.h"
#include "testing/test_env.h"

namespace {

// Consumes the error: the text is copied out before the release, so e must not be used afterwards.
// A null error gives an empty string.
std::string messageOf(cu_error_t* e) {
  std::string text = e ? e->message : "";
  cu_rel_error_1(e);
  return text;
}

TEST(Messages, TableRowsCarryTheirVisibleNumbers) {
  struct Row {
    int id;
    const char* prefix;
  } rows[] = {{1, "2621-001 "}, {31, "2621-031 "}, {32, "2621-050 "}, {52, "2621-101 "},
              {75, "2621-150 "}, {87, "2621-200 "}, {107, "2621-300 "}, {112, "2621-304 "},
              {118, "2621-310 "}, {121, "2621-313 "}, {133, "2621-325 "}, {134, "2621-750 "},
              {159, "2621-794 "}};
  for (const Row& r : rows) {
    // Nine characters take in the space after the number. The numbers have gaps (id 31 shows 031,
    // id 32 shows 050), so they can't be computed from the id.
    EXPECT_EQ(std::strncmp(cu_mesgtbl_Tavelun_set[r.id], r.prefix, 9), 0) << r.id;
  }
  EXPECT_STREQ(cu_mesgtbl_Tavelun_set[0], "Reserved: DO NOT USE!");
  EXPECT_STREQ(cu_mesgtbl_Tavelun_set[117], "");
  EXPECT_STREQ(cu_mesgtbl_Tavelun_set[171], " Allowed node list is empty.");
}

TEST(Messages, PackagesPositionalArgumentsAndBadIds) {
  EXPECT_EQ(messageOf(pkgError(0x10007, 3, "f", 1, "x.cc", nullptr, "NRV.Foo")),
            "2621-003 Class name \"NRV.Foo\" is not recognized by this resource manager.\n");
  EXPECT_EQ(messageOf(pkgError(0x10007, 37, "f", 1, "x.cc", nullptr, 250)),
            "2621-055 Resource group priority 250 exceeds the priorities of outer resource groups.\n");
  for (int id : {0, 177, -4}) {
    cu_error_t* e = pkgError(7, id, "f", 1, "x.cc", nullptr);
    ASSERT_NE(e, nullptr);
    // Read before messageOf, which releases e. The bad id is kept in the error although the text
    // is replaced.
    EXPECT_EQ(e->msg_num, id);
    EXPECT_EQ(messageOf(e), "Bad message id for message set Tavelun_set");
  }
}

TEST(Messages, TheBuiltCatalogHoldsTheSameTexts) {
  zq::testing::ScopedBuildCatalogs catalogs;
  auto text = cu_catalog_text_1("NRV.Tavelun.cat", 1, 4);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, cu_mesgtbl_Tavelun_set[4]);
  auto label = cu_catalog_text_1("NRV.Tavelun.cat", 2, 55);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, "Error id ");
  EXPECT_EQ(messageOf(pkgError(0x18001, 4, "f", 1, "x.cc", nullptr, "NRV.Equivalency")),
            "2621-004 Could not initialize control point for class \"NRV.Equivalency\".\n");
}

TEST(Messages, ThrowErrorCarriesTheMessage) {
  try {
    throwError(0x10007, 13, "f", 1, "x.cc", nullptr);
    FAIL();
  } catch (const DROMAError& e) {
    EXPECT_EQ(e.getErrorCode(), 0x10007);
    EXPECT_STREQ(e.what(), "2621-013 Command not allowed - replication can not be started.\n");
  }
}

// The result goes through a pointer because va_start needs a last named parameter that is not a
// reference.
void detail(char (&area)[LOG_DETAIL_LEN], bool* ok, ...) {
  va_list ap;
  va_start(ap, ok);
  *ok = build_log_detail(area, ap);
  va_end(ap);
}

TEST(Messages, DetailDataFromTypedPairs) {
  char area[LOG_DETAIL_LEN];
  bool ok = false;
  // Kind and value alternate until -1: kind 0 adds the int's four bytes, kind 3 the string with
  // its zero. That fills seven bytes; area starts uninitialised, so the eighth zero must be
  // written by build_log_detail too.
  detail(area, &ok, 0, 7, 3, "ab", -1);
  ASSERT_TRUE(ok);
  const unsigned char want[] = {0x07, 0, 0, 0, 'a', 'b', 0, 0};
  EXPECT_EQ(std::memcmp(area, want, sizeof(want)), 0);
  detail(area, &ok, 2, 1.5, -1);
  EXPECT_STREQ(area, "1.500000");
  detail(area, &ok, 0, 1, 4, 2, -1);
  EXPECT_FALSE(ok);
}

TEST(Messages, ErrorLogEntriesOnlyWhenLoggingIsOn) {
  zq::testing::TempRoot root;
  int rc = fc_init_1(nullptr);
  ASSERT_TRUE(rc == 0 || rc == 42);
  std::string syslogText;
  // The hook holds a reference to the local syslogText, so it has to be cleared before this test
  // returns.
  fc_set_syslog_hook_for_test([&](int, const char*, const char* text) { syslogText = text; });
  daemonContext().doSysMsgLogging = false;
  log_sysmsg(0, "f.cc", 1, "1", 2, nullptr, 0, nullptr);
  EXPECT_EQ(root.read("/var/zq/log/error_log"), "");
  daemonContext().doSysMsgLogging = true;
  log_sysmsg2(11, "f.cc", 2, "1", 1, 4, 5, -1);  // unknown kind: nothing
  EXPECT_EQ(root.read("/var/zq/log/error_log"), "");
  int code = 255;
  log_sysmsg(11, "f.cc", 3, "1", 1, &code, 4, nullptr);
  std::string log = root.read("/var/zq/log/error_log");
  daemonContext().doSysMsgLogging = false;
  fc_set_syslog_hook_for_test(nullptr);
  EXPECT_NE(syslogText.find("Error id 255"), std::string::npos) << syslogText;
  EXPECT_NE(log.find("NRV.Tavelun daemon stopped by SRC command"), std::string::npos) << log;
  EXPECT_NE(log.find("Error id 255"), std::string::npos) << log;
}

TEST(Messages, DumpMemLinesShowHexAndText) {
  char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<char>('A' + i);
  bytes[19] = '\n';
  std::string text = dump_mem_text(bytes, 20);
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string second = text.substr(nl + 1);
  // The last four bytes are Q, R, S and a newline, 51 52 53 0A. Three absent words of nine columns
  // are padded so the text column lines up, and the newline prints as a dot. The first nine
  // columns are skipped.
  EXPECT_EQ(second.substr(9), " 5152530A" + std::string(3 * 9, ' ') + " |QRS.|\n");
  EXPECT_EQ(text.substr(9, nl - 9), " 41424344 45464748 494A4B4C 4D4E4F50 |ABCDEFGHIJKLMNOP|");
}

TEST(Messages, PrintBoolean) {
  EXPECT_STREQ(printBoolean(1), "TRUE");
  EXPECT_STREQ(printBoolean(0), "FALSE");
  // Tests for 1, not for non-zero.
  EXPECT_STREQ(printBoolean(2), "FALSE");
}

TEST(Messages, DieLeavesTheGroupWhenJoinedAndStopsInEveryBuild) {
  zq::testing::ExitTrap trap;
  DROMA droma{DROMA::NoServicesForTest{}};
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider(&droma, &attr);
  droma.setProviderForTest(&provider);
  zq::testing::ScopedGlobal<DROMA*> dromaSet(daemonContext().gpDROMA, &droma);
  EXPECT_THROW(die(3, 10, "x.cc"), zq::testing::ExitTrapped);
  EXPECT_EQ(provider.count("goodbye"), 0);
  droma.setGroupStateForTest(true, false, 0);
  EXPECT_THROW(die(0, 11, "x.cc"), zq::testing::ExitTrapped);
  // The count adds up over both calls, so the one goodbye belongs to the second, made after
  // joining.
  EXPECT_EQ(provider.count("goodbye"), 1);
  ASSERT_EQ(trap.calls().size(), 2u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
}

}  // namespace
