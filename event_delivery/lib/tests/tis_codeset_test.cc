/*
 * Tests conversion between code sets and UTF-8 with tables built on the spot. Each test writes
 * table, alias or pointer files into a private directory, opens a code set by name, converts in
 * both directions, and compares with iconv or with bytes worked out by hand. The table layouts
 * differ by type, so the double-byte, GB18030 and multi-byte tests each assemble their own. The
 * default code set belongs to the process, so the last tests reset it before tis_init picks a new
 * one and again when they end.
 */
#include "event_delivery/lib/tis_codeset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "event_delivery/lib/tests/tis_table_maker.h"
#include "testing/test_env.h"

namespace {

using tis_test::Mapping;
using tis_test::TableMaker;

std::string to_utf8(tis_cs* cs, const std::string& in) {
  // Four output bytes for each input byte plus eight spare keep the output limit out of play. The
  // call returns the number of bytes written, which sets the length of the result.
  std::vector<char> out(in.size() * 4 + 8);
  int n = tis_to_utf8(cs, in.data(), static_cast<long>(in.size()), out.data(), static_cast<long>(out.size()));
  return std::string(out.data(), n);
}

std::string from_utf8(tis_cs* cs, const std::string& in) {
  std::vector<char> out(in.size() * 4 + 8);
  int n = tis_from_utf8(cs, in.data(), static_cast<long>(in.size()), out.data(), static_cast<long>(out.size()));
  return std::string(out.data(), n);
}

// Gives the reference answer from iconv. Its return value is not looked at: input that cannot be
// converted simply leaves the result short or empty, and callers test for that.
std::string iconv_text(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::vector<char> out(in.size() * 4 + 8);
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return std::string(out.data(), out.size() - ol);
}

// Directs the table search to a private tree. BINDIR is cleared as well, because it is a second
// place from which tables can be found.
class CodeSet : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TISDIR", "/usr/share/tis", 1);
    unsetenv("BINDIR");
    dir_ = root_.file("/usr/share/tis/codeset");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { unsetenv("TISDIR"); }
  void table(const std::string& name, const std::vector<uint8_t>& bytes) { tis_test::write_file(dir_ + "/" + name, bytes); }
  void text(const std::string& name, const std::string& content) { root_.write("/usr/share/tis/codeset/" + name, content); }

  zq::testing::TempRoot root_;
  std::string dir_;
};

TEST_F(CodeSet, Latin1RoundTrip) {
  table("ISO88591", tis_test::iconv_sbcs("ISO-8859-1", "ISO88591"));
  // The name is brought to capitals without dashes before the search, so it finds the file
  // ISO88591.
  tis_cs* cs = tis_cs_new("iso-8859-1");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, TIS_ASCII_SBCS);
  EXPECT_EQ(to_utf8(cs, "\xE9"), "\xC3\xA9");
  std::string all;
  // Zero is left out, and all other byte values must survive the way to UTF-8 and back. The 127
  // ASCII bytes stay single and the 128 high ones become two bytes each.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = to_utf8(cs, all);
  EXPECT_EQ(utf8, iconv_text("UTF-8", "ISO-8859-1", all));
  EXPECT_EQ(from_utf8(cs, utf8), all);
  // The three bytes of one character become one question mark, not three.
  EXPECT_EQ(from_utf8(cs, "a\xE2\x82\xAC" "b"), "a?b");  // the euro sign has no Latin-1 byte
  tis_cs_free(cs);
}

TEST_F(CodeSet, SingleByteTableWithGapsMatchesIconv) {
  table("CP1252", tis_test::iconv_sbcs("CP1252", "CP1252"));
  tis_cs* cs = tis_cs_new("CP1252");
  ASSERT_NE(cs, nullptr);
  for (int b = 0x80; b < 256; ++b) {
    std::string in(1, static_cast<char>(b));
    std::string expect = iconv_text("UTF-8", "CP1252", in);
    // CP1252 leaves a few bytes undefined. There iconv yields nothing, while the library writes a
    // question mark.
    EXPECT_EQ(to_utf8(cs, in), expect.empty() ? "?" : expect) << b;
  }
  EXPECT_EQ(from_utf8(cs, "\xE2\x82\xAC"), "\x80");
  tis_cs_free(cs);
}

