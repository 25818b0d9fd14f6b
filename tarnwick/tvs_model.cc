/*
 * Takes the bytes of a data vector apart into a VVector and refuses input whose lengths, ids or
 * checksum do not fit. parseVector settles byte order, character set and header, then parseScope
 * walks the sub-vectors, handing the dictionary to parseDictionary and the instructions to
 * parseCode, which calls parseScope again for a nested procedure. One Reader serves the whole
 * descent and collects marks for the words that hold characters. Record words are therefore copied
 * last, by fillRecords, when the marks are complete.
 */
#include "tarnwick/tvs_model.h"

#include <cstring>

#include "engine/dv/qel_data_vector.h"
#include "engine/pcode/qel_pcode.h"

namespace tvs {

namespace {

// Bounds the recursion between parseCode and parseScope, which would otherwise go as deep as the
// input asks. The outermost scope has depth 0; a procedure found in a scope of depth 16 is
// refused.
constexpr unsigned kMaxNesting = 16;

struct Reader {
  const char* data;
  std::size_t size;
  bool swapped, ebcdic;

  // Subtracting after the first test keeps at + n from wrapping around.
  bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
  std::uint32_t word(std::size_t at) const {
    // Copied with memcpy because the caller's bytes need not be aligned for a word.
    std::uint32_t w;
    std::memcpy(&w, data + at, 4);
    return swapped ? __builtin_bswap32(w) : w;
  }
  std::string chars(std::size_t at, std::size_t n) const {
    std::string s(data + at, n);
    if (ebcdic) QelDataVector::translate(s.data(), unsigned(s.size()), QelDataVector::cuCharEncodingEbcdic);
    return s;
  }
  // Words of a range, native; text bytes left raw.
  Words words(std::size_t at, std::size_t n) const {
    Words w(n / 4);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = word(at + 4 * i);
    return w;
  }
  // Words holding character bytes (found while parsing), by word index.
  mutable std::vector<bool> text;
  // Rounds outward to whole words: 4 bytes from offset 101 mark words 25 and 26, which are bytes
  // 100 to 107. Until parseVector sizes the marks, this does nothing.
  void markText(std::size_t at, std::size_t n) const {
    for (std::size_t i = at / 4; i < (at + n + 3) / 4 && i < text.size(); ++i) text[i] = true;
  }
  // Native words of a range: text words in native characters, others in native byte order.
  Words image(std::size_t at, std::size_t n) const {
    // Marked words are not swapped, since character bytes keep their order in either byte order.
    // The marks are indexed unchecked, so they must already cover the range.
    Words w(n / 4);
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (text[at / 4 + i]) {
        std::string c = chars(at + 4 * i, 4);
        std::memcpy(&w[i], c.data(), 4);
      } else {
        w[i] = word(at + 4 * i);
      }
    }
    return w;
  }
};

// Fills every record's words once the text words are known.
void fillRecords(const Reader& r, VScope* s) {
  // A record's offset counts from the start of the vector at any depth, so the same reader serves
  // nested scopes.
  for (VRecord& rec : s->records) {
    rec.words = r.image(rec.offset, rec.length);
    if (rec.nested != nullptr) fillRecords(r, rec.nested.get());
  }
}

bool parseScope(const Reader& r, std::size_t begin, std::size_t end, VScope* scope,
                unsigned depth, std::string* error);

bool parseDictionary(const Reader& r, std::size_t at, std::uint32_t length, VScope* s,
                     std::string* error) {
  if (length < 12) return *error = "DICTIONARY TOO SHORT", false;
  const std::uint32_t n = r.word(at + 8);
  // Dividing the room by 8, rather than multiplying n, keeps a huge count from overflowing.
  if (n == 0 || (length - 12) / 8 < n) return *error = "INVALID DICTIONARY", false;
  const std::size_t area = at + 12 + 8 * std::size_t(n);
  const std::size_t areaSize = at + length - area;
  // Index 0 stands for the null string, so the first stored text gets index 1.
  s->dict.assign(1, std::string());
  s->hasDict = true;
  // Where the next text must start in a canonical area: one NUL, then the texts back to back. A
  // departure clears dictCanonical but does not fail the parse.
  std::size_t expected = 1;
  if (areaSize == 0 || r.data[area] != '\0') s->dictCanonical = false;
  if (r.word(at + 12) != 0 || r.word(at + 16) != 0) s->dictCanonical = false;
  for (std::uint32_t i = 1; i < n; ++i) {
    const std::uint32_t off = r.word(at + 12 + 8 * std::size_t(i));
    const std::uint32_t len = r.word(at + 16 + 8 * std::size_t(i));
    if (off >= areaSize) return *error = "INVALID DICTIONARY ENTRY", false;
    const char* p = r.data + area + off;
    const void* nul = std::memchr(p, 0, areaSize - off);
    if (nul == nullptr) return *error = "DICTIONARY TEXT NOT TERMINATED", false;
    // The text runs to its NUL whatever length the entry states; a differing length just makes the
    // dictionary non-canonical.
    const std::size_t textLen = std::size_t(static_cast<const char*>(nul) - p);
    s->dict.push_back(r.chars(area + off, textLen));
    r.markText(area + off, textLen + 1);
    if (off != expected || len != textLen) s->dictCanonical = false;
    expected = off + textLen + 1;
  }
  // With n = 2 and the one text ABC, expected ends at 5 and rounds up to 8, so the length must be
  // 12 + 16 + 8 = 36.
  if (length != 12 + 8 * n + (expected + 3) / 4 * 4) s->dictCanonical = false;
  for (std::size_t i = expected; i < areaSize; ++i) {
    if (r.data[area + i] != '\0') s->dictCanonical = false;
  }
  return true;
}

bool parseCode(const Reader& r, std::size_t at, std::uint32_t length, VScope* s, unsigned depth,
               std::string* error) {
  if (length < 12) return *error = "INSTRUCTIONS TOO SHORT", false;
  s->hasCode = true;
  s->procIdIndex = r.word(at + 8);
  std::size_t p = at + 12;
  const std::size_t end = at + length;
  while (p < end) {
    if (end - p < 8) return *error = "RECORD TOO SHORT", false;
    const std::uint32_t len = r.word(p);
    // The minimum of 8 keeps the loop moving forward, and the multiple of 4 keeps offsets on word
    // boundaries, which the text marks rely on.
    if (len < 8 || len % 4 != 0 || len > end - p) return *error = "INVALID RECORD LENGTH", false;
    VRecord rec;
    rec.code = r.word(p + 4);
    rec.offset = p;
    rec.length = len;
    if (rec.code == QelPCode::instFootprint && len >= 12) {
      r.markText(p + 12, len - 12);
    } else if (rec.code == QelPCode::instAddGlobalProcedure && len >= 24 &&
               r.word(p + 16) >= 8 && r.word(p + 16) == len - 16) {
      // Word 4 counts the bytes from itself to the record's end: a 40-byte record holds 24 there,
      // and its sub-vectors start at byte 24. If the two disagree, the record stays flat, with no
      // nested scope.
      rec.nested = std::make_unique<VScope>();
      if (depth >= kMaxNesting) return *error = "PROCEDURES NESTED TOO DEEPLY", false;
      if (!parseScope(r, p + 24, p + len, rec.nested.get(), depth + 1, error)) return false;
    }
    s->records.push_back(std::move(rec));
    p += len;
  }
  return true;
}

bool parseScope(const Reader& r, std::size_t begin, std::size_t end, VScope* s, unsigned depth,
                std::string* error) {
  std::size_t p = begin;
  bool seenCode = false;
  while (p < end) {
    if (end - p < 8) return *error = "SUB-VECTOR TOO SHORT", false;
    const std::uint32_t len = r.word(p), id = r.word(p + 4);
    if (len < 8 || len % 4 != 0 || len > end - p) return *error = "INVALID SUB-VECTOR LENGTH", false;
    // A second dictionary or second instructions sub-vector falls through to the plain parts.
    if (id == QelDataVector::svDictionary && !s->hasDict) {
      s->dictLast = !s->parts.empty() || seenCode;
      if (!parseDictionary(r, p, len, s, error)) return false;
      if (s->dictLast && p + len != end) s->layoutCanonical = false;
    } else if (id == QelDataVector::svInstructions && !seenCode) {
      seenCode = true;
      if (!parseCode(r, p, len, s, depth, error)) return false;
    } else {
      if (seenCode) s->layoutCanonical = false;
      s->parts.push_back(VPart{id, r.words(p + 8, len - 8)});
    }
    p += len;
  }
  return true;
}

}  // namespace

