/*
 * Checks how resource handles pack their fields and serve as map keys, what the formatter prints
 * for known arguments, and how typed values are allocated, copied and released. Handles tie the
 * parts together: they are printed through %r and also sit as elements inside nested values. Two
 * shared objects, the invalid handle and the empty array, are used through global pointers and
 * have to come out of the tests unchanged. Values that are allocated here are given back through
 * zq_free_value with the type code that matches their content.
 */
#include <cstdarg>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cu/cu_format.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"

namespace {

// Pins the packing: header word 0 holds the node number with 0x4000 added for a fixed handle,
// header word 1 the class, words 0 and 1 the node id with its high half first, and word 3 the
// sequence. Node 3 and the fixed flag therefore print as 0x4003, and sequence 42 as 0x0000002a.
TEST(ResourceHandle, HelpersReadTheLayout) {
  zq_resource_handle_t h = cu_make_resource_handle_1(0x0012, 3, 0x1122334455667788ULL, 42, true);
  EXPECT_EQ(cu_get_resource_class_id_1(h), 0x12);
  EXPECT_TRUE(cu_rsrc_is_fixed_1(h));
  EXPECT_EQ(cu_get_resource_node_id_1(h), 0x1122334455667788ULL);
  EXPECT_EQ(cu_get_resource_node_number_1(h), 3);
  EXPECT_EQ(cu_get_resource_sequence_1(h), 42u);
  EXPECT_EQ(cu_format_rsrc_hndl_1(h), "0x4003 0x0012 0x11223344 0x55667788 0x00000000 0x0000002a");

  zq_resource_handle_t floating = cu_make_resource_handle_1(0x12, 3, 0x1122334455667788ULL, 42, false);
  EXPECT_FALSE(cu_rsrc_is_fixed_1(floating));
  EXPECT_FALSE(cu_rsrcs_are_same_1(h, floating));  // differ only in the flag
  zq_resource_handle_t again = cu_make_resource_handle_1(0x12, 3, 0x1122334455667788ULL, 42, true);
  // The comparison also takes pointers, and two separate objects with equal fields count as the
  // same handle.
  EXPECT_TRUE(cu_rsrcs_are_same_1(&h, &again));
  // Node numbers keep 14 bits and never touch the flags.
  EXPECT_FALSE(cu_rsrc_is_fixed_1(cu_make_resource_handle_1(1, 0xFFFF, 0, 0, false)));
}

// The invalid handle and the all-zero handle are different values, and only the zero one satisfies
// the null predicate. A null pointer behaves as the invalid handle: it reads as class 0xFFFF and
// compares equal to it.
TEST(ResourceHandle, InvalidAndNullHandles) {
  const zq_resource_handle_t& bad = *cu_ptr_invld_rsrc_hndl_1;
  EXPECT_EQ(cu_get_resource_class_id_1(bad), 0xFFFF);
  // 0x3FFF is the node number with all its 14 bits set and the fixed flag clear, hence the handle
  // is not fixed.
  EXPECT_EQ(bad.header[0], 0x3FFF);
  EXPECT_FALSE(cu_rsrc_is_fixed_1(bad));
  EXPECT_EQ(cu_get_resource_class_id_1(static_cast<const zq_resource_handle_t*>(nullptr)), 0xFFFF);
  EXPECT_TRUE(cu_rsrcs_are_same_1(nullptr, cu_ptr_invld_rsrc_hndl_1));
  zq_resource_handle_t zero{};
  EXPECT_TRUE(cu_rsrc_hndl_is_null_1(zero));
  EXPECT_FALSE(cu_rsrc_hndl_is_null_1(bad));
  EXPECT_FALSE(cu_rsrcs_are_same_1(zero, bad));
}

// Renders through vformat with the setting under which parse accepts %r; with false, handle
// conversions are refused.
std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  std::string s = cu_fmt::vformat(f, ap, true);
  va_end(ap);
  return s;
}

