/*
 * Converts texts between Latin-1 and UTF-8 and reads process tables, checking results, error codes
 * and what the output parameters hold after a failure. Conversions go through converter handles,
 * which are opened for one direction and can be used repeatedly until closed. Process tests first
 * parse single stat lines, then point the process root at a small written tree, and at last read
 * the system's own table. That root is global state, so the old value is kept and set again before
 * the real table is read.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/cu/cu_iconv.h"
#include "platform/cu/cu_procs.h"
#include "testing/test_env.h"

namespace {

std::string convert(cu_iconv_t h, const std::string& in, int* rc = nullptr) {
  size_t inLength = in.size();
  size_t outLength = 0;
  char* out = nullptr;
  int r = cu_iconv_str_1(h, 0, in.data(), &inLength, &out, &outLength);
  if (rc) *rc = r;
  std::string s = out ? std::string(out, outLength) : "<none>";
  if (out) {
    // The terminating NUL lies just past the reported length and is not counted in it.
    EXPECT_EQ(out[outLength], '\0');
  }
  std::free(out);
  return s;
}

TEST(Iconv, RoundTripThroughUtf8) {
  cu_iconv_t toUtf8 = nullptr, fromUtf8 = nullptr;
  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_SYS_TO_UTF8, &toUtf8), 0);
  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_UTF8_TO_SYS, &fromUtf8), 0);
  // The literal is split after \xDF because a hex escape takes every hex digit that follows, and
  // the "e" would become part of it.
  std::string latin = "Gr\xFC\xDF" "e caf\xE9";
  std::string utf8 = convert(toUtf8, latin);
  // Each Latin-1 byte from 0x80 up takes two bytes in UTF-8, such as FC turning into C3 BC.
  EXPECT_EQ(utf8, "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9");
  EXPECT_EQ(convert(fromUtf8, utf8), latin);
  // Long texts grow the output buffer.
  std::string big(10000, '\xE9');
  // The 10000 bytes become 20000 in UTF-8 and shrink to 10000 again on the way back.
  EXPECT_EQ(convert(fromUtf8, convert(toUtf8, big)), big);

  // Length 0 means the whole NUL-terminated text; the lengths come back.
  size_t inLength = 0, outLength = 0;
  char* out = nullptr;
  ASSERT_EQ(cu_iconv_str_1(toUtf8, 0, "\xE9t\xE9", &inLength, &out, &outLength), 0);
  // Three characters go in, and as two of them double in size, five bytes come out.
  EXPECT_EQ(inLength, 3u);
  EXPECT_EQ(outLength, 5u);
  EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
  std::free(out);
  EXPECT_EQ(cu_iconv_close_1(toUtf8), 0);
  EXPECT_EQ(cu_iconv_close_1(fromUtf8), 0);
}

TEST(Iconv, ErrorCodes) {
  // A non-null start value makes the check below meaningful: a failed open has to reset the handle
  // to null.
  cu_iconv_t h = reinterpret_cast<cu_iconv_t>(1);
  EXPECT_EQ(cu_iconv_open_1("NO-SUCH-CODESET-X", CU_ICONV_SYS_TO_UTF8, &h), CU_ICONV_NOT_SUPPORTED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(cu_iconv_open_1("UTF-8", 6, &h), CU_ICONV_BAD_ARGUMENT);
  EXPECT_EQ(cu_iconv_open_1("UTF-8", CU_ICONV_SYS_TO_UTF8, nullptr), CU_ICONV_BAD_ARGUMENT);

  size_t inLength = 0, outLength = 0;
  // Here too the pointer starts out non-null, to show that a refused call clears it and leaves
  // nothing to free.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(cu_iconv_str_1(nullptr, 0, "x", &inLength, &out, &outLength), CU_ICONV_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);

  cu_iconv_t toLatin = nullptr;
  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_UTF8_TO_SYS, &toLatin), 0);
  int rc = 0;
  EXPECT_EQ(convert(toLatin, "\xE2\x82\xAC", &rc), "<none>");  // the euro sign has no Latin-1 form
  EXPECT_EQ(rc, CU_ICONV_BAD_INPUT);
  convert(toLatin, "ab\xC3", &rc);  // cut in the middle of a character
  EXPECT_EQ(rc, CU_ICONV_BAD_INPUT);
  EXPECT_EQ(convert(toLatin, "ok"), "ok");  // a failure leaves the converter usable
  EXPECT_EQ(cu_iconv_str_1(toLatin, 1, "x", &inLength, &out, &outLength), CU_ICONV_BAD_ARGUMENT);
  cu_iconv_close_1(toLatin);
  EXPECT_EQ(cu_iconv_close_1(nullptr), CU_ICONV_BAD_ARGUMENT);
}

// A command name may itself contain spaces and parentheses, so it ends at the last closing one. In
// the second line the name is "a) b) (c", the state is R and the parent 345. A missing
// parenthesis, a missing parent or a number too large for an int gives no result.
TEST(Procs, ParsesStatWithAwkwardNames) {
  EXPECT_EQ(cu_parse_proc_stat("12 (bash) S 1 12 12 0").value_or(-9), 1);
  EXPECT_EQ(cu_parse_proc_stat("12 (a) b) (c) R 345 1").value_or(-9), 345);
  EXPECT_FALSE(cu_parse_proc_stat("12 (x"));
  EXPECT_FALSE(cu_parse_proc_stat("12 (x) S"));
  EXPECT_FALSE(cu_parse_proc_stat("12 (x) S 99999999999"));

  // After the name come state, parent, group and session in this order. A negative group is taken
  // as it is, and further fields are ignored.
  auto full = cu_parse_proc_stat_fields("12 (a) b) (c) Z 345 -1 77 0 0");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->state, 'Z');
  EXPECT_EQ(full->ppid, 345);
  EXPECT_EQ(full->pgrp, -1);
  EXPECT_EQ(full->session, 77);
  EXPECT_FALSE(cu_parse_proc_stat_fields("12 (x) S 1 12"));  // no session
  EXPECT_FALSE(cu_parse_proc_stat_fields("12 (x) S 1 x 12"));
}

// Only processes 10 and 11 may appear: the stat of 12 cannot be parsed, and "self" is no process
// number.
TEST(Procs, ReadsAnInjectedTableAndTheRealOne) {
  zq::testing::TempRoot root;
  root.write("/proc/10/stat", "10 (eventpubd) S 1 10 10");
  // Arguments are separated by NULs, so the length is given explicitly. The 16 bytes include the
  // literal's own terminator, and the NULs at the end must not turn into trailing spaces.
  root.write("/proc/10/cmdline", std::string("eventpubd\0-p\0x\0", 16));
  root.write("/proc/11/stat", "11 (kworker/0) S 2 0 0");
  // With an empty command line the name from stat is shown in brackets instead.
  root.write("/proc/11/cmdline", "");
  root.write("/proc/12/stat", "garbage");
  root.write("/proc/self/stat", "1 (x) S 0");
  std::string old = cu_set_proc_root_for_test(root.file("/proc"));
  cu_proc_t* procs = nullptr;
  unsigned count = 0;
  ASSERT_EQ(cu_get_procs_1(&procs, &count), 0);
  // Directory order is not defined, so the entries are sorted by pid before they are checked by
  // index.
  std::sort(procs, procs + count, [](const cu_proc_t& a, const cu_proc_t& b) { return a.pid < b.pid; });
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(procs[0].pid, 10);
  EXPECT_EQ(procs[0].ppid, 1);
  EXPECT_STREQ(procs[0].command, "eventpubd -p x");
  EXPECT_STREQ(procs[1].command, "[kworker/0]");
  cu_free_procs_1(procs, count);
  std::vector<cu_proc_stat> stats = cu_read_proc_stats();
  std::sort(stats.begin(), stats.end(), [](const cu_proc_stat& a, const cu_proc_stat& b) { return a.pid < b.pid; });
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].pid, 10);
  EXPECT_EQ(stats[0].session, 10);
  EXPECT_EQ(stats[1].pid, 11);
  EXPECT_EQ(stats[1].ppid, 2);

  // With no table to read, one function returns an empty vector, the other a nonzero code with
  // pointer and count reset.
  cu_set_proc_root_for_test(root.file("/missing"));
  EXPECT_TRUE(cu_read_proc_stats().empty());
  EXPECT_NE(cu_get_procs_1(&procs, &count), 0);
  EXPECT_EQ(procs, nullptr);
  EXPECT_EQ(count, 0u);

  cu_set_proc_root_for_test(old);
  ASSERT_EQ(cu_get_procs_1(&procs, &count), 0);
  bool self = false;
  // The test's own process has to be in the real table, with the right parent and its program name
  // in the command.
  for (unsigned k = 0; k < count; ++k) {
    if (procs[k].pid == getpid()) self = procs[k].ppid == getppid() && std::strstr(procs[k].command, "zq_platform_cu_test");
  }
  EXPECT_TRUE(self);
  cu_free_procs_1(procs, count);
}

}  // namespace
