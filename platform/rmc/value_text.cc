// Text forms of values for the command-line tools: ATTR=VALUE parsing.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/rmc/wire_value.h"

namespace zq::wire {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Trims first and then strips one pair of matching quotes, so blanks inside the quotes survive.
// There are no escape sequences, and a lone or mismatched quote stays in the text.
std::string unquote(std::string_view s) {
  s = trim(s);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return std::string(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

// Splits "{a, b}" or "a, b" at top-level commas, keeping quoted texts and nested braces whole.
bool splitList(std::string_view s, std::vector<std::string_view>* out) {
  // The parts are views into the caller's text, which must outlive them. After a false return, out
  // may already hold some parts.
  s = trim(s);
  if (!s.empty() && s.front() == '{') {
    if (s.back() != '}') return false;
    s = trim(s.substr(1, s.size() - 2));
  }
  // {} and blank text give zero parts, whereas "1," gives two, the second one empty, because the
  // tail after the last comma is added below.
  if (s.empty()) return true;
  int depth = 0;
  char quote = 0;
  size_t begin = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (quote) { if (c == quote) quote = 0; continue; }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '{') ++depth;
    else if (c == '}') { if (--depth < 0) return false; }
    else if (c == ',' && depth == 0) { out->push_back(trim(s.substr(begin, k - begin))); begin = k + 1; }
  }
  if (quote || depth) return false;
  out->push_back(trim(s.substr(begin)));
  return true;
}

bool parseUnsigned(std::string_view s, uint64_t limit, uint64_t* out) {
  std::string t = unquote(s);
  // strtoull would accept a leading minus and wrap the number to a huge value, so it is refused
  // beforehand.
  if (t.empty() || t[0] == '-') return false;
  // strtoull reports overflow through errno and does not clear it on success, hence the reset.
  // Base 0 reads 0x10 as 16 and 010 as 8, and the test of *end refuses trailing characters as in
  // 12ab.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(t.c_str(), &end, 0);
  if (errno || *end || v > limit) return false;
  *out = v;
  return true;
}

bool parseSigned(std::string_view s, int64_t lo, int64_t hi, int64_t* out) {
  std::string t = unquote(s);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parseHandle(std::string_view s, HandleBytes* out) {
  expr::HandleValue h;
  if (!expr::parseHandleText(unquote(s), &h)) return false;
  out->header[0] = h.low;
  out->header[1] = h.high;
  for (int k = 0; k < 4; ++k) out->word[k] = h.words[k];
  return true;
}

bool parsePayload(uint32_t type, std::string_view text, Writer* w, int depth);

// A structured-data element: "u32:5", "u64:7", "i32:-1", "str:x", "rh:0x.. ..", or a bare
// number (u32, or u64 when it does not fit) or text.
bool parseSdElement(std::string_view text, Writer* w, int depth) {
  // A prefix forces a type that bare text would not get: str:42 is a text while 42 is a u32, and
  // -1 needs i32: or i64: to be a number, since bare it fails the unsigned parse and becomes a
  // text.
  static const struct { const char* prefix; uint32_t type; } kinds[] = {
      {"u32:", DT_UINT32}, {"u64:", DT_UINT64}, {"i32:", DT_INT32}, {"i64:", DT_INT64},
      {"str:", DT_CHAR_PTR}, {"bin:", DT_BINARY_PTR}, {"rh:", DT_RSRC_HANDLE_PTR},
      {"u32[]:", DT_UINT32_ARRAY}, {"u64[]:", DT_UINT64_ARRAY}, {"str[]:", DT_CHAR_PTR_ARRAY},
      {"rh[]:", DT_RSRC_HANDLE_PTR_ARRAY}, {"sd:", DT_SD_PTR}};
  for (const auto& k : kinds) {
    size_t n = std::strlen(k.prefix);
    if (text.substr(0, n) == k.prefix) {
      w->u32(k.type);
      return parsePayload(k.type, text.substr(n), w, depth + 1);
    }
  }
  uint64_t u;
  // Quotes mark a text even around digits, but parseUnsigned strips them, so the first character
  // is tested as well. The successful parse before it guarantees that text is not empty.
  if (parseUnsigned(text, UINT64_MAX, &u) && text.front() != '"' && text.front() != '\'') {
    uint32_t t = u > UINT32_MAX ? DT_UINT64 : DT_UINT32;
    w->u32(t);
    return parsePayload(t, text, w, depth + 1);
  }
  w->u32(DT_CHAR_PTR);
  return parsePayload(DT_CHAR_PTR, text, w, depth + 1);
}

// Appends the payload without its type number, which the caller has to settle. On false the writer
// may hold a partial value and must be discarded, as parseValueText does.
bool parsePayload(uint32_t type, std::string_view text, Writer* w, int depth) {
  // parsePayload and parseSdElement call each other, so this bound keeps deeply nested input from
  // exhausting the stack.
  if (depth > MAX_VALUE_DEPTH) return false;
  uint64_t u = 0;
  int64_t i = 0;
  switch (type) {
    case DT_NONE: return true;
    case DT_UINT32: if (!parseUnsigned(text, UINT32_MAX, &u)) return false; w->u32(static_cast<uint32_t>(u)); return true;
    case DT_UINT64: if (!parseUnsigned(text, UINT64_MAX, &u)) return false; w->u64(u); return true;
    case DT_INT32: if (!parseSigned(text, INT32_MIN, INT32_MAX, &i)) return false; w->i32(static_cast<int32_t>(i)); return true;
    case DT_INT64: if (!parseSigned(text, INT64_MIN, INT64_MAX, &i)) return false; w->u64(static_cast<uint64_t>(i)); return true;
    case DT_FLOAT32: case DT_FLOAT64: {
      std::string t = unquote(text);
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      if (t.empty() || *end) return false;
      // The raw bit pattern goes out as an integer, which gives floats the same byte order as the
      // other numbers.
      if (type == DT_FLOAT32) { float f = static_cast<float>(d); uint32_t b; std::memcpy(&b, &f, 4); w->u32(b); }
      else { uint64_t b; std::memcpy(&b, &d, 8); w->u64(b); }
      return true;
    }
    case DT_CHAR_PTR: case DT_BINARY_PTR: w->str(unquote(text)); return true;
    case DT_RSRC_HANDLE_PTR: {
      HandleBytes h;
      if (!parseHandle(text, &h)) return false;
      w->handle(h);
      return true;
    }
    case DT_SD_PTR: {
      std::vector<std::string_view> parts;
      if (!splitList(text, &parts)) return false;
      // The element count comes first. Each element here then carries its own type number, while
      // array elements below share the one implied by the array type.
      w->u32(static_cast<uint32_t>(parts.size()));
      for (auto p : parts) {
        if (!parseSdElement(p, w, depth)) return false;
      }
      return true;
    }
    default: {
      if (!isArrayType(type)) return false;
      std::vector<std::string_view> parts;
      if (!splitList(text, &parts)) return false;
      w->u32(static_cast<uint32_t>(parts.size()));
      for (auto p : parts) {
        if (!parsePayload(elementType(type), p, w, depth + 1)) return false;
      }
      return true;
    }
  }
}

}  // namespace

// Writes the type number and then the payload: 42 as DT_UINT32 becomes 4 bytes of type and 4 of
// value. *out is assigned only on success and *error only on failure; the other keeps its old
// content.
bool parseValueText(uint32_t type, std::string_view text, std::string* out, std::string* error) {
  if (!isKnownType(type)) {
    *error = "unknown data type " + std::to_string(type);
    return false;
  }
  Writer w;
  w.u32(type);
  if (!parsePayload(type, text, &w, 0)) {
    *error = "\"" + std::string(text) + "\" is not a valid " + typeName(type) + " value";
    return false;
  }
  *out = w.take();
  return true;
}

}  // namespace zq::wire
