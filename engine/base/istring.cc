/*
 * Edits and searches a std::string that may also own an Extra, which holds a length limit and a
 * cached table of words. Appending, inserting and replacing respect the limit, and words()
 * rebuilds the table when it is missing or stale. Character positions and word numbers count from
 * 1, with 0 for not found, except in insert and substr, which take offsets from 0. The word
 * methods call words() before they read the table through iv_pExtra, since that call creates it.
 */
#include "engine/base/istring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

IString::IString(const char* text) { appendBounded(text ? text : "", text ? std::strlen(text) : 0); }

// Extra is copied, not shared: the new text takes over the limit but changes its limit and word
// table on its own.
IString::IString(const IString& other)
    : iv_text(other.iv_text),
      iv_pExtra(other.iv_pExtra ? std::make_unique<Extra>(*other.iv_pExtra) : nullptr) {}

IString::IString(unsigned n) : iv_text(std::to_string(n)) {}

// Any width: the padding is built here rather than formatted into a fixed buffer.
IString::IString(unsigned n, unsigned width) : iv_text(std::to_string(n)) {
  // 7 with width 3 gives "007"; a number already wider than that is not cut.
  if (iv_text.size() < width) iv_text.insert(0, width - iv_text.size(), '0');
}

// Text beyond the limit is dropped without notice: with limit 5, "abc" plus "defg" becomes
// "abcde". A text already at its limit has room 0.
void IString::appendBounded(const char* text, std::size_t n) {
  if (const std::uint32_t limit = limitOf(); limit != kNoLimit) {
    std::size_t room = limit > iv_text.size() ? limit - iv_text.size() : 0;
    n = std::min(n, room);
  }
  iv_text.append(text, n);
}

IString& IString::set(const char* text) {
  iv_text.clear();
  if (text) appendBounded(text, std::strlen(text));
  return changed();
}

IString& IString::operator=(const IString& other) {
  // Going through set() keeps this text's own limit and cuts the new value to it, unlike the copy
  // constructor. The self test is needed because set() clears the text before it reads the
  // argument.
  if (this != &other) set(other.c_str());
  return *this;
}

IString& IString::erase() {
  iv_text.clear();
  return changed();
}

IString& IString::limit(unsigned n) {
  extra().limit = n;
  if (iv_text.size() > n) iv_text.resize(n);
  return changed();
}

IString& IString::append(const char* text) {
  if (text) appendBounded(text, std::strlen(text));
  return changed();
}

IString& IString::operator+=(const char& c) {
  appendBounded(&c, 1);
  return changed();
}

// The result starts as a copy of the left text, so it carries the left limit.
IString IString::operator+(const IString& other) const { return IString(*this).append(other); }

IString IString::operator+(const char* text) const { return IString(*this).append(text); }

IString operator+(const char* text, const IString& s) { return IString(text).append(s); }

IString& IString::insert(unsigned position, const char* text) {
  if (!text) return *this;
  std::string piece(text);
  if (const std::uint32_t limit = limitOf(); limit != kNoLimit) {
    std::size_t room = limit > iv_text.size() ? limit - iv_text.size() : 0;
    // The piece is cut, not the text already there: with limit 5, inserting "xyz" at 1 into "abc"
    // gives "axybc". A position past the end appends.
    piece.resize(std::min(piece.size(), room));
  }
  iv_text.insert(std::min<std::size_t>(position, iv_text.size()), piece);
  return changed();
}

int IString::compare(const IString& other) const {
  int r = iv_text.compare(other.iv_text);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

unsigned IString::indexOf(const char* text) const {
  if (!text) return 0;
  std::size_t at = iv_text.find(text);
  return at == std::string::npos ? 0 : unsigned(at + 1);
}

unsigned IString::indexOf(char c) const {
  std::size_t at = iv_text.find(c);
  return at == std::string::npos ? 0 : unsigned(at + 1);
}

unsigned IString::lastIndexOf(const char* text) const {
  if (!text) return 0;
  std::size_t at = iv_text.rfind(text);
  return at == std::string::npos ? 0 : unsigned(at + 1);
}

unsigned IString::lastIndexOf(char c) const {
  std::size_t at = iv_text.rfind(c);
  return at == std::string::npos ? 0 : unsigned(at + 1);
}

unsigned IString::find(char c, unsigned start) const {
  // With a nonzero start the result counts from start, not from the beginning of the text: in
  // "banana", find('a', 3) searches "nana" and returns 2, which is position 4 of the whole.
  return start == 0 ? indexOf(c) : subString(start, 0).indexOf(c);
}

unsigned IString::find(const char* text, unsigned start) const {
  return start == 0 ? indexOf(text) : subString(start, 0).indexOf(text);
}

// Length 0 means up to the end. A length that runs past the end gives an empty text, not a
// shortened one: "abc" from 2 for 5 is empty.
IString IString::subString(unsigned position, unsigned length) const {
  IString out;
  if (iv_text.empty() || position == 0 || position - 1 >= iv_text.size()) return out;
  std::size_t from = position - 1;
  if (length == 0) {
    out.iv_text.assign(iv_text, from, std::string::npos);
  } else if (from + length <= iv_text.size()) {
    out.iv_text.assign(iv_text, from, length);
  }
  return out.changed();
}

IString IString::substr(unsigned start, unsigned end) const {
  // Turns a half-open range from 0 into a position from 1 and a length: substr(1, 4) of "abcdef"
  // is subString(2, 3), "bcd". End 0 means up to the end.
  return end == 0 ? subString(start + 1, 0) : subString(start + 1, end - start);
}

IString& IString::remove(unsigned position, unsigned count) {
  if (position == 0 || position - 1 >= iv_text.size()) return *this;
  iv_text.erase(position - 1, count);
  return changed();
}

IString& IString::change(const char* from, const char* to) {
  // An empty search text would match at the same place forever in the loop below.
  if (!from || !*from) return *this;
  std::string repl(to ? to : "");
  std::size_t flen = std::strlen(from);
  std::string out;
  std::size_t at = 0;
  // The search goes on behind each match in the old text, so replacements are not searched again
  // and matches do not overlap: "aaa" with "aa" changed to "b" gives "ba".
  for (std::size_t hit; (hit = iv_text.find(from, at)) != std::string::npos; at = hit + flen) {
    out.append(iv_text, at, hit - at).append(repl);
  }
  out.append(iv_text, at, std::string::npos);
  if (const std::uint32_t limit = limitOf(); limit != kNoLimit && out.size() > limit) out.resize(limit);
  iv_text.swap(out);
  return changed();
}

IString& IString::stripLeading() {
  std::size_t n = 0;
  while (n < iv_text.size() && std::isspace(static_cast<unsigned char>(iv_text[n]))) ++n;
  iv_text.erase(0, n);
  return changed();
}

IString& IString::stripTrailing() {
  std::size_t n = iv_text.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(iv_text[n - 1]))) --n;
  iv_text.resize(n);
  return changed();
}

