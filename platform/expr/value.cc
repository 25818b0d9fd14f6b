/*
 * Converts values to text, reads handles back from text and looks up fields of structured values.
 * parseHandleText calls parseHexWord six times on one shrinking view, and the padded form that
 * toString prints for a handle parses back to an equal handle.
 */
#include "platform/expr/value.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace zq::expr {

namespace {

// Takes one number off the front of rest; on failure both rest and *out stay unchanged.
bool parseHexWord(std::string_view& rest, uint64_t limit, uint64_t* out) {
  size_t p = 0;
  while (p < rest.size() && std::isspace(static_cast<unsigned char>(rest[p]))) ++p;
  if (p + 1 < rest.size() && rest[p] == '0' && (rest[p + 1] == 'x' || rest[p + 1] == 'X')) p += 2;
  uint64_t v = 0;
  size_t digits = 0;
  while (p < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[p]))) {
    char c = rest[p];
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    v = v * 16 + static_cast<uint64_t>(d);
    // Checking after each digit stops v before it can wrap, given limits of at most 32 bits. The
    // digit cap also bounds leading zeros.
    if (v > limit || ++digits > 16) return false;
    ++p;
  }
  if (digits == 0) return false;
  rest.remove_prefix(p);
  *out = v;
  return true;
}

}  // namespace

bool parseHandleText(std::string_view text, HandleValue* out) {
  // Filled locally so that *out changes only when the whole text is valid.
  HandleValue h;
  uint64_t v = 0;
  std::string_view rest = text;
  if (!parseHexWord(rest, 0xFFFF, &v)) return false;
  h.low = static_cast<uint16_t>(v);
  if (!parseHexWord(rest, 0xFFFF, &v)) return false;
  h.high = static_cast<uint16_t>(v);
  for (auto& w : h.words) {
    if (!parseHexWord(rest, 0xFFFFFFFFu, &v)) return false;
    w = static_cast<uint32_t>(v);
  }
  for (char c : rest) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  *out = h;
  return true;
}

// Names win over indexes. The pointer refers into items, so it lasts only while they are
// unchanged.
const Value* Value::field(std::string_view name) const {
  if (kind != Kind::STRUCT) return nullptr;
  for (size_t k = 0; k < fields.size() && k < items.size(); ++k) {
    if (fields[k] == name) return &items[k];
  }
  // Nine digits at most keep the index below 1,000,000,000, so it cannot overflow.
  if (name.empty() || name.size() > 9) return nullptr;
  size_t index = 0;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return nullptr;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index < items.size() ? &items[index] : nullptr;
}

std::string Value::toString() const {
  char buf[96];
  switch (kind) {
    case Kind::NONE: return "";
    case Kind::INT: std::snprintf(buf, sizeof buf, "%" PRId64, i); return buf;
    case Kind::UINT: std::snprintf(buf, sizeof buf, "%" PRIu64, u); return buf;
    // `%g` keeps six significant digits: 1234567.0 prints as 1.23457e+06.
    case Kind::FLOAT: std::snprintf(buf, sizeof buf, "%g", f); return buf;
    case Kind::TEXT: return text;
    case Kind::HANDLE:
      std::snprintf(buf, sizeof buf, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", handle.low,
                    handle.high, handle.words[0], handle.words[1], handle.words[2], handle.words[3]);
      return buf;
    case Kind::ARRAY:
    case Kind::STRUCT: {
      std::string s = "{";
      for (size_t k = 0; k < items.size(); ++k) {
        if (k) s += ", ";
        // Text is quoted only inside a list or structure; on its own it is returned bare.
        if (items[k].kind == Kind::TEXT) s += "\"" + items[k].text + "\"";
        else s += items[k].toString();
      }
      return s + "}";
    }
  }
  return "";
}

}  // namespace zq::expr
