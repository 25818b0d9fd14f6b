/*
 * Converts C values to and from a flat encoding: a u32 type tag, then a payload whose shape
 * follows from the type. encodeC and decodeC are the entry points; putPayload and getPayload
 * recurse through arrays and structured data, carrying a depth so that the encoder nests no deeper
 * than the decoder accepts. Decoding allocates as it goes, so a failure part way trims the counts
 * and leaves decodeC to release the partial tree. Arena keeps decoded values and texts until it is
 * destroyed.
 */
#include "platform/rmc/c_values.h"

#include <cstring>

#include "platform/rmc/wire_value.h"

namespace zq::wire {

namespace {

void putPayload(Writer& w, zq_data_type_t t, zq_value_t v, int depth);

// The element type is not written here: the reader derives it from the array type in front,
// whereas each structured data element carries its own tag.
void putElements(Writer& w, zq_data_type_t elem, const zq_array_t* a, int depth) {
  uint32_t n = a ? a->count : 0;
  w.u32(n);
  for (uint32_t k = 0; k < n; ++k) putPayload(w, elem, a->elems[k], depth + 1);
}

void putPayload(Writer& w, zq_data_type_t t, zq_value_t v, int depth) {
  switch (t) {
    case ZQ_NONE: return;
    case ZQ_INT32: case ZQ_UINT32: w.u32(v.val_uint32); return;
    case ZQ_FLOAT32: { uint32_t b; std::memcpy(&b, &v.val_float32, 4); w.u32(b); return; }
    case ZQ_INT64: case ZQ_UINT64: w.u64(v.val_uint64); return;
    case ZQ_FLOAT64: { uint64_t b; std::memcpy(&b, &v.val_float64, 8); w.u64(b); return; }
    case ZQ_CHAR_PTR: w.str(v.ptr_char ? v.ptr_char : ""); return;
    case ZQ_BINARY_PTR:
      if (!v.ptr_binary) w.str("");
      else w.str(std::string_view(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length));
      return;
    case ZQ_RSRC_HANDLE_PTR: w.handle(v.ptr_rsrc_handle ? toWire(*v.ptr_rsrc_handle) : HandleBytes{}); return;
    case ZQ_SD_PTR: {
      const zq_structured_data_t* sd = v.ptr_sd;
      // A container that sits at MAX_VALUE_DEPTH goes out with count 0, its contents dropped
      // without an error, because getPayload refuses a value any deeper.
      uint32_t n = sd && depth < MAX_VALUE_DEPTH ? sd->count : 0;
      w.u32(n);
      for (uint32_t k = 0; k < n; ++k) {
        // An unknown type goes out as ZQ_NONE with no payload; getPayload would reject the whole
        // value on a tag it does not know.
        zq_data_type_t et = zq_is_known_type(sd->elems[k].data_type) ? sd->elems[k].data_type : ZQ_NONE;
        w.u32(et);
        putPayload(w, et, sd->elems[k].value, depth + 1);
      }
      return;
    }
    default:
      if (zq_is_array_type(t) && depth < MAX_VALUE_DEPTH) putElements(w, zq_array_elem_type(t), v.ptr_array, depth);
      else if (zq_is_array_type(t)) w.u32(0);
      return;
  }
}

bool getPayload(Reader& r, zq_data_type_t t, zq_value_t* v, int depth);

bool getElements(Reader& r, zq_data_type_t elem, zq_value_t* v, int depth) {
  // The argument is the least number of bytes an element takes: none for ZQ_NONE, whose payload is
  // empty, at least one for other types.
  uint32_t n = r.count(elem == ZQ_NONE ? 0 : 1);
  if (!r.ok()) return false;
  if (n == 0) {
    v->ptr_array = cu_ptr_empty_array;
    return true;
  }
  zq_array_t* a = zq_alloc_array(n);
  if (!a) return false;
  v->ptr_array = a;
  for (uint32_t k = 0; k < n; ++k) {
    if (!getPayload(r, elem, &a->elems[k], depth + 1)) {
      a->count = k + 1;  // release what was filled, the failed element's part included
      return false;
    }
  }
  return true;
}

bool getPayload(Reader& r, zq_data_type_t t, zq_value_t* v, int depth) {
  // Zeroed before anything can fail, so that a release after an early return finds a null pointer
  // here and not leftover bytes.
  std::memset(v, 0, sizeof *v);
  if (depth > MAX_VALUE_DEPTH) return false;
  switch (t) {
    case ZQ_NONE: return true;
    case ZQ_INT32: case ZQ_UINT32: v->val_uint32 = r.u32(); return r.ok();
    case ZQ_FLOAT32: { uint32_t b = r.u32(); std::memcpy(&v->val_float32, &b, 4); return r.ok(); }
    case ZQ_INT64: case ZQ_UINT64: v->val_uint64 = r.u64(); return r.ok();
    case ZQ_FLOAT64: { uint64_t b = r.u64(); std::memcpy(&v->val_float64, &b, 8); return r.ok(); }
    case ZQ_CHAR_PTR: {
      std::string s = r.str();
      if (!r.ok()) return false;
      v->ptr_char = zq_alloc_string(s.c_str());
      return v->ptr_char != nullptr;
    }
    case ZQ_BINARY_PTR: {
      std::string_view s = r.strView();
      if (!r.ok()) return false;
      v->ptr_binary = zq_alloc_binary(s.data(), static_cast<uint32_t>(s.size()));
      return v->ptr_binary != nullptr;
    }
    case ZQ_RSRC_HANDLE_PTR: {
      HandleBytes h = r.handle();
      if (!r.ok()) return false;
      v->ptr_rsrc_handle = zq_alloc_handle(fromWire(h));
      return v->ptr_rsrc_handle != nullptr;
    }
    case ZQ_SD_PTR: {
      uint32_t n = r.count(4);
      if (!r.ok()) return false;
      zq_structured_data_t* sd = zq_alloc_sd(n);
      if (!sd) return false;
      v->ptr_sd = sd;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t et = r.u32();
        if (!r.ok() || !zq_is_known_type(static_cast<int>(et))) {
          // The count must cover just the elements that were started, since the release goes by
          // it. A bad tag at k = 2 leaves 2 elements; a payload that fails at k = 2 leaves 3, as
          // it may already have allocated part of its value.
          sd->count = k;
          return false;
        }
        sd->elems[k].data_type = static_cast<zq_data_type_t>(et);
        if (!getPayload(r, sd->elems[k].data_type, &sd->elems[k].value, depth + 1)) {
          sd->count = k + 1;
          return false;
        }
      }
      return true;
    }
    default:
      if (!zq_is_array_type(t)) return false;
      return getElements(r, zq_array_elem_type(t), v, depth);
  }
}

}  // namespace

