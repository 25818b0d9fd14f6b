// Variable strings. Callers write `value` directly, so every operation takes the text's length
// from its NUL (never beyond the capacity) and keeps `len` only as a hint.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarnwick/tarnwick.h"

// Callers reach the record's fields in place, so a field that moves must stop the build here. The
// 24 bytes in front of `value` are also the header size that allocate adds to the capacity.
static_assert(offsetof(qel_varstring, ref) == 4 && offsetof(qel_varstring, u) == 8);
static_assert(offsetof(qel_varstring, len) == 16 && offsetof(qel_varstring, max_len) == 20);
static_assert(offsetof(qel_varstring, value) == 24);

namespace {

constexpr unsigned kTag = 0x0A5E0000;
// Covers bits 16 to 27, which leaves the failed bit (28) out of the tag check: 0x1A5E0000 still
// counts as a variable string.
constexpr unsigned kTagMask = 0x0FFF0000;
// Keeps lengths below 2^31, so the casts to `unsigned` for `len` lose nothing.
constexpr unsigned kMaxCapacity = 0x7FFFFFF0;

std::size_t capacityOf(const qel_varstring* v) { return std::size_t(v->u.capacity); }
// The text's storage: `value` holds `capacity` + 1 bytes, more than its declared 8, so it is
// reached through a pointer.
char* chars(qel_varstring* v) { return v->value; }
// The bound matters when a caller has overwritten the NUL: the count then stops at the capacity
// instead of running past the record.
std::size_t lengthOf(const qel_varstring* v) { return strnlen(v->value, capacityOf(v)); }

// The zeroed memory already is an empty, terminated text with `len` 0. Capacity 4 needs 24 + 4 + 1
// = 29 bytes and is raised to the struct's 32, but the recorded capacity stays 4.
qel_varstring* allocate(std::size_t capacity) {
  if (capacity > kMaxCapacity) return nullptr;
  const std::size_t bytes = offsetof(qel_varstring, value) + capacity + 1;
  auto* v = static_cast<qel_varstring*>(std::calloc(1, bytes < sizeof(qel_varstring) ? sizeof(qel_varstring) : bytes));
  if (v == nullptr) return nullptr;
  v->type = kTag;
  v->ref = 1;
  v->u.capacity = capacity;
  // Larger than any capacity, so nothing is cut until the caller sets a limit.
  v->max_len = UINT_MAX;
  return v;
}

// The string resized for `capacity` characters (may move); null when memory runs out.
qel_varstring* reserve(qel_varstring* v, std::size_t capacity) {
  if (capacity <= capacityOf(v)) return v;
  // Doubling keeps repeated short additions from copying each time: capacity 4 asked for 6 becomes
  // 8. Capacity 0 doubles to 0, so the request itself is then taken, as it is when doubling would
  // pass the maximum.
  std::size_t grown = capacityOf(v) * 2;
  if (grown < capacity) grown = capacity;
  if (grown > kMaxCapacity) grown = capacity;
  qel_varstring* n = allocate(grown);
  if (n == nullptr) return nullptr;
  const std::size_t len = lengthOf(v);
  std::memcpy(n->value, v->value, len);
  chars(n)[len] = '\0';
  // Carries the failed bit over along with the tag, so an earlier failure stays visible after a
  // move.
  n->type = v->type;
  n->max_len = v->max_len;
  n->len = unsigned(len);
  // A shared record stays with its other users; this caller goes on with the copy.
  if (v->ref > 1) {
    --v->ref;
  } else {
    // From here the old pointer is dead, which is why callers must go on with the returned one.
    // The null return above comes before this, so a failed growth leaves the old record whole.
    std::free(v);
  }
  return n;
}

// Marks the record and leaves its text as it was. No operation here clears the bit on a record, so
// it outlasts later successes until the caller clears it.
qel_varstring* fail(qel_varstring* v) {
  if (v != nullptr) v->type |= QEL_VARSTRING_FAILED;
  return v;
}

// Replaces the text by `text` (cut at max_len).
qel_varstring* assign(qel_varstring* v, const std::string& text) {
  std::string t = text.size() > v->max_len ? text.substr(0, v->max_len) : text;
  // May free `v`. `t` is a separate copy, so the new text survives even when it was built from the
  // old one.
  qel_varstring* n = reserve(v, t.size());
  if (n == nullptr) return fail(v);
  std::memcpy(n->value, t.data(), t.size());
  chars(n)[t.size()] = '\0';
  n->len = unsigned(t.size());
  return n;
}

std::string textOf(const qel_varstring* v) { return std::string(v->value, lengthOf(v)); }

bool usable(const qel_varstring* v) { return qel_checkVarString(v) == 0; }

}  // namespace

