// Tokens of the text form: names (letters, digits, "_", "-", "."), numbers (decimal, 0x-hex,
// negative, and the date and time forms 2006-12-31 and 13:46:05.0007), string literals with
// escapes, and punctuation. Comments run from "#" or "//" to the line end, or between "/*" and
// "*/".
// Threads: plain values.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace tvs {

struct Token {
  enum Kind { IDENT, NUMBER, STRING, PUNCT, END, BAD } kind = END;
  std::string text;
  int line = 0;
};

struct ParseError {
  int line;
  std::string message;
};

class Lexer {
 public:
  explicit Lexer(const std::string& text) : iv_text(text) {}
  const Token& peek();
  // The next token; a malformed one is thrown as a ParseError.
  Token next();
  // The next token, malformed ones included (for skipping after an error).
  Token nextRaw();
  void pushBack(const Token& t) { iv_ahead.push_front(t); }
  bool acceptPunct(const char* punct);
  // The line of the last token taken.
  int lastLine() const { return iv_lastLine; }

 private:
  Token scan();
  const std::string& iv_text;
  std::size_t iv_pos = 0;
  int iv_line = 1;
  int iv_lastLine = 1;
  std::deque<Token> iv_ahead;
};

bool parseNumber(const std::string& text, std::uint32_t* value);
// Y-MM-DD into year << 16 | month << 8 | day; a day that is not in the calendar is refused.
bool parseDate(const std::string& text, std::uint32_t* value);
// HH:MM:SS.mmmm into hour << 24 | minute << 16 | milliseconds of the minute; a time that is not
// on the clock (hour 24 and above, minute or second 60 and above) is refused.
bool parseTime(const std::string& text, std::uint32_t* value);
// Whether a date word (year 1 and above, a month's day) or a time word is one of those.
bool validDate(std::uint32_t value);
bool validTime(std::uint32_t value);

}  // namespace tvs
