// Parse tree of an expression; private to platform/expr. Immutable after parsing.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/expr/value.h"

namespace zq::expr {

enum class Op { EQ, NE, LT, LE, GT, GE, MATCH, NOMATCH, LIKE, NOTLIKE };

class Node {
 public:
  enum class Kind { LITERAL, ATTR, NOT, AND, OR, COMPARE };
  explicit Node(Kind k) : kind(k) {}
  ~Node() {
    if (regexReady) regfree(&regex);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Kind kind;
  Value literal;                    // LITERAL
  std::string name;                 // ATTR
  bool previous = false;            // ATTR: `@P`
  std::vector<std::string> path;    // ATTR: structured-data fields
  Op op = Op::EQ;                   // COMPARE
  std::unique_ptr<Node> left, right;
  regex_t regex{};                  // COMPARE with MATCH/NOMATCH and a literal pattern
  bool regexReady = false;
};

// Evaluates a node to a value (comparisons give UINT 0 or 1).
Value evaluateValue(const Node& n, const AttributeSource& source);
bool evaluateBool(const Node& n, const AttributeSource& source);
// Compiles an extended regular expression for `=~`. Refuses patterns whose compiled form can
// grow without bound in the system's regex engine: longer than kMaxPatternLength, a quantifier
// applied to a quantifier ("a++", "(a*)*" is fine, "a*{2}" is not), or a repeat count over
// kMaxRepeat. Returns false (nothing to free) when refused or not compilable.
inline constexpr size_t kMaxPatternLength = 512;
inline constexpr int kMaxRepeat = 255;
bool compilePattern(regex_t* re, const std::string& pattern);
// SQL-style wildcard match: '%' any run, '_' any one character.
bool likeMatch(std::string_view text, std::string_view pattern);

}  // namespace zq::expr
