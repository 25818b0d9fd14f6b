#include "platform/cu/cu_handle.h"

#include <cstdio>
#include <cstring>

namespace {
const zq_resource_handle_t kInvalidHandle = {{0x3FFF, 0xFFFF},
                                             {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
uint64_t join(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace

const zq_resource_handle_t* const cu_ptr_invld_rsrc_hndl_1 = &kInvalidHandle;

zq_resource_handle_t cu_make_resource_handle_1(uint16_t classId, uint16_t nodeNumber,
                                               uint64_t nodeId, uint64_t sequence, bool fixed) {
  zq_resource_handle_t h;
  h.header[0] = static_cast<uint16_t>((nodeNumber & CU_RSRC_NODE_NUMBER_MASK) |
                                      (fixed ? CU_RSRC_FLAG_FIXED : 0));
  h.header[1] = classId;
  h.word[0] = static_cast<uint32_t>(nodeId >> 32);
  h.word[1] = static_cast<uint32_t>(nodeId);
  h.word[2] = static_cast<uint32_t>(sequence >> 32);
  h.word[3] = static_cast<uint32_t>(sequence);
  return h;
}

uint16_t cu_get_resource_class_id_1(const zq_resource_handle_t& h) { return h.header[1]; }

bool cu_rsrcs_are_same_1(const zq_resource_handle_t& a, const zq_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool cu_rsrc_is_fixed_1(const zq_resource_handle_t& h) {
  return (h.header[0] & CU_RSRC_FLAG_FIXED) != 0 && !cu_rsrcs_are_same_1(h, kInvalidHandle);
}

uint64_t cu_get_resource_node_id_1(const zq_resource_handle_t& h) { return join(h.word[0], h.word[1]); }

uint16_t cu_get_resource_node_number_1(const zq_resource_handle_t& h) {
  return h.header[0] & CU_RSRC_NODE_NUMBER_MASK;
}

uint64_t cu_get_resource_sequence_1(const zq_resource_handle_t& h) { return join(h.word[2], h.word[3]); }

bool cu_rsrc_hndl_is_null_1(const zq_resource_handle_t& h) {
  static const zq_resource_handle_t zero{};
  return cu_rsrcs_are_same_1(h, zero);
}

namespace {
char* putHex(char* out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  *out++ = '0';
  *out++ = 'x';
  for (int k = digits - 1; k >= 0; --k) *out++ = kHex[(v >> (4 * k)) & 15];
  return out;
}
}  // namespace

char* cu_put_rsrc_hndl_1(const zq_resource_handle_t& h, char* out) {
  out = putHex(out, h.header[0], 4);
  *out++ = ' ';
  out = putHex(out, h.header[1], 4);
  for (uint32_t w : h.word) {
    *out++ = ' ';
    out = putHex(out, w, 8);
  }
  return out;
}

std::string cu_format_rsrc_hndl_1(const zq_resource_handle_t& h) {
  char text[CU_RSRC_HNDL_TEXT_LEN];
  return std::string(text, cu_put_rsrc_hndl_1(h, text));
}

cu_handle_key_t cu_handle_key_1(const zq_resource_handle_t& h) {
  return {uint32_t(h.header[0]) | uint32_t(h.header[1]) << 16, h.word[0], h.word[1], h.word[2], h.word[3]};
}

zq_resource_handle_t cu_handle_from_key_1(const cu_handle_key_t& key) {
  zq_resource_handle_t h;
  h.header[0] = static_cast<uint16_t>(key[0]);
  h.header[1] = static_cast<uint16_t>(key[0] >> 16);
  for (int i = 0; i < 4; ++i) h.word[i] = key[i + 1];
  return h;
}