TEST_F(CodeSet, DoubleByteRoundTripMatchesIconv) {
  TableMaker t(TIS_ASCII_DBCS, "SJIS");
  for (int b = 0x20; b < 0x7F; ++b) t.add({{static_cast<uint8_t>(b)}, static_cast<uint32_t>(b)});
  // Only four lead bytes are filled, which keeps the table small. The two kanji of the sample lie
  // in rows 0x93 and 0x96.
  for (int lead : {0x82, 0x88, 0x93, 0x96}) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::vector<uint8_t> bytes = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      uint32_t u = tis_test::iconv_ucs("SHIFT_JIS", bytes);
      // 0xFFFF means that iconv knows no character for this pair, so the table gets no entry.
      if (u != 0xFFFF) t.add({bytes, u});
    }
  }
  table("SJIS", t.build());
  tis_cs* cs = tis_cs_new("SJIS");
  ASSERT_NE(cs, nullptr);
  std::string utf8 = "ab \xE6\x97\xA5\xE6\x9C\xAC x";  // "ab 日本 x"
  std::string sjis = iconv_text("SHIFT_JIS", "UTF-8", utf8);
  EXPECT_EQ(from_utf8(cs, utf8), sjis);
  EXPECT_EQ(to_utf8(cs, sjis), utf8);
  EXPECT_EQ(from_utf8(cs, "\xE9\xBE\x8D"), "?");  // not in the sample rows
  EXPECT_EQ(to_utf8(cs, "\xA0"), "?");            // a byte that starts no character
  // A lead byte at the end of the input is a cut character.
  const char* in = "\x88";
  size_t il = 1, ol = 8;
  char buf[8];
  char* out = buf;
  // The cut is reported and nothing is written, so a caller can come back with the missing byte
  // added.
  EXPECT_EQ(tis_to_utf8_r(cs, &in, &il, &out, &ol), TIS_INPUT_CUT);
  EXPECT_EQ(out, buf);
  tis_cs_free(cs);
}

TEST_F(CodeSet, EbcdicDoubleByteShifts) {
  TableMaker t(TIS_EBCDIC_DBCS, "EBDBCS");
  // The table holds one double-byte and one single-byte character. The letter A at 0xC1 is not
  // added, so it has to come from the built-in EBCDIC table.
  t.add({{0x45, 0x41}, 0x4E00});
  t.add({{0x4A}, 0x00A2});
  table("EBDBCS", t.build());
  tis_cs* cs = tis_cs_new("EBDBCS");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, TIS_EBCDIC_DBCS);
  // 0x0E switches to double bytes and 0x0F switches back, so 0x45 0x41 is one character and 0xC1
  // is read as a single byte again.
  std::string eb = "\x0E\x45\x41\x0F\xC1";
  EXPECT_EQ(to_utf8(cs, eb), "\xE4\xB8\x80" "A");
  EXPECT_EQ(from_utf8(cs, "\xE4\xB8\x80" "A"), eb);
  EXPECT_EQ(from_utf8(cs, "\xE4\xB8\x80"), "\x0E\x45\x41\x0F");  // an open run is closed at the end
  // Both 0x25 and 0x15 are read as newline, but only 0x15 is written on the way back, so this
  // direction loses the difference. A character without an entry becomes 0x6F, the EBCDIC question
  // mark.
  EXPECT_EQ(to_utf8(cs, "\x4A\x25\x15"), "\xC2\xA2\n\n");
  EXPECT_EQ(from_utf8(cs, "\n\xE2\x82\xAC"), "\x15\x6F");
  tis_cs_free(cs);
}