// Every field of the handle takes part in its map key, and the key gives the handle back.
TEST(ResourceHandle, MapKeysTellHandlesApartAndGiveThemBack) {
  const zq_resource_handle_t base = cu_make_resource_handle_1(0x12, 3, 0x1122334455667788ULL, 42, true);
  std::vector<zq_resource_handle_t> handles{base, *cu_ptr_invld_rsrc_hndl_1, zq_resource_handle_t{}};
  // Changes one field at a time, two header words and then four data words. In the header the top
  // bit is flipped, which lies above both the node number and the fixed flag: 0x4003 becomes
  // 0xC003. A key that dropped this bit would merge two handles.
  for (int field = 0; field < 6; ++field) {
    zq_resource_handle_t h = base;
    if (field < 2) h.header[field] ^= 0x8000;
    else h.word[field - 2] ^= 1;
    handles.push_back(h);
  }
  std::set<cu_handle_key_t> keys;
  for (const zq_resource_handle_t& h : handles) {
    keys.insert(cu_handle_key_1(h));
    EXPECT_TRUE(cu_rsrcs_are_same_1(cu_handle_from_key_1(cu_handle_key_1(h)), h));
  }
  // Three starting handles and six variants make nine; two equal keys would leave the set smaller
  // than the vector.
  EXPECT_EQ(keys.size(), handles.size());
}