extern "C" {

qel_varstring* qel_createVarString(unsigned capacity) { return allocate(capacity); }

qel_varstring* qel_createVarStringFromString(const char* text) {
  // A null text gives an empty string of capacity 0, not a failure.
  const std::size_t len = text != nullptr ? std::strlen(text) : 0;
  qel_varstring* v = allocate(len);
  if (v != nullptr && len != 0) {
    std::memcpy(v->value, text, len);
    v->len = unsigned(len);
  }
  return v;
}

void qel_deleteVarString(qel_varstring* v) {
  if (v == nullptr || !usable(v)) return;
  // With other users left, only this caller's share is given up and the memory stays.
  if (v->ref > 1) {
    --v->ref;
    return;
  }
  v->type = 0;
  std::free(v);
}

// Non-zero means unusable. A string whose last operation failed still passes, so work on it can
// continue.
int qel_checkVarString(const qel_varstring* v) {
  return v == nullptr || (v->type & kTagMask) != kTag || v->ref == 0;
}

unsigned qel_strlen(const char* text) { return text != nullptr ? unsigned(std::strlen(text)) : 0; }

qel_varstring* qel_addStringN2VarString(qel_varstring* v, const char* text, unsigned n) {
  if (!usable(v)) return v;
  if (text == nullptr) return v;
  // `n` is an upper bound, and an earlier NUL ends the addition. Both parts are copied before
  // assign writes, so `text` may point into `v` itself.
  return assign(v, textOf(v) + std::string(text, strnlen(text, n)));
}

qel_varstring* qel_addString2VarString(qel_varstring* v, const char* text) {
  return qel_addStringN2VarString(v, text, UINT_MAX);
}

qel_varstring* qel_addChar2VarString(qel_varstring* v, char c) {
  if (!usable(v)) return v;
  // Adding a NUL leaves the text as it was, since the next length count stops in front of it.
  return assign(v, textOf(v) + std::string(1, c));
}

qel_varstring* qel_addLong2VarString(qel_varstring* v, unsigned low, unsigned high, unsigned radix) {
  if (radix < 2 || radix > 36) radix = 10;
  unsigned long long n = (static_cast<unsigned long long>(high) << 32) | low;
  std::string digits;
  // Digits come out lowest first and are put in front. The body runs once even for 0, which gives
  // "0" and not an empty text.
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % radix]);
    n /= radix;
  } while (n != 0);
  if (v == nullptr) return qel_createVarStringFromString(digits.c_str());
  return qel_addString2VarString(v, digits.c_str());
}

// Gives a sharing caller a record of its own before it edits in place. The copy's capacity is just
// the text's length; if it cannot be made, the share is kept and the common record is marked
// failed.
qel_varstring* qel_breakRefVarString(qel_varstring* v) {
  if (!usable(v) || v->ref <= 1) return v;
  qel_varstring* copy = qel_createVarStringFromString(textOf(v).c_str());
  if (copy == nullptr) return fail(v);
  copy->max_len = v->max_len;
  --v->ref;
  return copy;
}

qel_varstring* qel_changeVarString(qel_varstring* v, unsigned n) {
  if (!usable(v)) return v;
  // Only grows: an `n` at or below the present capacity returns the record unchanged.
  qel_varstring* r = reserve(v, n);
  return r != nullptr ? r : fail(v);
}

qel_varstring* qel_insertInVarString(qel_varstring* v, const char* text, unsigned position) {
  if (!usable(v) || text == nullptr) return v;
  std::string t = textOf(v);
  // std::string::insert throws for a position past the end, hence the clamp.
  t.insert(position < t.size() ? position : t.size(), text);
  return assign(v, t);
}

