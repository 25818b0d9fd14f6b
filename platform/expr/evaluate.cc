// Evaluation of the parse tree. Never fails: comparisons that cannot be made are false.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/expr/expression.h"
#include "platform/expr/node.h"

namespace zq::expr {

namespace {

using K = Value::Kind;

// -1, 0, 1, or 2 when the two cannot be ordered.
constexpr int UNORDERED = 2;

}  // namespace

// Accepts text that reads as a number to its very end: "12" gives a UINT, "-3" an INT, "1.5" a
// FLOAT, and "12x" is refused. *out may have been written even when the result is false, so
// callers must test the result first.
bool textToNumber(const std::string& s, Value* out) {
  if (s.empty() || s.size() > 64) return false;
  errno = 0;
  char* end = nullptr;
  // An "e" is also a hexadecimal digit, so text with "0x" stays an integer: "0x1e" is 30, while
  // "1e3" is a float. Base 0 below also reads a leading 0 as octal, so "010" is 8.
  if (s.find_first_of(".eE") != std::string::npos && s.find("0x") == std::string::npos) {
    *out = Value::ofFloat(std::strtod(s.c_str(), &end));
  } else if (s[0] == '-') {
    *out = Value::ofInt(std::strtoll(s.c_str(), &end, 0));
  } else {
    *out = Value::ofUint(std::strtoull(s.c_str(), &end, 0));
  }
  // errno was cleared above because the conversions leave it alone on success; nonzero here means,
  // for instance, a value out of range.
  return errno == 0 && end == s.c_str() + s.size();
}

namespace {

int compareNumbers(const Value& a, const Value& b) {
  if (a.kind == K::FLOAT || b.kind == K::FLOAT) {
    double x = a.kind == K::FLOAT ? a.f : a.kind == K::INT ? static_cast<double>(a.i) : static_cast<double>(a.u);
    double y = b.kind == K::FLOAT ? b.f : b.kind == K::INT ? static_cast<double>(b.i) : static_cast<double>(b.u);
    // NaN has no order, so "==" and the ordering operators come out false and "!=" true.
    if (std::isnan(x) || std::isnan(y)) return UNORDERED;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // 128 bits hold both the signed and the unsigned range. Compared as unsigned 64-bit values, -1
  // would equal 18446744073709551615; here it is less.
  __int128 x = a.kind == K::INT ? static_cast<__int128>(a.i) : static_cast<__int128>(a.u);
  __int128 y = b.kind == K::INT ? static_cast<__int128>(b.i) : static_cast<__int128>(b.u);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Declared ahead because compareLists and compareScalars call each other for nested lists.
int compareScalars(const Value& a, const Value& b, int depth);

// Items are compared by position, so {1, 2} and {2, 1} are not equal, and two empty lists are.
int compareLists(const Value& a, const Value& b, int depth) {
  if (a.items.size() != b.items.size()) return UNORDERED;
  for (size_t k = 0; k < a.items.size(); ++k) {
    int c = compareScalars(a.items[k], b.items[k], depth + 1);
    if (c != 0) return UNORDERED;  // lists are equal or not, never ordered
  }
  return 0;
}

// Orders two values of compatible kinds; text is converted to a number or a handle when the
// other side is one, so handle literals compare by value whatever their padding.
int compareScalars(const Value& a, const Value& b, int depth) {
  // depth grows by one for each level of list, which bounds the recursion on deeply nested values.
  if (depth > Expression::MAX_DEPTH) return UNORDERED;
  // Two absent values are equal. An absent value against a number is UNORDERED, so "x == 5" is
  // false and "x != 5" is true when x has no value.
  if (a.kind == K::NONE || b.kind == K::NONE) return a.kind == b.kind ? 0 : UNORDERED;
  if (a.isNumber() && b.isNumber()) return compareNumbers(a, b);
  if (a.kind == K::TEXT && b.kind == K::TEXT) {
    int c = a.text.compare(b.text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind == K::HANDLE && b.kind == K::HANDLE) {
    auto c = a.handle <=> b.handle;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind == K::HANDLE && b.kind == K::TEXT) {
    HandleValue h;
    return parseHandleText(b.text, &h) ? compareScalars(a, Value::ofHandle(h), depth) : UNORDERED;
  }
  if (a.kind == K::TEXT && b.kind == K::HANDLE) {
    int c = compareScalars(b, a, depth);
    // Swapping the sides reverses the order, so the sign is flipped. UNORDERED is passed on as it
    // is, since -2 is not one of the results.
    return c == UNORDERED ? c : -c;
  }
  if (a.isNumber() && b.kind == K::TEXT) {
    Value n;
    // With a number on one side the order is numeric: the text "10" is greater than 9, although as
    // two texts "10" sorts before "9".
    return textToNumber(b.text, &n) ? compareNumbers(a, n) : UNORDERED;
  }
  if (a.kind == K::TEXT && b.isNumber()) {
    Value n;
    return textToNumber(a.text, &n) ? compareNumbers(n, b) : UNORDERED;
  }
  // Arrays and structs are interchangeable here; what counts is their items.
  bool aList = a.kind == K::ARRAY || a.kind == K::STRUCT;
  bool bList = b.kind == K::ARRAY || b.kind == K::STRUCT;
  if (aList && bList) return compareLists(a, b, depth);
  return UNORDERED;
}

// UNORDERED satisfies NE alone. GE must name 1 and 0 explicitly, because a test for c >= 0 would
// let the 2 of UNORDERED through.
bool holds(Op op, int c) {
  switch (op) {
    case Op::EQ: return c == 0;
    case Op::NE: return c != 0;
    case Op::LT: return c == -1;
    case Op::LE: return c == -1 || c == 0;
    case Op::GT: return c == 1;
    case Op::GE: return c == 1 || c == 0;
    default: return false;
  }
}

bool compareOrdered(Op op, const Value& a, const Value& b) {
  bool aArray = a.kind == K::ARRAY, bArray = b.kind == K::ARRAY;
  if (aArray != bArray) {
    // An array against one value: "==" when any element equals, "!=" when none does; the
    // ordering operators hold when some element satisfies them.
    const Value& list = aArray ? a : b;
    const Value& one = aArray ? b : a;
    bool any = false;
    // "!=" looks for an equal element and negates the outcome: {1, 2} != 2 finds one and is false.
    // For an empty array "!=" is true and the other operators are false.
    Op probe = op == Op::NE ? Op::EQ : op;
    for (const Value& item : list.items) {
      // The operands keep their sides, so 5 < {3, 9} asks 5 < 3 and then 5 < 9, and holds.
      int c = aArray ? compareScalars(item, one, 0) : compareScalars(one, item, 0);
      if (holds(probe, c)) { any = true; break; }
    }
    return op == Op::NE ? !any : any;
  }
  return holds(op, compareScalars(a, b, 0));
}

std::string asText(const Value& v) { return v.kind == K::TEXT ? v.text : v.toString(); }

bool compare(const Node& n, const AttributeSource& source) {
  Value a = evaluateValue(*n.left, source);
  Value b = evaluateValue(*n.right, source);
  switch (n.op) {
    case Op::MATCH:
    case Op::NOMATCH: {
      // An absent value satisfies neither the match nor its negation, unlike "!=".
      if (a.kind == K::NONE) return false;
      bool hit;
      // A literal pattern was compiled by the parser and is reused. One that comes from an
      // attribute is compiled at each evaluation, and if it is not text or does not compile, both
      // operators are false.
      if (n.regex) {
        hit = patternMatches(*n.regex, asText(a));
      } else {
        std::string error;
        auto re = b.kind == K::TEXT ? compilePattern(b.text, &error) : nullptr;
        if (!re) return false;
        hit = patternMatches(*re, asText(a));
      }
      return n.op == Op::MATCH ? hit : !hit;
    }
    case Op::LIKE:
    case Op::NOTLIKE: {
      if (a.kind == K::NONE || b.kind != K::TEXT) return false;
      bool hit = likeMatch(asText(a), b.text);
      return n.op == Op::LIKE ? hit : !hit;
    }
    default: return compareOrdered(n.op, a, b);
  }
}

// Text is true when it is not empty, so "0" is true; handles and lists are true whatever they
// hold.
bool truthy(const Value& v) {
  switch (v.kind) {
    case K::NONE: return false;
    case K::INT: return v.i != 0;
    case K::UINT: return v.u != 0;
    case K::FLOAT: return v.f != 0;
    case K::TEXT: return !v.text.empty();
    default: return true;
  }
}

}  // namespace

namespace {

// The shape checks RE2 does not make: its repeat limit is higher, and a pattern this long is
// not a selection anyone writes.
bool shapeIsBounded(const std::string& pattern, std::string* error) {
  // The length is tested first, which also bounds the scan below. error must not be null, since it
  // is written without a test.
  if (pattern.size() > kMaxPatternLength) {
    *error = "longer than " + std::to_string(kMaxPatternLength) + " characters";
    return false;
  }
  bool inBracket = false;
  bool afterQuantifier = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Inside brackets "*" and "{" are ordinary characters, so nothing but the closing "]" matters.
    if (inBracket) {
      if (c == ']') inBracket = false;
      continue;
    }
    // The escaped character is skipped with its backslash, so "\*" is not taken for a repetition.
    if (c == '\\') {
      ++i;
      afterQuantifier = false;
      continue;
    }
    if (c == '[') {
      inBracket = true;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
      // A "]" right after "[" or "[^" is a member of the set and does not close it, as in "[]a]".
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
      afterQuantifier = false;
      continue;
    }
    bool quantifier = c == '*' || c == '+' || c == '?' || c == '{';
    // Refuses "a**" and "a+?", and also "a{2}{3}", because a closed "{...}" counts as a repetition
    // too.
    if (quantifier && afterQuantifier) {
      *error = "a repetition of a repetition";
      return false;
    }
    if (c == '{') {
      size_t close = pattern.find('}', i);
      if (close == std::string::npos) {
        *error = "a repetition without \"}\"";
        return false;
      }
      for (size_t j = i + 1; j < close;) {
        if (!std::isdigit(static_cast<unsigned char>(pattern[j]))) { ++j; continue; }
        long count = 0;
        // Stops as soon as the count passes kMaxRepeat, so a long run of digits cannot overflow
        // it. The outer loop returns for the second number of "{2,5}".
        while (j < close && std::isdigit(static_cast<unsigned char>(pattern[j])) && count <= kMaxRepeat)
          count = count * 10 + (pattern[j++] - '0');
        if (count > kMaxRepeat) {
          *error = "a repeat count over " + std::to_string(kMaxRepeat);
          return false;
        }
      }
      i = close;
    }
    afterQuantifier = quantifier;
  }
  return true;
}

bool isBackReference(const std::string& arg) {
  return arg.size() == 2 && arg[0] == '\\' && arg[1] >= '1' && arg[1] <= '9';
}

}  // namespace

// Returns null with *error set when the pattern is refused. The shape is checked first, so RE2 is
// not given a pattern that fails it.
std::unique_ptr<const re2::RE2> compilePattern(const std::string& pattern, std::string* error) {
  if (!shapeIsBounded(pattern, error)) return nullptr;
  RE2::Options options;
  options.set_posix_syntax(true);  // extended regular expressions, no Perl classes
  options.set_one_line(true);      // "^" and "$" anchor at the ends of the text only
  options.set_dot_nl(true);        // "." matches a newline too
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  auto re = std::make_unique<const re2::RE2>(pattern, options);
  if (re->ok()) return re;
  if (re->error_code() == RE2::ErrorBadEscape && isBackReference(re->error_arg())) {
    *error = "back-references (" + re->error_arg() + ") are not supported";
  } else if (re->error_code() == RE2::ErrorPatternTooLarge) {
    *error = "its compiled form is too large";
  } else {
    *error = re->error();
  }
  return nullptr;
}

// The match may lie anywhere in the text: "b" matches "abc", and "^b$" does not.
bool patternMatches(const re2::RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

bool likeMatch(std::string_view text, std::string_view pattern) {
  // Greedy wildcard matching with one back-track point: linear in practice, never exponential.
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == text[t])) { ++t; ++p; continue; }
    if (p < pattern.size() && pattern[p] == '%') { starP = p++; starT = t; continue; }
    if (starP == std::string_view::npos) return false;
    // The latest "%" takes one more character and matching resumes just after it. For "a%c" on
    // "abcbc", the first "c" matches but text remains, so the "%" grows until the last "c" ends
    // both.
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

Value evaluateValue(const Node& n, const AttributeSource& source) {
  switch (n.kind) {
    case Node::Kind::LITERAL: return n.literal;
    case Node::Kind::ATTR: {
      const Value* v = n.previous ? source.previous(n.name) : source.current(n.name);
      // Each step goes one field deeper; a missing attribute or field ends the walk and gives a
      // NONE value.
      for (const auto& f : n.path) {
        if (!v) break;
        v = v->field(f);
      }
      return v ? *v : Value::none();
    }
    // A condition used as a value becomes 1 or 0, so "(a == 1) == 1" can be compared like any
    // number.
    default: return Value::ofUint(evaluateBool(n, source) ? 1 : 0);
  }
}

bool evaluateBool(const Node& n, const AttributeSource& source) {
  switch (n.kind) {
    case Node::Kind::LITERAL: return truthy(n.literal);
    case Node::Kind::ATTR:
      // A bare name asks whether a new value was reported ("ConfigChanged"), even the same value.
      if (n.previous) return evaluateValue(n, source).kind != K::NONE;
      return source.reported(n.name);
    case Node::Kind::NOT: return !evaluateBool(*n.left, source);
    // The right side is not evaluated when the left already decides, here and for OR.
    case Node::Kind::AND: return evaluateBool(*n.left, source) && evaluateBool(*n.right, source);
    case Node::Kind::OR: return evaluateBool(*n.left, source) || evaluateBool(*n.right, source);
    case Node::Kind::COMPARE: return compare(n, source);
  }
  return false;
}

}  // namespace zq::expr