TEST(Format, ConversionsAsPrintfGivesThem) {
  zq_resource_handle_t h = cu_make_resource_handle_1(7, 1, 2, 3, false);
  // Narrow lengths wrap as in C: 70000 - 65536 = 4464 for %hu and 300 - 256 = 44 for %hhu.
  struct Case { std::string got, want; } cases[] = {
      {fmt("[%5d|%-4s|%05.1f]", 42, "ab", 3.14159), "[   42|ab  |003.1]"},
      {fmt("%*d|%.*s", 4, 7, 2, "xyz"), "   7|xy"},
      {fmt("%x %X %o %#x", 255u, 255u, 8u, 16u), "ff FF 10 0x10"},
      {fmt("%hu %hhu", 70000, 300), "4464 44"},
      {fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
      {fmt("rh=%r.", &h), "rh=0x0001 0x0007 0x00000000 0x00000002 0x00000000 0x00000003."},
      {fmt("%2$s-%1$s", "a", "b"), "b-a"},
      {fmt("100%%"), "100%"},
      {fmt("%d %u", -1, -1), "-1 4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, CatalogCompatibilityRules) {
  // One integer and one string, numbered 1 and 2 in the formats below. An argument may be used
  // more than once, and the integer may be shown as a number or a character, but not as a string
  // or a floating-point value.
  auto args = std::vector<cu_fmt::Arg>{cu_fmt::Arg::ofInt(5), cu_fmt::Arg::ofString("s")};
  EXPECT_TRUE(cu_fmt::compatible(cu_fmt::parse("%2$s %1$u %1$c", false), args));
  EXPECT_FALSE(cu_fmt::compatible(cu_fmt::parse("%1$s", false), args));
  EXPECT_FALSE(cu_fmt::compatible(cu_fmt::parse("%3$d", false), args));  // gap and missing
  EXPECT_FALSE(cu_fmt::compatible(cu_fmt::parse("%1$f", false), args));
  EXPECT_FALSE(cu_fmt::parse("%r", false).ok);  // handles only in trace texts
  EXPECT_FALSE(cu_fmt::parse("%n", true).ok);
}

TEST(Values, TypeCodesAndPointerPredicate) {
  EXPECT_EQ(ZQ_CHAR_PTR, 8);
  EXPECT_EQ(ZQ_SD_PTR_ARRAY, 22);
  EXPECT_EQ(zq_array_elem_type(ZQ_UINT32_ARRAY), ZQ_UINT32);
  EXPECT_EQ(zq_array_elem_type(ZQ_CHAR_PTR_ARRAY), ZQ_CHAR_PTR);
  EXPECT_EQ(zq_array_elem_type(ZQ_RSRC_HANDLE_PTR_ARRAY), ZQ_RSRC_HANDLE_PTR);
  EXPECT_EQ(zq_array_elem_type(ZQ_SD_PTR_ARRAY), ZQ_SD_PTR);
  // Pointer types start at 8. Code 12 lies in that range but is no known type, so it is checked
  // for that alone and not handed to the pointer predicate.
  for (int t = 1; t <= 22; ++t) {
    bool ptr = t >= 8 && t != 12;
    if (t == 12) {
      EXPECT_FALSE(zq_is_known_type(t));
    } else {
      EXPECT_EQ(zq_is_ptr_type(static_cast<zq_data_type_t>(t)), ptr) << t;
    }
  }
  // The elements begin right where the size ends, so sizeof covers the header only and an
  // allocation has to add the room for them.
  EXPECT_EQ(sizeof(zq_array_t), 8u);
  EXPECT_EQ(offsetof(zq_array_t, elems), 8u);
}

// Builds a structure with a string, an array of handle pointers and the shared empty array, then
// checks that a copy duplicates all but the last. The nested parts are released through the outer
// value and not one by one.
TEST(Values, DeepCopyAndReleaseOfNestedData) {
  zq_structured_data_t* sd = zq_alloc_sd(3);
  sd->elems[0].data_type = ZQ_CHAR_PTR;
  sd->elems[0].value.ptr_char = zq_alloc_string("consumer");
  sd->elems[1].data_type = ZQ_RSRC_HANDLE_PTR_ARRAY;
  zq_array_t* handles = zq_alloc_array(2);
  handles->elems[0].ptr_rsrc_handle = zq_alloc_handle(cu_make_resource_handle_1(1, 1, 1, 1, true));
  handles->elems[1].ptr_rsrc_handle = zq_alloc_handle(*cu_ptr_invld_rsrc_hndl_1);
  sd->elems[1].value.ptr_array = handles;
  sd->elems[2].data_type = ZQ_UINT64_ARRAY;
  sd->elems[2].value.ptr_array = cu_ptr_empty_array;

  zq_value_t v;
  v.ptr_sd = sd;
  bool ok = true;
  zq_value_t copy = zq_copy_value(ZQ_SD_PTR, v, &ok);
  ASSERT_TRUE(ok);
  // Had the copy returned the same pointer, the two releases below would free one block twice, so
  // the test stops here.
  ASSERT_NE(copy.ptr_sd, sd);
  EXPECT_STREQ(copy.ptr_sd->elems[0].value.ptr_char, "consumer");
  EXPECT_NE(copy.ptr_sd->elems[0].value.ptr_char, sd->elems[0].value.ptr_char);
  zq_array_t* copied = copy.ptr_sd->elems[1].value.ptr_array;
  ASSERT_EQ(copied->count, 2u);
  EXPECT_TRUE(cu_rsrcs_are_same_1(copied->elems[1].ptr_rsrc_handle, cu_ptr_invld_rsrc_hndl_1));
  EXPECT_EQ(copy.ptr_sd->elems[2].value.ptr_array, cu_ptr_empty_array);  // shared, not copied

  // Both trees are released, and any nested pointer they still shared would be freed twice. The
  // empty array is the exception: it hangs in both and has to survive with its count at 0.
  zq_free_value(ZQ_SD_PTR, v);
  zq_free_value(ZQ_SD_PTR, copy);
  EXPECT_EQ(cu_ptr_empty_array->count, 0u);
  zq_value_t empty;
  empty.ptr_array = cu_ptr_empty_array;
  zq_free_value(ZQ_UINT32_ARRAY, empty);  // must be a no-op

  // Binary data carries an explicit length and is compared with memcmp, as its bytes need not end
  // in a NUL.
  zq_binary_t* b = zq_alloc_binary("\x01\x02", 2);
  zq_value_t bv;
  bv.ptr_binary = b;
  zq_value_t bc = zq_copy_value(ZQ_BINARY_PTR, bv);
  EXPECT_EQ(bc.ptr_binary->length, 2u);
  EXPECT_EQ(std::memcmp(bc.ptr_binary->data, "\x01\x02", 2), 0);
  zq_free_value(ZQ_BINARY_PTR, bv);
  zq_free_value(ZQ_BINARY_PTR, bc);
}

}  // namespace
