#include "tarnwick/tvs_lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tvs {

namespace {

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}
bool isNumberChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' ||
         c == '.';
}
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of decimal digits within [0, max].
bool field(const std::string& s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

}  // namespace

const Token& Lexer::peek() {
  if (iv_ahead.empty()) iv_ahead.push_back(scan());
  return iv_ahead.front();
}

Token Lexer::next() {
  Token t = nextRaw();
  if (t.kind == Token::BAD) throw ParseError{t.line, t.text};
  return t;
}

Token Lexer::nextRaw() {
  peek();
  Token t = iv_ahead.front();
  iv_ahead.pop_front();
  iv_lastLine = t.line;
  return t;
}

bool Lexer::acceptPunct(const char* punct) {
  const Token& t = peek();
  if (t.kind == Token::PUNCT && t.text == punct) {
    next();
    return true;
  }
  return false;
}

Token Lexer::scan() {
  const std::string& s = iv_text;
  for (;;) {
    while (iv_pos < s.size() && std::isspace(static_cast<unsigned char>(s[iv_pos]))) {
      if (s[iv_pos] == '\n') ++iv_line;
      ++iv_pos;
    }
    if (iv_pos < s.size() && (s[iv_pos] == '#' || s.compare(iv_pos, 2, "//") == 0)) {
      while (iv_pos < s.size() && s[iv_pos] != '\n') ++iv_pos;
      continue;
    }
    if (s.compare(iv_pos, 2, "/*") == 0) {
      std::size_t end = s.find("*/", iv_pos + 2);
      if (end == std::string::npos) end = s.size();
      for (std::size_t i = iv_pos; i < end; ++i) iv_line += s[i] == '\n';
      iv_pos = end == s.size() ? end : end + 2;
      continue;
    }
    break;
  }
  Token t;
  t.line = iv_line;
  if (iv_pos >= s.size()) {
    t.kind = Token::END;
    return t;
  }
  const char c = s[iv_pos];
  if (isNameStart(c)) {
    std::size_t b = iv_pos;
    while (iv_pos < s.size() && isNameChar(s[iv_pos])) ++iv_pos;
    // A trailing "-" or "." belongs to what follows.
    while (iv_pos > b + 1 && (s[iv_pos - 1] == '-' || s[iv_pos - 1] == '.')) --iv_pos;
    t.kind = Token::IDENT;
    t.text = s.substr(b, iv_pos - b);
    return t;
  }
  if (std::isdigit(static_cast<unsigned char>(c)) ||
      (c == '-' && iv_pos + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[iv_pos + 1])))) {
    std::size_t b = iv_pos++;
    while (iv_pos < s.size() && isNumberChar(s[iv_pos])) ++iv_pos;
    t.kind = Token::NUMBER;
    t.text = s.substr(b, iv_pos - b);
    return t;
  }
  if (c == '"') {
    ++iv_pos;
    t.kind = Token::STRING;
    for (;;) {
      if (iv_pos >= s.size() || s[iv_pos] == '\n') {
        t.kind = Token::BAD;
        t.text = "unterminated string";
        return t;
      }
      char d = s[iv_pos++];
      if (d == '"') break;
      if (d == '\0') {
        t.kind = Token::BAD;
        t.text = "a string cannot hold a zero byte";
        return t;
      }
      if (d != '\\') {
        t.text += d;
        continue;
      }
      if (iv_pos >= s.size()) continue;
      char e = s[iv_pos++];
      switch (e) {
        case 'n': t.text += '\n'; break;
        case 't': t.text += '\t'; break;
        case 'r': t.text += '\r'; break;
        case 'x': {
          int h = iv_pos < s.size() ? hexDigit(s[iv_pos]) : -1;
          int l = iv_pos + 1 < s.size() ? hexDigit(s[iv_pos + 1]) : -1;
          if (h < 0 || l < 0) {
            t.kind = Token::BAD;
            t.text = "invalid \\x escape";
            return t;
          }
          if (h == 0 && l == 0) {
            t.kind = Token::BAD;
            t.text = "a string cannot hold a zero byte";
            return t;
          }
          t.text += char(h * 16 + l);
          iv_pos += 2;
          break;
        }
        default: t.text += e;
      }
    }
    return t;
  }
  static const char* const two[] = {"==", "<=", ">=", "&&", "||", "!="};
  for (const char* p : two) {
    if (s.compare(iv_pos, 2, p) == 0) {
      iv_pos += 2;
      t.kind = Token::PUNCT;
      t.text = p;
      return t;
    }
  }
  ++iv_pos;
  const bool punct = c != '\0' && std::strchr(";,{}()[]=|&!<>:", c) != nullptr;
  t.kind = punct ? Token::PUNCT : Token::BAD;
  t.text = punct ? std::string(1, c) : "unexpected character";
  return t;
}

bool parseNumber(const std::string& text, std::uint32_t* value) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty()) return false;
  unsigned long long v = 0;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    if (digits.size() > 10) return false;
    for (std::size_t i = 2; i < digits.size(); ++i) {
      int d = hexDigit(digits[i]);
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
  } else {
    if (digits.size() > 10) return false;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + unsigned(c - '0');
    }
  }
  if (negative ? v > 0x80000000ULL : v > 0xFFFFFFFFULL) return false;
  *value = negative ? std::uint32_t(0u - std::uint32_t(v)) : std::uint32_t(v);
  return true;
}

bool validDate(std::uint32_t value) {
  const unsigned y = value >> 16, m = (value >> 8) & 0xFF, d = value & 0xFF;
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y == 0 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool validTime(std::uint32_t value) {
  const unsigned h = value >> 24, m = (value >> 16) & 0xFF, ms = value & 0xFFFF;
  return h < 24 && m < 60 && ms < 60000;
}

bool parseDate(const std::string& text, std::uint32_t* value) {
  std::size_t a = text.find('-');
  std::size_t b = a == std::string::npos ? a : text.find('-', a + 1);
  if (b == std::string::npos) return false;
  unsigned y, m, d;
  if (!field(text.substr(0, a), 0xFFFF, &y) || !field(text.substr(a + 1, b - a - 1), 0xFF, &m) ||
      !field(text.substr(b + 1), 0xFF, &d)) {
    return false;
  }
  const std::uint32_t v = (y << 16) | (m << 8) | d;
  if (!validDate(v)) return false;
  *value = v;
  return true;
}

bool parseTime(const std::string& text, std::uint32_t* value) {
  std::size_t a = text.find(':');
  std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  std::size_t c = b == std::string::npos ? b : text.find('.', b + 1);
  if (c == std::string::npos) return false;
  unsigned h, m, sec, ms;
  if (!field(text.substr(0, a), 0xFF, &h) || !field(text.substr(a + 1, b - a - 1), 0xFF, &m) ||
      !field(text.substr(b + 1, c - b - 1), 59, &sec) || !field(text.substr(c + 1), 999, &ms)) {
    return false;
  }
  const std::uint32_t v = (h << 24) | (m << 16) | (sec * 1000 + ms);
  if (!validTime(v)) return false;
  *value = v;
  return true;
}

}  // namespace tvs