IString& IString::lowerCase() {
  for (char& c : iv_text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return changed();
}

IString& IString::upperCase() {
  for (char& c : iv_text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return changed();
}

IString& IString::rightJustify(unsigned width, char pad) {
  if (iv_text.size() < width) iv_text.insert(0, width - iv_text.size(), pad);
  return changed();
}

unsigned long IString::asUnsigned(int base) const {
  return std::strtoul(iv_text.c_str(), nullptr, base);
}

int IString::asInt() const { return int(std::strtol(iv_text.c_str(), nullptr, 10)); }

IString& IString::d2x() {
  char* end = nullptr;
  unsigned long n = std::strtoul(iv_text.c_str(), &end, 10);
  // A text with anything after the number stays as it is; "255" becomes "ff".
  if (*end != '\0') return *this;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lx", n);
  iv_text = buf;
  return changed();
}

IString IString::d2x(const IString& other) {
  IString out(other);
  char* end = nullptr;
  std::strtoul(out.c_str(), &end, 10);
  // Here a text that is not a plain number gives an empty result, where the member form leaves it
  // unchanged.
  if (*end != '\0') return IString();
  return out.d2x();
}

const std::vector<IPair>& IString::words() const {
  // Even a const reader may write here, since the table is filled on first use.
  if (!iv_pExtra || iv_pExtra->wordsStale) const_cast<IString*>(this)->_tokenize();
  return iv_pExtra->words;
}

void IString::_tokenize(const char* separators) {
  Extra& e = extra();
  e.wordsStale = false;
  e.words.clear();
  std::vector<IPair>& tokens = e.words;
  const std::size_t n = iv_text.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && std::strchr(separators, iv_text[i])) ++i;
    std::size_t start = i;
    while (i < n && !std::strchr(separators, iv_text[i])) ++i;
    // Also runs when only separators are left, so a text that ends in one gets a last word of
    // length 0, and an empty text has one such word. The table is therefore not empty after this
    // call.
    tokens.push_back(IPair{unsigned(start), unsigned(i - start)});
    if (i >= n) break;
  }
}

IString IString::word(unsigned n) const {
  if (n == 0 || n > words().size()) return IString();
  const IPair& w = iv_pExtra->words[n - 1];
  // An empty last word starts at the end of the text, so subString rejects its position before
  // length 0 could mean the rest.
  return subString(w.position + 1, w.length);
}

unsigned IString::wordIndexOfPhrase(const IString& phrase) const {
  if (phrase.empty()) return 0;
  for (unsigned i = 1; i <= numWords(); ++i) {
    IString w = word(i);
    // Only the last word can be empty, so nothing follows it.
    if (w.empty()) break;
    if (w.equal(phrase)) return i;
  }
  return 0;
}

IString& IString::removeWords(unsigned first, unsigned count) {
  if (first == 0 || first > words().size() || count == 0) return *this;
  const std::vector<IPair>& tokens = iv_pExtra->words;
  unsigned last = std::min<unsigned>(first + count - 1, unsigned(tokens.size()));
  std::size_t from = tokens[first - 1].position;
  std::size_t to = tokens[last - 1].position + tokens[last - 1].length;
  // Separators around the removed words stay: taking word 2 from "a b c" leaves both blanks
  // between "a" and "c".
  iv_text.erase(from, to - from);
  return changed();
}

// Compares word by word, so the amount of space between words does not matter. The result counts
// from the first word of the text whatever start is: "a b" in "x a b a b" from word 3 gives 4.
unsigned IString::indexOfPhrase(const IString& phrase, unsigned start) const {
  std::vector<std::string> want;
  for (const IPair& w : phrase.words()) {
    if (w.length) want.emplace_back(phrase.iv_text, w.position, w.length);
  }
  if (want.empty()) return 0;
  std::vector<std::string> have;
  for (const IPair& w : words()) {
    if (w.length) have.emplace_back(iv_text, w.position, w.length);
  }
  // Word numbers count the words of the text, which never holds an empty word before its last.
  for (std::size_t i = start ? start - 1 : 0; i + want.size() <= have.size(); ++i) {
    if (std::equal(want.begin(), want.end(), have.begin() + i)) return unsigned(i + 1);
  }
  return 0;
}

// Limit and word table sit behind one pointer to keep texts small; a further data member that
// enlarges IString stops the build here.
static_assert(sizeof(IString) == sizeof(std::string) + sizeof(void*), "a text is its bytes and one pointer");