bool parseVector(const char* data, std::size_t length, VVector* v, std::string* error) {
  if (data == nullptr || length < QelDataVector::cuMinVectorLength) {
    return *error = "INVALID DATA VECTOR LENGTH", false;
  }
  Reader r{data, length, false, false, {}};
  const std::uint32_t id = r.word(0);
  // The id is read unswapped, so finding its reversed form is what reveals the byte order of all
  // later words.
  if (id == QelDataVector::cuEncodingIdReversed) r.swapped = true;
  else if (id != QelDataVector::cuEncodingId) return *error = "INVALID ENCODING SCHEME ID", false;
  const std::uint32_t charset = r.word(4);
  if (charset == QelDataVector::cuCharEncodingEbcdic) r.ebcdic = true;
  else if (charset != QelDataVector::cuCharEncodingNative) return *error = "INVALID CHARACTER ENCODING", false;
  v->swapped = r.swapped;
  v->ebcdic = r.ebcdic;
  v->total = r.word(8);
  if (v->total < QelDataVector::cuMinVectorLength || v->total > length || v->total % 4 != 0) {
    return *error = "INVALID DATA VECTOR LENGTH", false;
  }
  r.size = v->total;
  Words all(v->total / 4);
  std::memcpy(all.data(), data, v->total);
  // Checked on the words as they came: XOR works bit by bit, so a zero result does not depend on
  // byte order.
  if (QelDataVector::xorWords(all.data(), all.size()) != 0) return *error = "CRC MISMATCH", false;
  v->major = r.word(12);
  v->headerLength = r.word(16);
  if (v->headerLength < QelDataVector::cuHeaderLength || v->headerLength % 4 != 0 ||
      !r.has(16, v->headerLength)) {
    return *error = "INVALID DATA VECTOR HEADER", false;
  }
  v->eyeCatcher = r.chars(20, 8);
  v->version = r.word(32);
  v->correlator = r.word(36);
  v->language = r.chars(40, 4);
  v->flags = r.word(44);
  v->retCode = r.word(48);
  v->reason = r.word(52);
  v->sigLength = r.word(56);
  v->expDate = r.word(60);
  v->expTime = r.word(64);
  v->reserved = r.words(68, 20);
  // The fixed fields end at 16 + 72 = 88; whatever a longer header adds is kept here.
  v->extra = r.words(88, v->headerLength - 72);
  if (v->eyeCatcher != "QELDVECT") return *error = "INVALID EYECATCHER", false;
  const std::size_t subs = 16 + std::size_t(v->headerLength) + v->sigLength;
  if (!r.has(16 + std::size_t(v->headerLength), v->sigLength) || subs > v->total) {
    return *error = "INVALID HEADER LENGTH", false;
  }
  v->signature = r.chars(16 + v->headerLength, v->sigLength);
  if (v->sigLength % 4 != 0) return *error = "SIGNATURE NOT WORD ALIGNED", false;
  // Must come before parseScope, which would otherwise lose its marks, and before image, which
  // indexes them.
  r.text.assign(v->total / 4, false);
  if (!parseScope(r, subs, v->total, &v->scope, 0, error)) return false;
  fillRecords(r, &v->scope);
  return true;
}

}  // namespace tvs
