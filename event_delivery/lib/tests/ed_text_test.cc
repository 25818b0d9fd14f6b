/*
 * Follows an event text on its way out and back in: closing it with the standard end, marking or
 * converting it for the server, and cutting a received buffer into events. The outgoing functions
 * return a new buffer that the caller frees, or null when there is nothing to change, and the
 * helpers turn null into a visible word. The server tests lay out a private code set directory
 * before mox_utf8_init chooses the code sets. The last test resets the process default so that
 * bytes pass through unchanged.
 */
#include "event_delivery/lib/ed_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "event_delivery/lib/ed_evmsg.h"
#include "event_delivery/lib/tests/tis_table_maker.h"
#include "testing/test_env.h"

namespace {

// Null becomes "<null>" so that the table below can hold it as an ordinary expected value.
std::string norm(const std::string& in) {
  char* out = mox_normalize_msg(in.data(), in.size());
  if (out == nullptr) return "<null>";
  std::string s = out;
  free(out);
  return s;
}

TEST(Normalise, EventEnds) {
  // The finished form ends in ";END", a newline and byte 0x01. Only the missing part is added, and
  // the extra semicolon in "A;b=c;END;" is dropped. A text that already has the full ending gives
  // null, as does an empty one.
  struct Case { std::string in, out; } cases[] = {
      {"A;b=c", "A;b=c;END\n\x01"},
      {"A;b=c;", "A;b=c;END\n\x01"},
      {"A;b=c;END", "A;b=c;END\n\x01"},
      {"A;b=c;END\n", "A;b=c;END\n\x01"},
      {"A;b=c;END;", "A;b=c;END\n\x01"},
      {"A;b=c;END\n\x01", "<null>"},
      {"abc", "abc;END\n\x01"},
      {";END", ";END\n\x01"},
      {"", "<null>"},
      {"x;END.......", "x;END.......;END\n\x01"},  // ";END" far from the end is text
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
  char* v = mox_normalize_msg_1("A;b=c;END", 9);
  EXPECT_STREQ(v, "A;b=c;END\n\x01");
  free(v);
  EXPECT_EQ(mox_normalize_msg_1("A;END\n\x01", 7), nullptr);
}

TEST(Prepend, Marker) {
  char plain[] = "abc";
  // The literal is split because a hex escape takes in every hex digit after it, and a, b and c
  // are hex digits.
  char marked[] = "\x03" "abc";
  char* p = mox_prepend_utf8_byte_to_msg(plain);
  EXPECT_STREQ(p, "\x03" "abc");
  free(p);
  // Marked text comes back as the same pointer, so the result must be compared with the input
  // before it is freed. The variant with a length returns null instead.
  EXPECT_EQ(mox_prepend_utf8_byte_to_msg(marked), marked);
  EXPECT_EQ(mox_prepend_utf8byte_tomsg_l(marked, 4), nullptr);
  EXPECT_EQ(mox_prepend_utf8byte_tomsg_l(nullptr, 0), nullptr);
  char* e = mox_prepend_utf8_byte_to_msg(nullptr);
  EXPECT_STREQ(e, "");
  free(e);
}

class ServerPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TISDIR", "/tis", 1);
    std::filesystem::create_directories(root_.file("/tis/codeset"));
    // The table has to exist before mox_utf8_init is called, since the older server tests look up
    // ISO-8859-1 in it.
    tis_test::write_file(root_.file("/tis/codeset/ISO88591"), tis_test::iconv_sbcs("ISO-8859-1", "ISO88591"));
    info_ = ac_create();
  }
  void TearDown() override {
    mox_utf8_cleanup(&sets_);
    ac_destroy(info_);
    unsetenv("TISDIR");
  }
  std::string prepare(const std::string& text) {
    char* out = mox_prepare_utf8_msg_l(info_, &sets_, text.data(), text.size());
    // Null means the message can be sent as it stands.
    if (out == nullptr) return "<unchanged>";
    std::string s = out;
    free(out);
    return s;
  }
  zq::testing::TempRoot root_;
  AgentInfo* info_;
  MoxCodeSets sets_{};
};

