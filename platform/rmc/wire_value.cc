/*
 * Builds, checks and converts encoded attribute values, and makes outside text printable. The enc
 * builders write a type code and then the payload. Two parallel walks read that layout back:
 * readPayload copies it into a Writer for readValue, and payloadToExpr turns it into expression
 * values for toExpr. A change to the layout of one data type must therefore reach the builder and
 * both walks. Malformed input fails the shared Reader, and its sticky failure decides whether a
 * result is handed out.
 */
#include "platform/rmc/wire_value.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq::wire {

namespace {

// Declared ahead because readElements and readPayload call each other, for example on an array of
// structures that hold arrays.
bool readPayload(Reader& r, uint32_t type, Writer* w, int depth);

// Array elements carry no type of their own, so elemType from the array code applies to them all.
// The count is checked against the bytes left before it is copied, so a huge count cannot start a
// long loop.
bool readElements(Reader& r, uint32_t elemType, Writer* w, int depth) {
  uint32_t n = r.count(elemType == DT_NONE ? 0 : 1);
  if (!r.ok()) return false;
  w->u32(n);
  for (uint32_t k = 0; k < n; ++k) {
    if (!readPayload(r, elemType, w, depth + 1)) return false;
  }
  return true;
}

// Copies one payload of a known type from r to w, checking every length.
bool readPayload(Reader& r, uint32_t type, Writer* w, int depth) {
  // The outermost payload has depth 0 and each array or structure adds one, so depth 16 still
  // passes and 17 fails. The input chooses its own nesting; without this limit it could exhaust
  // the stack.
  if (depth > MAX_VALUE_DEPTH) { r.fail(); return false; }
  switch (type) {
    case DT_NONE: return true;
    case DT_INT32: case DT_UINT32: case DT_FLOAT32: w->u32(r.u32()); break;
    case DT_INT64: case DT_UINT64: case DT_FLOAT64: w->u64(r.u64()); break;
    case DT_CHAR_PTR: case DT_BINARY_PTR: w->str(r.strView()); break;
    case DT_RSRC_HANDLE_PTR: w->handle(r.handle()); break;
    case DT_SD_PTR: {
      // Each element has at least its 4-byte type code, so a count of 3 with 10 bytes left is
      // refused here, since 12 would be needed.
      uint32_t n = r.count(4);
      w->u32(n);
      for (uint32_t k = 0; k < n && r.ok(); ++k) {
        uint32_t t = r.u32();
        if (!isKnownType(t)) { r.fail(); return false; }
        w->u32(t);
        if (!readPayload(r, t, w, depth + 1)) return false;
      }
      break;
    }
    default:
      // Codes such as 0, 12 or 23 end up here and fail the reader; 14 passes as an array of type
      // 3.
      if (!isArrayType(type)) { r.fail(); return false; }
      return readElements(r, elementType(type), w, depth);
  }
  return r.ok();
}

// Reads one payload as an expression value. The names belong to the outermost structure, so nested
// payloads get nullptr. After a failed read the result may hold zeros or part of the items; the
// caller must test r before using it.
expr::Value payloadToExpr(Reader& r, uint32_t type, const std::vector<std::string>* names, int depth) {
  using expr::Value;
  if (depth > MAX_VALUE_DEPTH) { r.fail(); return Value::none(); }
  switch (type) {
    case DT_NONE: return Value::none();
    case DT_INT32: return Value::ofInt(static_cast<int32_t>(r.u32()));
    case DT_UINT32: return Value::ofUint(r.u32());
    case DT_INT64: return Value::ofInt(static_cast<int64_t>(r.u64()));
    case DT_UINT64: return Value::ofUint(r.u64());
    // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0, where an
    // assignment would give 1065353216.0.
    case DT_FLOAT32: { uint32_t b = r.u32(); float f; std::memcpy(&f, &b, 4); return Value::ofFloat(f); }
    case DT_FLOAT64: { uint64_t b = r.u64(); double f; std::memcpy(&f, &b, 8); return Value::ofFloat(f); }
    case DT_CHAR_PTR: case DT_BINARY_PTR: return Value::ofText(r.str());
    case DT_RSRC_HANDLE_PTR: {
      HandleBytes h = r.handle();
      return Value::ofHandle(expr::HandleValue{h.header[0], h.header[1], {h.word[0], h.word[1], h.word[2], h.word[3]}});
    }
    case DT_SD_PTR: {
      uint32_t n = r.count(4);
      std::vector<Value> items;
      for (uint32_t k = 0; k < n && r.ok(); ++k) {
        uint32_t t = r.u32();
        if (!isKnownType(t)) { r.fail(); break; }
        items.push_back(payloadToExpr(r, t, nullptr, depth + 1));
      }
      return Value::ofStruct(std::move(items), names ? *names : std::vector<std::string>{});
    }
    default: {
      if (!isArrayType(type)) { r.fail(); return Value::none(); }
      uint32_t n = r.count(elementType(type) == DT_NONE ? 0 : 1);
      std::vector<Value> items;
      for (uint32_t k = 0; k < n && r.ok(); ++k) items.push_back(payloadToExpr(r, elementType(type), nullptr, depth + 1));
      return Value::ofArray(std::move(items));
    }
  }
}

std::string start(uint32_t type, Writer& w) {
  w.u32(type);
  return {};
}

}  // namespace

// Accepts 1 to 11 and 13 to 22. The gap at 12 matters because elementType(12) would give 1, a
// valid code.
bool isKnownType(uint32_t t) { return (t >= DT_NONE && t <= DT_SD_PTR) || isArrayType(t); }