int qel_cmpVarString(const qel_varstring* v, const char* text) {
  if (!usable(v)) return -1;
  return std::strcmp(textOf(v).c_str(), text != nullptr ? text : "");
}

int qel_cmpVarVarString(const qel_varstring* v, const qel_varstring* w) {
  // Tested first, so two unusable strings compare as 1, not -1.
  if (!usable(w)) return 1;
  return qel_cmpVarString(v, textOf(w).c_str());
}

qel_varstring* qel_VarStringToLower(qel_varstring* v) {
  if (!usable(v)) return v;
  for (std::size_t i = 0, n = lengthOf(v); i < n; ++i) {
    // The cast is needed because tolower is undefined for negative char values, which bytes from
    // 0x80 up can be.
    chars(v)[i] = char(std::tolower(static_cast<unsigned char>(chars(v)[i])));
  }
  return v;
}

qel_varstring* qel_VarStringToUpper(qel_varstring* v) {
  if (!usable(v)) return v;
  for (std::size_t i = 0, n = lengthOf(v); i < n; ++i) {
    chars(v)[i] = char(std::toupper(static_cast<unsigned char>(chars(v)[i])));
  }
  return v;
}

qel_varstring* qel_VarStringJustify(qel_varstring* v, unsigned width, char pad) {
  if (!usable(v)) return v;
  std::string t = textOf(v);
  // Also keeps the subtraction below from wrapping. When max_len cuts the result, the end of the
  // text goes first, since the padding stands in front.
  if (t.size() >= width) return v;
  return assign(v, std::string(width - t.size(), pad) + t);
}

qel_varstring* qel_VarStringStripLeading(qel_varstring* v) {
  if (!usable(v)) return v;
  std::string t = textOf(v);
  std::size_t i = t.find_first_not_of(" \t\r\n");
  // A text of blanks alone has no first kept character and becomes empty.
  return assign(v, i == std::string::npos ? std::string() : t.substr(i));
}

qel_varstring* qel_VarStringStripTrailing(qel_varstring* v) {
  if (!usable(v)) return v;
  std::string t = textOf(v);
  std::size_t i = t.find_last_not_of(" \t\r\n");
  return assign(v, i == std::string::npos ? std::string() : t.substr(0, i + 1));
}

int qel_VarStringIndexOf(const qel_varstring* v, const char* text, unsigned from) {
  if (!usable(v) || text == nullptr) return -1;
  std::size_t i = textOf(v).find(text, from);
  return i == std::string::npos || i > INT_MAX ? -1 : int(i);
}

int qel_VarStringLastIndexOf(const qel_varstring* v, const char* text, unsigned from) {
  if (!usable(v) || text == nullptr) return -1;
  std::string t = textOf(v);
  std::size_t i = t.rfind(text);
  // `from` is a lower bound on the result, not the place where the search begins: in "aXaXa" the
  // last "X" is at 3, so `from` 2 gives 3 and `from` 4 gives -1.
  return i == std::string::npos || i < from || i > INT_MAX ? -1 : int(i);
}

qel_varstring* qel_VarStringRemove(qel_varstring* v, unsigned position, unsigned count) {
  if (!usable(v)) return v;
  std::string t = textOf(v);
  // erase would throw for a position past the end. A `count` that is too large is clipped by erase
  // itself.
  if (position >= t.size()) return v;
  t.erase(position, count);
  return assign(v, t);
}

qel_varstring* qel_VarStringSubstitute(qel_varstring* v, const char* from, const char* to,
                                       unsigned) {
  // An empty `from` would match at the same place forever, as `at` would never advance.
  if (!usable(v) || from == nullptr || *from == '\0') return v;
  const std::string f(from), r(to != nullptr ? to : "");
  std::string t = textOf(v), out;
  std::size_t at = 0, hit;
  while ((hit = t.find(f, at)) != std::string::npos) {
    out.append(t, at, hit - at);
    out += r;
    // The search goes on behind the hit in the old text, so a replacement that contains `from`,
    // such as "-" by "--", is not replaced again.
    at = hit + f.size();
  }
  out.append(t, at, std::string::npos);
  return assign(v, out);
}

}  // extern "C"