TEST_F(ServerPrep, Utf8ServerGetsOneMarker) {
  mox_utf8_init(info_, &sets_);
  EXPECT_EQ(sets_.server_cs, nullptr);
  EXPECT_EQ(tis_get_def_cs()->type, TIS_UTF8);  // the process default switched once
  EXPECT_EQ(prepare("A;b=\xC3\xA9;END\n\x01"), "\x03" "A;b=\xC3\xA9;END\n\x01");
  EXPECT_EQ(prepare("\x03" "A;END\n\x01"), "<unchanged>");
}

TEST_F(ServerPrep, OlderServerGetsItsEncoding) {
  ac_set_key_value(info_, "Pre37Server", "yes");
  ac_set_key_value(info_, "Pre37ServerEncoding", "ISO-8859-1");
  mox_utf8_init(info_, &sets_);
  ASSERT_NE(sets_.server_cs, nullptr);
  // The two UTF-8 bytes of the accented e become the single byte 0xE9, and no 0x03 marker is put
  // in front.
  EXPECT_EQ(prepare("A;b=\xC3\xA9;END\n\x01"), "A;b=\xE9;END\n\x01");
}

TEST_F(ServerPrep, OlderServerWithoutEncodingGetsTheLocalCodeSet) {
  ac_set_key_value(info_, "Pre37Server", "YES");
  mox_utf8_init(info_, &sets_);
  EXPECT_EQ(sets_.server_cs, nullptr);
  // The locale of the machine would decide this code set, so the test puts a known one in its
  // place. The old one is freed first, and mox_utf8_cleanup in TearDown takes care of the new one.
  tis_cs_free(sets_.local_cs);
  sets_.local_cs = tis_cs_new("ISO88591");
  EXPECT_EQ(prepare("A;b=\xC3\xA9"), "A;b=\xE9");
  char* utf8 = mox_to_utf8("A;b=\xE9", sets_.local_cs);
  EXPECT_STREQ(utf8, "A;b=\xC3\xA9");
  free(utf8);
}

// Makes a heap copy, since the test hands the buffer to evmsg_evaluate and frees only what comes
// back. memcpy keeps a NUL inside the text, which one of the cases needs.
char* owned(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

TEST(EventMessages, CutIntoEvents) {
  tis_reset_ForTest();
  tis_init();  // no tables: the default is the pass-through code set
  // Byte 0x01 closes each event and the leading 0x03 is removed. Pieces such as "ab" are left out
  // wherever they stand, and so is a tail without a closing byte. From E1, "ab", E2 and "tail"
  // only E1 and E2 remain, joined together.
  struct Case { std::string in, out; } cases[] = {
      {"\x03" "Class;a=b;END\x01", "Class;a=b;END\x01"},
      {"\x03" "ab\x01" "Class;a=b;END\x01", "Class;a=b;END\x01"},
      {"\x03" "E1;x\x01" "ab\x01" "E2;yy\x01" "tail", "E1;x\x01" "E2;yy\x01"},
      {"\x03" "Class;a=b;END\x01" "ab\x01", "Class;a=b;END\x01"},
      {"no delimiter at all", "<none>"},
      {"\x03" "ab\x01", "<none>"},
      {"plain ascii;END\x01", "plain ascii;END\x01"},
      {std::string("\x03" "E1;xx\x01\0E2;yy\x01", 14), "E1;xx\x01"},  // a NUL ends the scan
  };
  for (const auto& c : cases) {
    int n = -1;
    char* r = evmsg_evaluate(owned(c.in), static_cast<int>(c.in.size()), &n);
    std::string got = r ? std::string(r, n) : "<none>";
    EXPECT_EQ(got, c.out) << c.in;
    if (r) {
      // The length n does not count the terminator, which has to be there all the same.
      EXPECT_EQ(r[n], '\0');
    }
    free(r);
  }
}

}  // namespace
