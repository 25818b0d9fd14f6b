// Trace level specifications: "component:category=level" entries separated by commas, "*" as a
// wildcard for either name, later entries winning, e.g. "*:Errors=255,_RMF:Info=2,_KPZ:Info=2".
//
// Threads: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qopl_trace {

struct LevelRule {
  std::string component;  // "*" matches every component
  std::string category;   // "*" matches every category
  int level;              // 0..255
};

// Parses spec into rules. Blanks around names and numbers are allowed; an empty spec gives no
// rules. Returns false (rules untouched) for a malformed entry or a level outside 0..255.
bool parseLevelSpec(std::string_view spec, std::vector<LevelRule>& rules);

// The level the rules give for (component, category), or fallback when none matches.
int levelFromRules(const std::vector<LevelRule>& rules, std::string_view component,
                   std::string_view category, int fallback);

}  // namespace qopl_trace
