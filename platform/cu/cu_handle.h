// The 20-byte resource handle and its helpers.
//
// Layout (the one place that fixes it; every other piece asks these helpers):
//   header[0]  flags | 14-bit node number of the creating node
//              flags: 0x4000 fixed resource (a constituent that belongs to one node),
//                     0x8000 reserved
//   header[1]  16-bit class id
//   word[0..1] 64-bit node id, high word first: for a fixed resource the owning node,
//              otherwise the creating node
//   word[2..3] 64-bit per-node sequence number, high word first
// Handles are compared as the whole 20 bytes. The invalid handle has class id 0xFFFF,
// header[0] 0x3FFF and every word 0xFFFFFFFF; the all-zero handle means "no resource".
// Values are kept in host byte order (x86_64 little endian); whatever stores or sends a handle
// writes the five words in one fixed order.
//
// Threads: all functions are pure and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct zq_resource_handle {
  uint16_t header[2];
  uint32_t word[4];
};
typedef zq_resource_handle zq_resource_handle_t;
static_assert(sizeof(zq_resource_handle_t) == 20, "a resource handle is 20 bytes");

constexpr uint16_t CU_RSRC_FLAG_FIXED = 0x4000;
constexpr uint16_t CU_RSRC_FLAG_RESERVED = 0x8000;
constexpr uint16_t CU_RSRC_NODE_NUMBER_MASK = 0x3FFF;

// The platform's invalid handle.
extern const zq_resource_handle_t* const cu_ptr_invld_rsrc_hndl_1;

// Builds a handle of the layout above. nodeNumber keeps its low 14 bits.
zq_resource_handle_t cu_make_resource_handle_1(uint16_t classId, uint16_t nodeNumber,
                                               uint64_t nodeId, uint64_t sequence, bool fixed);

uint16_t cu_get_resource_class_id_1(const zq_resource_handle_t& h);
bool cu_rsrcs_are_same_1(const zq_resource_handle_t& a, const zq_resource_handle_t& b);
bool cu_rsrc_is_fixed_1(const zq_resource_handle_t& h);
uint64_t cu_get_resource_node_id_1(const zq_resource_handle_t& h);
// The node number of the node that created the handle.
uint16_t cu_get_resource_node_number_1(const zq_resource_handle_t& h);
uint64_t cu_get_resource_sequence_1(const zq_resource_handle_t& h);
bool cu_rsrc_hndl_is_null_1(const zq_resource_handle_t& h);

// A handle as the key of ordered maps and sets: header[0] | header[1] << 16, then the four
// words. Two handles have equal keys exactly when they are the same handle.
using cu_handle_key_t = std::array<uint32_t, 5>;
cu_handle_key_t cu_handle_key_1(const zq_resource_handle_t& h);
zq_resource_handle_t cu_handle_from_key_1(const cu_handle_key_t& key);

// Pointer forms, as the daemons hold handles by pointer; a null pointer counts as the
// invalid handle.
inline uint16_t cu_get_resource_class_id_1(const zq_resource_handle_t* h) {
  return cu_get_resource_class_id_1(h ? *h : *cu_ptr_invld_rsrc_hndl_1);
}
inline bool cu_rsrcs_are_same_1(const zq_resource_handle_t* a, const zq_resource_handle_t* b) {
  return cu_rsrcs_are_same_1(a ? *a : *cu_ptr_invld_rsrc_hndl_1, b ? *b : *cu_ptr_invld_rsrc_hndl_1);
}
inline bool cu_rsrc_is_fixed_1(const zq_resource_handle_t* h) { return h && cu_rsrc_is_fixed_1(*h); }
inline uint64_t cu_get_resource_node_id_1(const zq_resource_handle_t* h) {
  return cu_get_resource_node_id_1(h ? *h : *cu_ptr_invld_rsrc_hndl_1);
}

// "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x": header[0], header[1], then the four words.
std::string cu_format_rsrc_hndl_1(const zq_resource_handle_t& h);
// The same text, CU_RSRC_HNDL_TEXT_LEN characters without a terminating NUL, written at out;
// returns the end.
constexpr size_t CU_RSRC_HNDL_TEXT_LEN = 57;
char* cu_put_rsrc_hndl_1(const zq_resource_handle_t& h, char* out);