const char* typeName(uint32_t t) {
  static const char* names[] = {"?", "None", "Int32", "Uint32", "Int64", "Uint64", "Float32", "Float64",
                                "CharPtr", "BinaryPtr", "RsrcHandlePtr", "SDPtr", "?", "Int32Array",
                                "Uint32Array", "Int64Array", "Uint64Array", "Float32Array", "Float64Array",
                                "CharPtrArray", "BinaryPtrArray", "RsrcHandlePtrArray", "SDPtrArray"};
  // The table is indexed by the code itself, with "?" filling 0 and 12, so a new type must go in
  // at its own number. Codes past the end also give "?".
  return t < sizeof names / sizeof names[0] ? names[t] : "?";
}

std::string encNone() { Writer w; start(DT_NONE, w); return w.take(); }
std::string encUint32(uint32_t v) { Writer w; start(DT_UINT32, w); w.u32(v); return w.take(); }
std::string encInt32(int32_t v) { Writer w; start(DT_INT32, w); w.i32(v); return w.take(); }
std::string encUint64(uint64_t v) { Writer w; start(DT_UINT64, w); w.u64(v); return w.take(); }
std::string encInt64(int64_t v) { Writer w; start(DT_INT64, w); w.u64(static_cast<uint64_t>(v)); return w.take(); }
std::string encFloat64(double v) {
  Writer w; start(DT_FLOAT64, w); uint64_t b; std::memcpy(&b, &v, 8); w.u64(b); return w.take();
}
std::string encText(std::string_view v) { Writer w; start(DT_CHAR_PTR, w); w.str(v); return w.take(); }
std::string encBinary(std::string_view v) { Writer w; start(DT_BINARY_PTR, w); w.str(v); return w.take(); }
std::string encHandle(const HandleBytes& h) { Writer w; start(DT_RSRC_HANDLE_PTR, w); w.handle(h); return w.take(); }
// Layout is array code, count, then bare elements: {7, 9} takes 4 + 4 + 8 = 16 bytes. The other
// array builders follow the same pattern.
std::string encUint32Array(const std::vector<uint32_t>& v) {
  Writer w; start(DT_UINT32_ARRAY, w); w.u32(static_cast<uint32_t>(v.size()));
  for (uint32_t x : v) w.u32(x);
  return w.take();
}
std::string encUint64Array(const std::vector<uint64_t>& v) {
  Writer w; start(DT_UINT64_ARRAY, w); w.u32(static_cast<uint32_t>(v.size()));
  for (uint64_t x : v) w.u64(x);
  return w.take();
}
std::string encTextArray(const std::vector<std::string>& v) {
  Writer w; start(DT_CHAR_PTR_ARRAY, w); w.u32(static_cast<uint32_t>(v.size()));
  for (const auto& x : v) w.str(x);
  return w.take();
}
std::string encHandleArray(const std::vector<HandleBytes>& v) {
  Writer w; start(DT_RSRC_HANDLE_PTR_ARRAY, w); w.u32(static_cast<uint32_t>(v.size()));
  for (const auto& x : v) w.handle(x);
  return w.take();
}
// Elements are appended raw because each must already start with its own type code, as the other
// builders produce it. One encUint32 element (8 bytes) gives a structure of 16 bytes. The elements
// are not checked here.
std::string encStruct(const std::vector<std::string>& elements) {
  Writer w; start(DT_SD_PTR, w); w.u32(static_cast<uint32_t>(elements.size()));
  for (const auto& e : elements) w.raw(e);
  return w.take();
}

// Rebuilds the value in a separate Writer and assigns *out after the whole value has been read, so
// *out keeps its old content on failure. Bytes after the value stay in r for the next read.
bool readValue(Reader& r, std::string* out) {
  uint32_t type = r.u32();
  if (!r.ok() || !isKnownType(type)) { r.fail(); return false; }
  Writer w;
  w.u32(type);
  if (!readPayload(r, type, &w, 0)) return false;
  *out = w.take();
  return true;
}

bool validValue(std::string_view encoded) {
  Reader r(encoded);
  std::string tmp;
  // readValue alone would accept trailing bytes; atEnd makes them an error.
  return readValue(r, &tmp) && r.atEnd();
}

// Looks at the type code alone. Input shorter than 4 bytes gives 0, which is no known type.
uint32_t valueType(std::string_view encoded) {
  Reader r(encoded);
  return r.u32();
}

expr::Value toExpr(std::string_view encoded, const std::vector<std::string>* fieldNames) {
  Reader r(encoded);
  uint32_t type = r.u32();
  if (!r.ok() || !isKnownType(type)) return expr::Value::none();
  expr::Value v = payloadToExpr(r, type, fieldNames, 0);
  // A failure deep inside discards the whole value, so no half-read structure gets out. Trailing
  // bytes are not looked at here.
  return r.ok() ? v : expr::Value::none();
}

std::string printableText(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up compare above 0x20 and pass unchanged. An escape byte
  // 0x1b becomes the four characters \x1b: 0x1b >> 4 picks '1' and 0x1b & 15 picks 'b'.
  for (unsigned char ch : text) {
    if ((ch >= 0x20 && ch != 0x7f) || (keepLineBreaks && (ch == '\n' || ch == '\t'))) {
      out += static_cast<char>(ch);
      continue;
    }
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

// Malformed input shows as the text of a NONE value, not as an error.
std::string valueText(std::string_view encoded) {
  expr::Value v = toExpr(encoded);
  return v.toString();
}

}  // namespace zq::wire