TEST_F(CodeSet, EbcdicSingleByte) {
  TableMaker t(TIS_EBCDIC_SBCS, "CP037");
  for (int b = 0x40; b < 256; ++b) {
    uint32_t u = tis_test::iconv_ucs("CP037", {static_cast<uint8_t>(b)});
    // Bytes marked invariant are left out of the file on purpose: the letters then convert only if
    // the built-in table fills the gaps.
    if (u != 0xFFFF && !invar_eb_to_ucs[b]) t.add({{static_cast<uint8_t>(b)}, u});
  }
  table("CP037", t.build());
  tis_cs* cs = tis_cs_new("cp-037");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, TIS_EBCDIC_SBCS);
  std::string text = "Hello, World! [1]";
  std::string eb = iconv_text("CP037", "UTF-8", text);
  EXPECT_EQ(to_utf8(cs, eb), text);
  EXPECT_EQ(from_utf8(cs, text), eb);
  EXPECT_EQ(from_utf8(cs, "\xE4\xB8\x80"), "\x6F");
  tis_cs_free(cs);
}

TEST_F(CodeSet, BuiltInEbcdicTables) {
  int eb = 0, ucs = 0;
  // The flags are added up, which counts the entries as long as each flag is 0 or 1. The byte side
  // has one more, which fits 0x15 and 0x25 both standing for newline.
  for (int i = 0; i < 256; ++i) eb += invar_eb_to_ucs[i], ucs += invar_ucs_to_eb[i];
  EXPECT_EQ(eb, 115);
  EXPECT_EQ(ucs, 114);
  EXPECT_EQ(def_eb_to_ucs[0xC1], 'A');
  EXPECT_EQ(def_eb_to_ucs[0x15], '\n');
  EXPECT_EQ(def_eb_to_ucs[0x25], '\n');
  EXPECT_EQ(def_ucs_to_eb['\n'], 0x15);
}

TEST_F(CodeSet, Gb18030) {
  TableMaker t(TIS_GB18030, "GB18030");
  std::vector<uint8_t> build = t.build();
  // Range section: head of eight bases, then from-Unicode segments, start index, to-Unicode ones.
  std::vector<uint16_t> words;
  // A segment is four 16-bit words. One that starts at 0xFFFF ends each list.
  auto segment = [&](uint16_t first, uint16_t last, uint16_t kind, uint16_t base) {
    words.insert(words.end(), {first, last, kind, base});
  };
  uint32_t fu_seg = 0;
  // The index 7552 ties the two directions together: here 0xE9 leads to it, and the segment
  // further down leads from it back to 0xE9. Both have to use the same number.
  segment(0xE9, 0xE9, 2, 7552);
  segment(0xFFFF, 0xFFFF, 0, 0);
  uint32_t fu_start = static_cast<uint32_t>(words.size());
  words.insert(words.end(), 128, 0);
  uint32_t tu_seg = static_cast<uint32_t>(words.size());
  segment(7552, 7552, 2, 0xE9);
  segment(0xFFFF, 0xFFFF, 0, 0);
  uint32_t tu_start = static_cast<uint32_t>(words.size());
  words.insert(words.end(), 128, 0);
  // Positions count 16-bit words after the 32-byte head. Two segments take 8 words, so the values
  // are 0 and 8 for the first pair, then 136 and 144 after the 128 index words.
  uint32_t head[8] = {fu_seg, fu_start, 0, 0, tu_seg, tu_start, 0, 0};
  size_t at = build.size();
  build.resize(at + 32 + 2 * words.size());
  memcpy(&build[at], head, 32);
  memcpy(&build[at + 32], words.data(), 2 * words.size());
  // The header has only 16 bits for the position of this section, so it must start below 65536.
  uint16_t at16 = static_cast<uint16_t>(at);
  memcpy(&build[TIS_HDR_GB_RANGES], &at16, 2);
  table("GB18030", build);
  tis_cs* cs = tis_cs_new("GB18030");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, TIS_GB18030);
  // U+10000 has no entry in this table. GB18030 maps the characters beyond the basic plane by
  // arithmetic, so the conversion works without one.
  EXPECT_EQ(to_utf8(cs, "\x90\x30\x81\x30"), "\xF0\x90\x80\x80");
  EXPECT_EQ(from_utf8(cs, "\xF0\x90\x80\x80"), "\x90\x30\x81\x30");
  EXPECT_EQ(to_utf8(cs, "a\xA8\xA6"), "a\xC3\xA9");
  EXPECT_EQ(from_utf8(cs, "\xC3\xA9z"), "\xA8\xA6z");
  // U+00E8 lies just beside the only mapped character, which shows that the segment ends are
  // respected.
  EXPECT_EQ(from_utf8(cs, "\xC3\xA8"), "?");
  EXPECT_EQ(to_utf8(cs, "\x80\xFF"), "??");
  tis_cs_free(cs);
}

