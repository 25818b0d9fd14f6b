// IString: the engine's text type, with 1-based positions and a word list.
//
// The text lives in storage of its own (no outside variable-string library). The word list is
// made when a word operation first asks after a change (separators " \n\t\r"), so building and
// copying texts costs no division into words; `_tokenize` divides at once by its own
// separators, and the list then holds until the next change. The word list always ends with a
// word of length 0 when the text is empty or ends in separators. Positions and word numbers are
// 1-based, 0 meaning "not found". An optional limit (limit()) cuts every later addition at that
// length. Threads: a plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct IPair {
  unsigned position;  // 0-based start of a word
  unsigned length;
};

class IString {
 public:
  IString() = default;
  IString(const char* text);  // NOLINT: converts like a C text
  // A copy takes the word list along (it may have been made with other separators).
  IString(const IString& other);
  IString(IString&& other) noexcept = default;
  explicit IString(unsigned n);
  // n in decimal, padded on the left with zeros to `width` characters.
  IString(unsigned n, unsigned width);
  ~IString() = default;

  IString& set(const char* text);
  IString& operator=(const char* text) { return set(text); }
  IString& operator=(const IString& other);
  IString& operator=(IString&& other) noexcept = default;
  IString& erase();
  // The text may not grow beyond n characters from now on; longer additions are cut.
  IString& limit(unsigned n);

  IString& append(const IString& other) { return append(other.c_str()); }
  IString& append(const char* text);
  IString& operator+=(const IString& other) { return append(other); }
  IString& operator+=(const char* text) { return append(text); }
  IString& operator+=(const char& c);
  IString operator+(const IString& other) const;
  IString operator+(const char* text) const;
  friend IString operator+(const char* text, const IString& s);
  // Inserts the text after the first `position` characters (0 = at the front).
  IString& insert(unsigned position, const char* text);

  unsigned length() const { return unsigned(iv_text.size()); }
  bool empty() const { return iv_text.empty(); }
  operator const char*() const { return iv_text.c_str(); }  // NOLINT
  const char* c_str() const { return iv_text.c_str(); }

  bool equal(const char* text) const { return iv_text == (text ? text : ""); }
  bool equal(const IString& other) const { return iv_text == other.iv_text; }
  bool operator==(const IString& other) const { return equal(other); }
  bool operator!=(const IString& other) const { return !equal(other); }
  bool operator==(const char* text) const { return equal(text); }
  bool operator!=(const char* text) const { return !equal(text); }
  friend bool operator==(const char* text, const IString& s) { return s.equal(text); }
  friend bool operator!=(const char* text, const IString& s) { return !s.equal(text); }
  // Negative, 0 or positive as the texts order bytewise.
  int compare(const IString& other) const;

  bool includes(const char* text) const { return indexOf(text) != 0; }
  unsigned indexOf(const char* text) const;
  unsigned indexOf(char c) const;
  unsigned lastIndexOf(const char* text) const;
  unsigned lastIndexOf(char c) const;
  unsigned find(char c, unsigned start) const;
  unsigned find(const char* text, unsigned start) const;
  friend std::ostream& operator<<(std::ostream& os, const IString& s) { return os << s.iv_text; }

  // `length` characters from the 1-based position (0: to the end). A range that reaches past
  // the end gives the empty text rather than a shortened one.
  IString subString(unsigned position, unsigned length = 0) const;
  IString substr(unsigned start, unsigned end = 0) const;
  IString& remove(unsigned position, unsigned count);
  IString& change(const char* from, const char* to);
  IString& stripLeading();
  IString& stripTrailing();
  IString& lowerCase();
  IString& upperCase();
  // Pads on the left to `width`; a longer text is left whole.
  IString& rightJustify(unsigned width, char pad = ' ');

  unsigned long asUnsigned(int base = 10) const;
  int asInt() const;
  // The decimal text replaced by its lower-case hexadecimal form, when the whole text is decimal.
  IString& d2x();
  static IString d2x(const IString& other);

  unsigned numWords() const { return unsigned(words().size()); }
  IString word(unsigned n) const;
  unsigned wordIndexOfPhrase(const IString& phrase) const;
  IString& removeWords(unsigned first, unsigned count);
  // The number of the first word, from word `start` on (0 or 1: from the first), at which the
  // words of the phrase follow each other in this text; 0 when they nowhere do.
  unsigned indexOfPhrase(const IString& phrase, unsigned start = 1) const;

  void _tokenize(const char* separators = " \n\t\r");
  void _untokenize() {
    Extra& e = extra();
    e.words.clear();
    e.wordsStale = false;
  }
  int _valid() const { return 0; }

 private:
  IString& changed() {
    if (iv_pExtra) iv_pExtra->wordsStale = true;
    return *this;
  }
  void appendBounded(const char* text, std::size_t n);
  // The word list, made now when a change left it stale.
  const std::vector<IPair>& words() const;

  static constexpr std::uint32_t kNoLimit = UINT32_MAX;

  // What few texts need: the word list (stale: to be made again when next asked for) and the
  // limit. Without it a text has no limit and its words are made when first asked for.
  struct Extra {
    std::vector<IPair> words;
    std::uint32_t limit = kNoLimit;
    bool wordsStale = true;
  };
  Extra& extra() const {
    if (!iv_pExtra) iv_pExtra = std::make_unique<Extra>();
    return *iv_pExtra;
  }
  std::uint32_t limitOf() const { return iv_pExtra ? iv_pExtra->limit : kNoLimit; }

  // 40 bytes: texts are kept by the hundred thousand (every dictionary entry holds one), and
  // most never have their words asked for nor a limit set, so those are a block of their own
  // made then.
  std::string iv_text;
  mutable std::unique_ptr<Extra> iv_pExtra;
};
