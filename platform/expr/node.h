// Parse tree of an expression; private to platform/expr. Immutable after parsing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "platform/expr/value.h"

namespace zq::expr {

enum class Op { EQ, NE, LT, LE, GT, GE, MATCH, NOMATCH, LIKE, NOTLIKE };

class Node {
 public:
  enum class Kind { LITERAL, ATTR, NOT, AND, OR, COMPARE };
  explicit Node(Kind k) : kind(k) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  Kind kind;
  Value literal;                    // LITERAL
  std::string name;                 // ATTR
  bool previous = false;            // ATTR: `@P`
  std::vector<std::string> path;    // ATTR: structured-data fields
  Op op = Op::EQ;                   // COMPARE
  std::unique_ptr<Node> left, right;
  std::unique_ptr<const re2::RE2> regex;  // COMPARE with MATCH/NOMATCH and a literal pattern
};

// Evaluates a node to a value (comparisons give UINT 0 or 1).
Value evaluateValue(const Node& n, const AttributeSource& source);
bool evaluateBool(const Node& n, const AttributeSource& source);
// Text read as a number the way comparisons read it (an integer, or a float when it has a point
// or an exponent); false when it is not one.
bool textToNumber(const std::string& s, Value* out);
// Compiles an extended regular expression for `=~` into a linear-time matcher (POSIX syntax,
// the whole text as one line). Refused, with the reason in *error: patterns longer than
// kMaxPatternLength, a quantifier applied to a quantifier ("a++", "a*{2}"; "(a*)*" is fine),
// a repeat count over kMaxRepeat, back-references, and patterns whose compiled program would
// pass kMaxPatternMemory.
inline constexpr size_t kMaxPatternLength = 512;
inline constexpr int kMaxRepeat = 255;
inline constexpr int64_t kMaxPatternMemory = 1 << 20;
std::unique_ptr<const re2::RE2> compilePattern(const std::string& pattern, std::string* error);
// Whether the text matches somewhere.
bool patternMatches(const re2::RE2& re, std::string_view text);
// SQL-style wildcard match: '%' any run, '_' any one character.
bool likeMatch(std::string_view text, std::string_view pattern);

}  // namespace zq::expr