HandleBytes toWire(const zq_resource_handle_t& h) {
  HandleBytes b;
  b.header[0] = h.header[0];
  b.header[1] = h.header[1];
  for (int k = 0; k < 4; ++k) b.word[k] = h.word[k];
  return b;
}

zq_resource_handle_t fromWire(const HandleBytes& b) {
  zq_resource_handle_t h;
  h.header[0] = b.header[0];
  h.header[1] = b.header[1];
  for (int k = 0; k < 4; ++k) h.word[k] = b.word[k];
  return h;
}

std::string encodeC(zq_data_type_t type, zq_value_t value) {
  Writer w;
  zq_data_type_t t = zq_is_known_type(type) ? type : ZQ_NONE;
  w.u32(t);
  putPayload(w, t, value, 0);
  return w.take();
}

bool decodeC(std::string_view encoded, zq_data_type_t* type, zq_value_t* value) {
  Reader r(encoded);
  uint32_t t = r.u32();
  std::memset(value, 0, sizeof *value);
  if (!r.ok() || !zq_is_known_type(static_cast<int>(t))) return false;
  *type = static_cast<zq_data_type_t>(t);
  // Bytes left over after the value make it malformed too, even though it decoded. The partial or
  // complete tree is freed before the zeroing, which would lose its pointers; the caller gets a
  // zero value and owns nothing.
  if (!getPayload(r, *type, value, 0) || !r.atEnd()) {
    zq_free_value(*type, *value);
    std::memset(value, 0, sizeof *value);
    return false;
  }
  return true;
}

Arena::~Arena() {
  for (auto& [t, v] : iv_values) zq_free_value(t, v);
}

char* Arena::text(std::string_view s) {
  // Each text has its own heap block, so pointers handed out earlier stay valid when the vector
  // grows.
  iv_texts.push_back(std::make_unique<char[]>(s.size() + 1));
  std::memcpy(iv_texts.back().get(), s.data(), s.size());
  iv_texts.back()[s.size()] = '\0';
  return iv_texts.back().get();
}

zq_value_t Arena::value(std::string_view encoded, zq_data_type_t* type) {
  zq_value_t v;
  // decodeC may fail with *type already set or never written, so it is reset here. Only successes
  // are recorded for the destructor, since decodeC has released what a failure allocated.
  if (!decodeC(encoded, type, &v)) {
    *type = ZQ_NONE;
    std::memset(&v, 0, sizeof v);
    return v;
  }
  iv_values.emplace_back(*type, v);
  return v;
}

}  // namespace zq::wire
