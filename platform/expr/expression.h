// Selection strings and event expressions of RMC: parse once, evaluate many times.
//
// An `Expression` is immutable after `parse` and may be evaluated from several threads at once.
// Evaluation never throws and never fails: a comparison that cannot be made (missing attribute,
// unlike types) is simply false. Bad text is refused by `parse` with a message naming the
// position. The grammar is described in docs/expression_language.md.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"

namespace zq::expr {

// What an expression reads while it is evaluated.
class AttributeSource {
 public:
  virtual ~AttributeSource() = default;
  // The current value of an attribute, or null when the resource has none.
  virtual const Value* current(std::string_view name) const = 0;
  // The previous value (`Name@P`); null when none is known.
  virtual const Value* previous(std::string_view name) const { return nullptr; }
  // Whether a new value of the attribute was reported in the change being evaluated. A bare
  // attribute name is true exactly when this is; selections see every present attribute as reported.
  virtual bool reported(std::string_view name) const { return current(name) != nullptr; }
};

class Node;  // parse tree, private to the implementation

// Keys under which a value is filed in an equality index: two values that compare equal with
// "==" share a key, unless one of them has no keys (it may equal anything and is a candidate for
// every lookup).
std::vector<std::string> equalityKeys(const Value& v);

// A conjunct `Attr == literal` (either way round) of a selection made of conjunctions: only the
// resources filed under one of `keys` (or under none) for `attribute` can be selected.
struct EqualityProbe {
  std::string attribute;
  std::vector<std::string> keys;
};

class Expression {
 public:
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Null and a message in *error when the text is not a valid expression.
  static std::unique_ptr<Expression> parse(std::string_view text, std::string* error);

  bool evaluate(const AttributeSource& source) const;
  // The first conjunct an equality index can answer; false when there is none.
  bool equalityProbe(EqualityProbe* out) const;

  // Attribute names the expression reads (each once, in order of first use).
  const std::vector<std::string>& attributes() const { return iv_attributes; }
  // Whether any `@P` value is read.
  bool usesPrevious() const { return iv_usesPrevious; }
  const std::string& text() const { return iv_text; }

  // Limits on outside input.
  static constexpr size_t MAX_TEXT = 64 * 1024;
  static constexpr int MAX_DEPTH = 64;

 private:
  Expression() = default;
  friend class Parser;
  std::string iv_text;
  std::unique_ptr<Node> iv_root;
  std::vector<std::string> iv_attributes;
  bool iv_usesPrevious = false;
};

// A simple source over name -> value lists; handy for callers that hold values in maps.
class MapSource : public AttributeSource {
 public:
  void setCurrent(std::string name, Value v);
  void setPrevious(std::string name, Value v);
  // Names in the change being evaluated; when none are marked, every present attribute counts.
  void markReported(std::string name);
  const Value* current(std::string_view name) const override;
  const Value* previous(std::string_view name) const override;
  bool reported(std::string_view name) const override;

 private:
  static const Value* find(const std::vector<std::pair<std::string, Value>>& list,
                           std::string_view name);
  std::vector<std::pair<std::string, Value>> iv_current;
  std::vector<std::pair<std::string, Value>> iv_previous;
  std::vector<std::string> iv_reported;
};

}  // namespace zq::expr