TEST_F(CodeSet, MultiByteSequences) {
  TableMaker t(TIS_ASCII_MBCS, "MB");
  std::vector<uint8_t> d = t.build();
  // Lead 0x8F starts three bytes: node(first 0xA1, 2 entries) -> node(first 0xB0, 1 entry) -> U+4E00.
  TableMaker& m = t;
  // A node holds its entry count, the first byte it covers, and then 16-bit entries with the low
  // byte first. The leaf is appended before the root because the root has to store its position.
  uint32_t leaf = m.append({1, 0, 0xB0, 0, 0x00, 0x4E, 0, 0});
  // The two entries stand for 0xA1 and 0xA2. The second is 0xFFFF, so 0x8F 0xA2 0xB0 has no
  // character and becomes one question mark.
  uint32_t root = m.append({2, 0, 0xA1, 0, static_cast<uint8_t>(leaf & 0xFF), static_cast<uint8_t>(leaf >> 8), 0xFF, 0xFF});
  m.put16(TIS_HDR_TO_ARRAY + 2 * 0x8F, root);
  // The class of a lead byte is the length of its sequence: 3 for 0x8F, and 1 for the ASCII bytes
  // below.
  m.data()[TIS_HDR_CLASSES + 0x8F] = 3;
  for (int b = 0x20; b < 0x7F; ++b) {
    m.data()[TIS_HDR_CLASSES + b] = 1;
    m.put16(TIS_HDR_TO_ARRAY + 2 * b, b);
  }
  // From U+4E00: prefix record 1 holds the byte 0x8F, code 0xA1B0.
  uint32_t base = m.append(std::vector<uint8_t>(16, 0));
  uint32_t rec = m.append(std::vector<uint8_t>{0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  (void)base;
  // The row stores the record position divided by 4 to fit it into 16 bits, so an unaligned record
  // could not be found again.
  ASSERT_EQ(rec % 4, 0u);
  uint32_t row = m.append(std::vector<uint8_t>(1024, 0xFF));
  m.put16(m.row_off(row) + 4 * 0x00, static_cast<uint16_t>(rec / 4));
  m.put16(m.row_off(row) + 4 * 0x00 + 2, 0xA1B0);
  // The high byte 0x4E of U+4E00 selects the row and the low byte 0x00 the entry of four bytes in
  // it. An entry is a prefix record number followed by a code, and 0xFF filling marks the
  // characters without a mapping.
  m.put16(TIS_HDR_FROM_INDEX + 2 * 0x4E, row);
  uint32_t ascii = m.append(std::vector<uint8_t>(1024, 0xFF));
  for (int b = 0x20; b < 0x7F; ++b) {
    m.put16(m.row_off(ascii) + 4 * b, 0);
    m.put16(m.row_off(ascii) + 4 * b + 2, b);
  }
  m.put16(TIS_HDR_FROM_INDEX, ascii);
  table("MB", m.data());
  tis_cs* cs = tis_cs_new("MB");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(to_utf8(cs, "x\x8F\xA1\xB0y"), "x\xE4\xB8\x80y");
  EXPECT_EQ(to_utf8(cs, "\x8F\xA2\xB0"), "?");
  EXPECT_EQ(from_utf8(cs, "x\xE4\xB8\x80y"), "x\x8F\xA1\xB0y");
  tis_cs_free(cs);
}

TEST_F(CodeSet, PiecewiseAndWholeTextLimits) {
  const char* in = "\xE2\x82";
  size_t il = 2, ol = 8;
  char buf[16];
  char* out = buf;
  // These are the first two of the three bytes of the euro sign. They stay unread, with the input
  // count still at 2, so the caller can add the third and repeat the call.
  EXPECT_EQ(tis_from_utf8_r(&utf8_cs, &in, &il, &out, &ol), TIS_INPUT_CUT);
  EXPECT_EQ(out, buf);
  EXPECT_EQ(il, 2u);
  char small[12];
  memset(small, 'X', sizeof small);
  // The buffer is two bytes larger than the limit passed and filled with X, so a write past the
  // limit would show. The terminator takes the tenth byte, which leaves nine for text.
  int n = tis_to_utf8(&os_cs, "a long text that does not fit", -1, small, 10);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(small[9], '\0');
  EXPECT_EQ(small[10], 'X');
  EXPECT_EQ(tis_to_utf8(&os_cs, "abc", -1, small, 0), 0);
  // A character is written whole or not at all.
  out = buf;
  ol = 2;
  in = "a\xC3\xA9";
  il = 3;
  // The letter a takes one of the two free bytes, and the next character needs two, so the call
  // stops after one byte.
  EXPECT_EQ(tis_to_utf8_r(&utf8_cs, &in, &il, &out, &ol), TIS_OUTPUT_FULL);
  EXPECT_EQ(out - buf, 1);
  // The stray continuation byte 0x80 and the impossible lead byte 0xF8 each become one question
  // mark, while the four-byte character between them passes unchanged.
  EXPECT_EQ(from_utf8(&utf8_cs, "\x80" "a\xF0\x90\x80\x80\xF8"), "?a\xF0\x90\x80\x80?");
}

TEST_F(CodeSet, NamesAliasesAndPointerFiles) {
  char name[64];
  get_table_name("iso-8859-1", name, sizeof name);
  EXPECT_STREQ(name, "ISO88591");
  get_table_name("NRV-1047", name, sizeof name);
  EXPECT_STREQ(name, "1047");
  text("aliases", "# comment\nLATIN1 ISO88591\nISO88591 ISO88591X\n");
  // Only one alias step is taken: ISO88591 has an alias line too, yet the answer stays ISO88591.
  get_table_name("latin-1", name, sizeof name);
  EXPECT_STREQ(name, "ISO88591");
  table("ISO88591", tis_test::iconv_sbcs("ISO-8859-1", "ISO88591"));
  text("ISO88591X", "ISO88591\n");  // a pointer file
  tis_cs* cs = tis_cs_new("Latin1");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(to_utf8(cs, "\xE9"), "\xC3\xA9");
  tis_cs_free(cs);
  // A pointer file has to hold a plain table name. A path that leads out of the directory gives no
  // code set.
  text("EVIL", "../../../etc/passwd");
  EXPECT_EQ(tis_cs_new("EVIL"), nullptr);
  text("LOOP1", "LOOP2");
  text("LOOP2", "LOOP1");
  // The two files name each other, so the search has to give up after a limited number of steps
  // and return null.
  EXPECT_EQ(tis_cs_new("LOOP1"), nullptr);
  // No table file exists for this name: UTF-8 is built in.
  cs = tis_cs_new("utf-8");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->type, TIS_UTF8);
  tis_cs_free(cs);
}

TEST_F(CodeSet, TablesComeOnlyFromTheTableDirectories) {
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_.path());
  tis_test::write_file(root_.path() + "/CWDONLY", tis_test::iconv_sbcs("ISO-8859-1", "CWDONLY"));
  // The table is valid and lies in the current directory, but that directory is not searched.
  EXPECT_EQ(tis_cs_new("CWDONLY"), nullptr);
  unsetenv("TISDIR");
  setenv("BINDIR", "/opt/tis/bin", 1);
  // The table directory is found from BINDIR by going to generic/codeset beside bin. TISDIR was
  // cleared first, so that this way alone can succeed.
  std::filesystem::create_directories(root_.file("/opt/tis/generic/codeset"));
  tis_test::write_file(root_.file("/opt/tis/generic/codeset/BINTABLE"), tis_test::iconv_sbcs("ISO-8859-1", "BINTABLE"));
  tis_cs* cs = tis_cs_new("BINTABLE");
  EXPECT_NE(cs, nullptr);
  tis_cs_free(cs);
  unsetenv("BINDIR");
  // The working directory is shared by the process, and later tests must not start in a tree that
  // is about to be removed.
  std::filesystem::current_path(cwd);
}

