/*
 * Converts typed values to bytes and back. The form is a 4-byte type code and a payload: a number
 * of 4 or 8 bytes, or for pointer types a presence byte and then the contents. putPayload writes
 * it and getPayload, with getArray and getSd, reads it; both sides recurse, so a change to one
 * needs the same change in the other. Malformed input ends in a ValueError thrown by bad. A
 * decoded value belongs to the caller, who frees it with zq_free_value.
 */
#include "platform/sr/value_codec.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sr/byte_io.h"

namespace zq::sr {

namespace {

// Bounds the recursion that input can cause. The outermost payload has depth 0 and each array
// element or field adds one, so depth 8 is still read and depth 9 is refused.
constexpr int kMaxDepth = 8;

// Writer and reader both ask this, which keeps the width of a number the same on both sides.
bool isWide(zq_data_type_t t) { return t == ZQ_INT64 || t == ZQ_UINT64 || t == ZQ_FLOAT64; }

// Writes the 20 bytes that decodeHandle expects, in the same order.
void putHandle(ByteWriter& w, const zq_resource_handle_t& h) {
  w.u16(h.header[0]);
  w.u16(h.header[1]);
  for (uint32_t word : h.word) w.u32(word);
}

void putValue(ByteWriter& w, zq_data_type_t t, zq_value_t v, bool withType);

// The payload of a value of type t (no type code).
void putPayload(ByteWriter& w, zq_data_type_t t, zq_value_t v) {
  if (t == ZQ_NONE) return;
  if (!zq_is_ptr_type(t)) {
    // Signed and floating values are written through the unsigned member of the union, so their
    // bits are kept as they are.
    if (isWide(t)) w.u64(v.val_uint64);
    else w.u32(v.val_uint32);
    return;
  }
  // The pointer members share the union's storage, so testing ptr_char finds a null of any pointer
  // type. A null value is a single 0 byte.
  if (v.ptr_char == nullptr) {
    w.u8(0);
    return;
  }
  w.u8(1);
  if (zq_is_array_type(t)) {
    // Elements carry no type code because the array type implies it. An array of two handles takes
    // 4 + 1 + 4 + 2 * (1 + 20) = 51 bytes. Fields of structured data may differ in type, so each
    // has its own code.
    zq_data_type_t et = zq_array_elem_type(t);
    w.u32(v.ptr_array->count);
    for (uint32_t i = 0; i < v.ptr_array->count; ++i) putPayload(w, et, v.ptr_array->elems[i]);
    return;
  }
  switch (t) {
    case ZQ_CHAR_PTR:
      w.lenBytes(v.ptr_char, std::strlen(v.ptr_char));
      break;
    case ZQ_BINARY_PTR:
      w.lenBytes(v.ptr_binary->data, v.ptr_binary->length);
      break;
    case ZQ_RSRC_HANDLE_PTR:
      putHandle(w, *v.ptr_rsrc_handle);
      break;
    case ZQ_SD_PTR:
      w.u32(v.ptr_sd->count);
      for (uint32_t i = 0; i < v.ptr_sd->count; ++i) {
        putValue(w, v.ptr_sd->elems[i].data_type, v.ptr_sd->elems[i].value, true);
      }
      break;
    default:
      break;
  }
}

void putValue(ByteWriter& w, zq_data_type_t t, zq_value_t v, bool withType) {
  if (withType) w.u32(static_cast<uint32_t>(t));
  putPayload(w, t, v);
}

// Frees a partly built value when decoding fails.
struct ValueGuard {
  zq_data_type_t type;
  zq_value_t value;
  bool armed = true;
  ~ValueGuard() {
    // Runs when an element fails to decode, and frees the elements read before it. Elements not
    // yet filled must be in a state that zq_free_value accepts.
    if (armed) zq_free_value(type, value);
  }
};

[[noreturn]] void bad(const char* what) { throw ValueError(std::string("malformed value: ") + what); }

zq_value_t getPayload(ByteReader& r, zq_data_type_t t, int depth);

zq_data_type_t getType(ByteReader& r) {
  uint32_t code = r.u32();
  // The read must be checked first, since the code means nothing if the input ended early.
  if (!r.ok()) bad("truncated type");
  if (!zq_is_known_type(static_cast<int>(code))) bad("unknown type");
  return static_cast<zq_data_type_t>(code);
}

zq_value_t getArray(ByteReader& r, zq_data_type_t t, int depth) {
  zq_data_type_t et = zq_array_elem_type(t);
  // The count is checked against the bytes left before memory is requested: 0x0fffffff with 4
  // bytes left is refused at once.
  uint32_t count = r.u32();
  // Every element takes at least one byte (a presence byte or a number).
  if (!r.ok() || count > r.remaining()) bad("array count");
  zq_value_t v{};
  if (count == 0) {
    v.ptr_array = cu_ptr_empty_array;
    return v;
  }
  v.ptr_array = zq_alloc_array(count);
  if (!v.ptr_array) bad("out of memory");
  ValueGuard g{t, v};
  for (uint32_t i = 0; i < count; ++i) v.ptr_array->elems[i] = getPayload(r, et, depth + 1);
  // From here the caller owns the array, so the guard must let go of it.
  g.armed = false;
  return v;
}

zq_value_t getSd(ByteReader& r, int depth) {
  uint32_t count = r.u32();
  // An element takes at least its 4-byte type code.
  if (!r.ok() || count > r.remaining() / 4) bad("structured data count");
  zq_value_t v{};
  v.ptr_sd = zq_alloc_sd(count);
  if (!v.ptr_sd) bad("out of memory");
  ValueGuard g{ZQ_SD_PTR, v};
  for (uint32_t i = 0; i < count; ++i) {
    zq_data_type_t et = getType(r);
    // The type is stored only after its value was read. If getPayload throws, the guard does not
    // see a type whose value was never filled in.
    v.ptr_sd->elems[i].value = getPayload(r, et, depth + 1);
    v.ptr_sd->elems[i].data_type = et;
  }
  g.armed = false;
  return v;
}

zq_value_t getPayload(ByteReader& r, zq_data_type_t t, int depth) {
  if (depth > kMaxDepth) bad("nested too deep");
  zq_value_t v{};
  if (t == ZQ_NONE) return v;
  if (!zq_is_ptr_type(t)) {
    if (isWide(t)) v.val_uint64 = r.u64();
    else v.val_uint32 = r.u32();
    if (!r.ok()) bad("truncated number");
    return v;
  }
  uint8_t present = r.u8();
  // Only 0 and 1 are accepted, so that a decoded value encodes back to the same bytes.
  if (!r.ok() || present > 1) bad("presence byte");
  if (present == 0) return v;
  if (zq_is_array_type(t)) return getArray(r, t, depth);
  switch (t) {
    case ZQ_CHAR_PTR: {
      std::string_view s = r.lenBytes();
      if (!r.ok()) bad("truncated text");
      // The writer measures text with strlen, so "a" followed by a zero byte would be written back
      // with length 1 instead of 2.
      if (s.find('\0') != std::string_view::npos) bad("text holds a NUL");
      v.ptr_char = static_cast<char*>(std::malloc(s.size() + 1));
      if (!v.ptr_char) bad("out of memory");
      std::memcpy(v.ptr_char, s.data(), s.size());
      v.ptr_char[s.size()] = '\0';
      return v;
    }
    case ZQ_BINARY_PTR: {
      std::string_view s = r.lenBytes();
      if (!r.ok()) bad("truncated binary");
      v.ptr_binary = zq_alloc_binary(s.data(), static_cast<uint32_t>(s.size()));
      if (!v.ptr_binary) bad("out of memory");
      return v;
    }
    case ZQ_RSRC_HANDLE_PTR: {
      zq_resource_handle_t h;
      if (!decodeHandle(r.bytes(20), &h)) bad("truncated handle");
      v.ptr_rsrc_handle = zq_alloc_handle(h);
      if (!v.ptr_rsrc_handle) bad("out of memory");
      return v;
    }
    case ZQ_SD_PTR:
      return getSd(r, depth);
    default:
      bad("unknown type");
  }
}

}  // namespace

// A 32-bit number takes 8 bytes in all, a 64-bit one 12, and a null pointer 5.
std::string encodeValue(zq_data_type_t type, zq_value_t value) {
  ByteWriter w;
  putValue(w, type, value, true);
  auto& b = w.buffer();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

zq_value_t decodeValue(std::string_view bytes, zq_data_type_t* type) {
  ByteReader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  zq_data_type_t t = getType(r);
  zq_value_t v = getPayload(r, t, 0);
  if (!r.atEnd()) {
    // No guard holds the finished value here, so it is freed by hand before the throw.
    zq_free_value(t, v);
    bad("trailing bytes");
  }
  // Set only on success; the caller may pass null if the type is not needed.
  if (type) *type = t;
  return v;
}

bool valueIsWellFormed(std::string_view bytes) {
  try {
    zq_data_type_t t;
    // Does a full decode and frees the result, so it accepts exactly what decodeValue accepts.
    zq_value_t v = decodeValue(bytes, &t);
    zq_free_value(t, v);
    return true;
  } catch (const ValueError&) {
    return false;
  }
}

std::string encodeHandle(const zq_resource_handle_t& h) {
  ByteWriter w;
  putHandle(w, h);
  auto& b = w.buffer();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

bool decodeHandle(std::string_view bytes, zq_resource_handle_t* h) {
  // Longer input is refused as well as shorter, and h is then left untouched.
  if (bytes.size() != 20) return false;
  ByteReader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  h->header[0] = r.u16();
  h->header[1] = r.u16();
  for (auto& word : h->word) word = r.u32();
  return r.ok();
}

}  // namespace zq::sr
