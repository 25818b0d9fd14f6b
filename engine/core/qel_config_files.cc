/*
 * Parses the text side of reading a configuration: where its files are, what a line of the set
 * file says, and whether a part's leading bytes have a known byte order. A location is split once
 * into a prefix and a map file name, and fileName later joins that prefix with a member. The line
 * helpers expect text that stripLeading has already been through.
 */
#include "engine/core/qel_config_files.h"

#include <cctype>
#include <cstring>

namespace {

bool isWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The leading strip takes every white-space character, so a line of only blanks and its line
// end is a comment, not a part line without a member.
bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// For 'LIB(X)' in quotes, the prefix becomes 'LIB( and the map file stays 'LIB(X)' with both
// quotes. Without parentheses the whole text is the prefix and the map file gets the suffix. Use
// out only when the result is true.
bool QelConfigFiles::parseLocation(const char* szText, Location& out) {
  out = Location();
  std::string loc = trim(szText ? szText : "");
  if (loc.empty()) return false;
  if (loc[0] == '\'') {
    if (loc.size() < 2 || loc.back() != '\'') return false;
    loc.pop_back();
    out.quoted = true;
  }
  const std::size_t open = loc.find('(');
  if (open != std::string::npos) {
    const std::size_t close = loc.find(')');
    // Rejects empty parentheses: in LIB() the open one is at 3 and the close one at 4, below 5.
    if (close == std::string::npos || close < open + 2) return false;
    out.prefix = loc.substr(0, open + 1);
    out.mapFile = loc;
  } else {
    out.prefix = loc;
    out.mapFile = loc + cv_szMapSuffix;
  }
  if (out.quoted) out.mapFile += '\'';
  return true;
}

// Closes what the prefix left open: 'LIB( with member P1 gives 'LIB(P1)', closing quote included,
// while dir/ gives dir/P1.
std::string QelConfigFiles::fileName(const Location& loc, const std::string& member) {
  std::string name = loc.prefix + member;
  if (!loc.prefix.empty() && loc.prefix.back() == '(') name += ')';
  if (!name.empty() && name[0] == '\'') name += '\'';
  return name;
}

std::string QelConfigFiles::reportedLocation(const Location& loc) {
  std::string text = loc.prefix;
  if (!text.empty() && text.back() == '(') text.pop_back();
  if (loc.quoted) text += '\'';
  return text;
}

std::string QelConfigFiles::stripLeading(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && isWhite(line[i])) ++i;
  return line.substr(i);
}

std::string QelConfigFiles::trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isWhite(text[b])) ++b;
  while (e > b && isWhite(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool QelConfigFiles::isComment(const std::string& stripped) { return stripped.empty() || stripped[0] == '*'; }

// Words count from 1; a number below 1 or past the last word gives an empty string.
std::string QelConfigFiles::word(const std::string& line, int n) {
  std::size_t i = 0;
  for (int w = 1; i < line.size(); ++w) {
    while (i < line.size() && isWordSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    std::size_t e = i;
    while (e < line.size() && !isWordSeparator(line[e])) ++e;
    if (w == n) return line.substr(i, e - i);
    i = e;
  }
  return std::string();
}

std::string QelConfigFiles::upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

QelConfigFiles::SetLine QelConfigFiles::parseSetLine(const std::string& stripped) {
  SetLine line;
  const std::size_t eq = stripped.find('=');
  if (eq != std::string::npos) {
    std::string key = stripped.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    key = upper(key);
    if (key == "VERSION" || key == "CFGLEVEL") {
      line.kind = key == "VERSION" ? SetLine::Version : SetLine::Level;
      line.value = trim(stripped.substr(eq + 1));
      return line;
    }
  }
  // A line with an equals sign but another key also lands here. For "P1 sched S" the member is P1,
  // the type SCHED and the signature S; missing words stay empty.
  line.kind = SetLine::Part;
  line.member = word(stripped, 1);
  line.type = upper(word(stripped, 2));
  line.signature = word(stripped, 3);
  return line;
}

// The caller must supply at least 12 readable bytes; memcpy lets them be unaligned. A swapped
// first word means the length is swapped too, so 0x50000000 becomes 80. On PrefixBadEncoding the
// length is left unset.
QelConfigFiles::PrefixCheck QelConfigFiles::checkPartPrefix(const unsigned char* p, std::uint32_t* puTotalLength) {
  std::uint32_t words[3];
  std::memcpy(words, p, sizeof words);
  if (words[0] == 0x12345678u) {
    *puTotalLength = words[2];
  } else if (words[0] == 0x78563412u) {
    *puTotalLength = __builtin_bswap32(words[2]);
  } else {
    return PrefixBadEncoding;
  }
  return PrefixOk;
}
