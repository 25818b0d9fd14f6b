/*
 * Turns a level specification into an ordered list of rules and looks up the level for a component
 * and category in it. Parsing is all or nothing: the rules gather in a local list that replaces
 * the caller's only once each entry has passed.
 */
#include "platform/tr/trace_levels.h"

namespace qopl_trace {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The separators are refused inside names, but "*" passes, so wildcards need no case of their own
// here.
bool validName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (c == ':' || c == '=' || c == ',' || static_cast<unsigned char>(c) < 0x21 ||
        static_cast<unsigned char>(c) > 0x7e) {
      return false;
    }
  }
  return true;
}

bool parseEntry(std::string_view entry, LevelRule& rule) {
  size_t colon = entry.find(':');
  size_t equals = entry.find('=');
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) return false;
  std::string_view component = trim(entry.substr(0, colon));
  std::string_view category = trim(entry.substr(colon + 1, equals - colon - 1));
  std::string_view number = trim(entry.substr(equals + 1));
  // Three digits at most keep the sum below small: "999" reaches the range check and fails there,
  // while "007" gives 7.
  if (!validName(component) || !validName(category) || number.empty() || number.size() > 3) return false;
  int level = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    level = level * 10 + (c - '0');
  }
  if (level > 255) return false;
  rule = {std::string(component), std::string(category), level};
  return true;
}

}  // namespace

bool parseLevelSpec(std::string_view spec, std::vector<LevelRule>& rules) {
  std::vector<LevelRule> parsed;
  if (!trim(spec).empty()) {
    size_t start = 0;
    // The bound includes spec.size() so that a trailing comma yields one last empty entry, which
    // parseEntry() refuses.
    while (start <= spec.size()) {
      size_t comma = spec.find(',', start);
      std::string_view entry = spec.substr(start, comma == std::string_view::npos ? spec.npos : comma - start);
      LevelRule rule;
      if (!parseEntry(trim(entry), rule)) return false;
      parsed.push_back(std::move(rule));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  rules = std::move(parsed);
  return true;
}

int levelFromRules(const std::vector<LevelRule>& rules, std::string_view component,
                   std::string_view category, int fallback) {
  int level = fallback;
  // The scan does not stop at a match, so order decides: "*:Errors=255,_RMF:Errors=2" gives _RMF
  // 2, and the reverse order gives it 255.
  for (const LevelRule& r : rules) {
    if ((r.component == "*" || r.component == component) && (r.category == "*" || r.category == category)) {
      level = r.level;
    }
  }
  return level;
}

}  // namespace qopl_trace
