/*
 * Checks that values and change blocks survive a trip through their byte form and that broken
 * input is refused. Values go through encodeValue and decodeValue and are compared as the text
 * describe gives, or field by field. Blocks go through encodeBlock and decodeBlock and must encode
 * again to the same bytes. Each decoded value belongs to the test, which frees it with
 * zq_free_value. The last test reads seed files from the source tree and is skipped when
 * ZQ_SOURCE_DIR is not set.
 */
#include "platform/sr/sr_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/sr/tests/sr_fixture.h"
#include "platform/sr/value_codec.h"

namespace zq::sr {
namespace {

using test::describe;

// Round trip of one value through its byte form, compared by its text.
std::string roundTrip(zq_data_type_t t, zq_value_t v) {
  std::string bytes = encodeValue(t, v);
  zq_data_type_t back = ZQ_NONE;
  zq_value_t w = decodeValue(bytes, &back);
  EXPECT_EQ(back, t);
  std::string s = describe(back, w);
  // describe gives "ha:[]" for any array without elements, so the text cannot show whether the
  // decoder returned the shared cu_ptr_empty_array. The pointer check does.
  if (t == ZQ_RSRC_HANDLE_PTR_ARRAY && v.ptr_array == cu_ptr_empty_array) {
    EXPECT_EQ(w.ptr_array, cu_ptr_empty_array);
  }
  // Only the decoded value is freed. v stays with the caller, whose Values object frees it later.
  zq_free_value(back, w);
  return s;
}

TEST(ValueCodecTest, EveryKindOfValueRoundTrips) {
  test::Values vals;
  // The empty text must not come back as null: describe gives "s:" for one and "s:null" for the
  // other. ~0ull sets all 64 bits, so a value cut to 32 bits would show.
  vals.u32(0, 7).u64(1, ~0ull).text(2, "").text(3, "héllo").rh(4, test::handle(9))
      .handles(5, {}).handles(6, {test::handle(1), test::handle(2)}).version(7, "1.1", "0");
  for (unsigned i = 0; i < vals.count(); ++i) {
    const auto& v = vals.data()[i];
    EXPECT_EQ(roundTrip(v.rm_data_type, v.rm_value), describe(v.rm_data_type, v.rm_value));
  }
  // Null pointers stay null; numbers of every width keep their bits.
  for (zq_data_type_t t : {ZQ_CHAR_PTR, ZQ_RSRC_HANDLE_PTR, ZQ_SD_PTR, ZQ_RSRC_HANDLE_PTR_ARRAY}) {
    zq_value_t nullValue{};
    EXPECT_EQ(roundTrip(t, nullValue), describe(t, nullValue));
  }
  // An array of structured values (a subscription list).
  zq_value_t subs{.ptr_array = zq_alloc_array(2)};
  for (uint32_t i = 0; i < 2; ++i) {
    zq_structured_data_t* sd = zq_alloc_sd(3);
    sd->elems[0] = {ZQ_CHAR_PTR, zq_value_t{.ptr_char = zq_alloc_string(i ? "b" : "a")}};
    sd->elems[1] = {ZQ_UINT32, zq_value_t{.val_uint32 = i}};
    // Bits 40 and 41 lie in the upper half of the number, so a field written with only 32 bits
    // would come back as 0.
    sd->elems[2] = {ZQ_UINT64, zq_value_t{.val_uint64 = 1ull << (40 + i)}};
    subs.ptr_array->elems[i].ptr_sd = sd;
  }
  zq_data_type_t st;
  zq_value_t back = decodeValue(encodeValue(ZQ_SD_PTR_ARRAY, subs), &st);
  ASSERT_EQ(st, ZQ_SD_PTR_ARRAY);
  ASSERT_EQ(back.ptr_array->count, 2u);
  EXPECT_STREQ(back.ptr_array->elems[1].ptr_sd->elems[0].value.ptr_char, "b");
  EXPECT_EQ(back.ptr_array->elems[1].ptr_sd->elems[2].value.val_uint64, 1ull << 41);
  zq_free_value(ZQ_SD_PTR_ARRAY, subs);
  zq_free_value(ZQ_SD_PTR_ARRAY, back);

  zq_value_t f{.val_float64 = -0.5};
  zq_data_type_t t;
  // The float travels as its 64 bits, so the comparison can be exact.
  EXPECT_EQ(decodeValue(encodeValue(ZQ_FLOAT64, f), &t).val_float64, -0.5);
  // The data starts with a zero byte, so it survives only if the given length is used and not a
  // terminator.
  zq_binary_t* bin = zq_alloc_binary("\0\1\2", 3);
  zq_value_t b{.ptr_binary = bin};
  zq_value_t b2 = decodeValue(encodeValue(ZQ_BINARY_PTR, b), &t);
  ASSERT_EQ(b2.ptr_binary->length, 3u);
  EXPECT_EQ(b2.ptr_binary->data[2], 2);
  zq_free_value(ZQ_BINARY_PTR, b);
  zq_free_value(ZQ_BINARY_PTR, b2);
}

TEST(ValueCodecTest, MalformedValuesAreRefused) {
  // The lengths are given to std::string because the zero bytes would otherwise end the literals.
  // Each entry starts with a 4-byte type code, low byte first; pointer types then have a presence
  // byte. In "text longer than input" the length says 9 but only 3 bytes follow.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"unknown type 12", std::string("\x0c\0\0\0", 4)},
      {"unknown type 99", std::string("\x63\0\0\0", 4)},
      {"short number", std::string("\x03\0\0\0\1\2", 6)},
      {"trailing byte", std::string("\x03\0\0\0\1\2\3\4\5", 9)},
      {"presence byte 2", std::string("\x08\0\0\0\x02", 5)},
      {"text longer than input", std::string("\x08\0\0\0\x01\x09\0\0\0abc", 12)},
      {"text with NUL", std::string("\x08\0\0\0\x01\x02\0\0\0a\0", 11)},
      {"short handle", std::string("\x0a\0\0\0\x01\1\2\3", 8)},
      {"array count past the end", std::string("\x0e\0\0\0\x01\xff\xff\xff\x0f\1\0\0\0", 13)},
      {"sd count past the end", std::string("\x0b\0\0\0\x01\x10\0\0\0", 9)},
  };
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(valueIsWellFormed(bytes));
  }
  // Structured data nested deeper than allowed.
  std::string deep = encodeValue(ZQ_UINT32, zq_value_t{.val_uint32 = 1});
  // Each pass wraps the value in structured data with one field: type code 11, presence byte 1,
  // count 1. The number ends up at depth 12, past the codec's limit of 8, while every count and
  // length is right, so only the depth can cause the refusal.
  for (int i = 0; i < 12; ++i) deep = std::string("\x0b\0\0\0\x01\x01\0\0\0", 9) + deep;
  EXPECT_FALSE(valueIsWellFormed(deep));
}