TEST_F(CodeSet, DamagedTablesNeverReadOutside) {
  std::vector<uint8_t> t = tis_test::iconv_sbcs("ISO-8859-1", "BAD");
  // Row positions far past the end of the file.
  for (int hi = 0; hi < 256; ++hi) {
    // All 256 row positions point to 0xFFF0 while the file is cut to the smallest accepted size.
    // The table still opens, and each lookup has to notice that its row lies outside and give a
    // question mark.
    uint16_t pos = 0xFFF0;
    memcpy(&t[TIS_HDR_FROM_INDEX + 2 * hi], &pos, 2);
  }
  t.resize(TIS_MIN_TABLE);
  table("BAD", t);
  tis_cs* cs = tis_cs_new("BAD");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(from_utf8(cs, "abc"), "???");
  tis_cs_free(cs);
  // A file of 100 bytes is shorter than the smallest table, so it is refused when opened and not
  // at the first lookup.
  std::vector<uint8_t> shortfile(100, 0);
  table("SHORT", shortfile);
  EXPECT_EQ(tis_cs_new("SHORT"), nullptr);
}

TEST_F(CodeSet, DefaultFollowsTheLocale) {
  // TIS_CODESET would decide the default before the locale is asked, so it must be out of the way.
  unsetenv("TIS_CODESET");
  const char* old = getenv("LC_ALL");
  // A later setenv may invalidate the pointer from getenv, so the old value is copied.
  std::string saved = old ? old : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  char name[64];
  tis_os_cs_name(name, sizeof name);
  EXPECT_STREQ(name, "UTF8");
  tis_reset_ForTest();
  tis_init();
  EXPECT_EQ(tis_get_def_cs()->type, TIS_UTF8);
  EXPECT_EQ(os_loc_cs->type, TIS_UTF8);
  // A locale code set with a table: its normalised name finds the table.
  text("aliases", "UTF8 LOCALTABLE\n");
  table("LOCALTABLE", tis_test::iconv_sbcs("ISO-8859-1", "LOCALTABLE"));
  // tis_init has already chosen a default, and only after a reset does it look at the new alias.
  // The type then changes from UTF-8 to single byte.
  tis_reset_ForTest();
  tis_init();
  EXPECT_EQ(tis_get_def_cs()->type, TIS_ASCII_SBCS);
  tis_reset_ForTest();
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  // The C library keeps its own locale, which has to be read again from the restored environment.
  setlocale(LC_ALL, "");
}

TEST_F(CodeSet, DefaultCodeSet) {
  setenv("TIS_CODESET", "UTF-8", 1);
  tis_reset_ForTest();
  tis_init();
  EXPECT_EQ(tis_get_def_cs()->type, TIS_UTF8);
  // A null code set stands for the default. Under UTF-8 a lone 0x80 is an error, while the
  // pass-through set below returns it unchanged, so the same input shows which default is active.
  EXPECT_EQ(to_utf8(nullptr, "\x80"), "?");
  tis_cs* d = tis_get_def_cs();
  tis_cs_free(d);  // freeing the default makes the pass-through code set the default
  EXPECT_EQ(tis_get_def_cs(), &os_cs);
  EXPECT_EQ(to_utf8(nullptr, "\x80"), "\x80");
  tis_set_def_cs(nullptr);
  EXPECT_EQ(tis_get_def_cs(), &os_cs);
  unsetenv("TIS_CODESET");
  tis_reset_ForTest();
}

}  // namespace