TEST(BlockTest, EncodeDecodeKeepsEveryField) {
  Block b;
  b.kind = BlockKind::FULL;
  b.baseVersion = b.targetVersion = 0x0102030405060708ull;
  b.replacedTables = {"/A/Class", "/A/Resources"};
  // The key begins with a zero byte, so it must be carried by length.
  b.changes.push_back({ChangeOp::PUT_ROW, "/A/Resources", std::string("\0k", 2),
                       {{"Name", encodeValue(ZQ_UINT32, zq_value_t{.val_uint32 = 4})}}});
  b.changes.push_back({ChangeOp::DELETE_ROW, "/A/Resources", "k2", {}});
  std::string bytes = encodeBlock(b);
  Block d = decodeBlock(bytes.data(), bytes.size());
  EXPECT_EQ(d.kind, BlockKind::FULL);
  EXPECT_EQ(d.targetVersion, b.targetVersion);
  EXPECT_EQ(d.replacedTables, b.replacedTables);
  ASSERT_EQ(d.changes.size(), 2u);
  EXPECT_EQ(d.changes[0].key, b.changes[0].key);
  EXPECT_EQ(d.changes[0].cells[0].value, b.changes[0].cells[0].value);
  EXPECT_EQ(d.changes[1].op, ChangeOp::DELETE_ROW);
  EXPECT_EQ(encodeBlock(d), bytes);
}

TEST(BlockTest, FuzzSeedsDecode) {
  const char* src = std::getenv("ZQ_SOURCE_DIR");
  if (src == nullptr) GTEST_SKIP() << "ZQ_SOURCE_DIR not set";
  int decoded = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::string(src) + "/platform/sr/tests/block_corpus")) {
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool cut = e.path().filename().string().ends_with("_cut");
    if (cut) {
      EXPECT_THROW(decodeBlock(bytes.data(), bytes.size()), BlockError) << e.path();
    } else {
      EXPECT_NO_THROW(decodeBlock(bytes.data(), bytes.size())) << e.path();
      ++decoded;
    }
  }
  // Keeps the test from passing on a folder with no seeds that decode.
  EXPECT_GE(decoded, 3);
}

}  // namespace
}  // namespace zq::sr
