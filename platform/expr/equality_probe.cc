// Equality lookups for indexes: which keys a value is filed under and which conjunct of a
// selection an index can answer.
#include <cstdio>

#include "platform/expr/expression.h"
#include "platform/expr/node.h"

namespace zq::expr {

namespace {

using K = Value::Kind;

std::string handleKey(const HandleValue& h) {
  char text[64];
  std::snprintf(text, sizeof text, "H%x.%x.%x.%x.%x.%x", h.low, h.high, h.words[0], h.words[1], h.words[2], h.words[3]);
  return text;
}

// An integer whatever its kind, so that 5 and 5u share a key.
std::string numberKey(const Value& v) {
  return "N" + (v.kind == K::INT ? std::to_string(v.i) : std::to_string(v.u));
}

bool plainAttribute(const Node& n) { return n.kind == Node::Kind::ATTR && !n.previous && n.path.empty(); }

const Node* findProbe(const Node& n, const Node** literal) {
  if (n.kind == Node::Kind::AND) {
    const Node* found = findProbe(*n.left, literal);
    return found ? found : findProbe(*n.right, literal);
  }
  if (n.kind != Node::Kind::COMPARE || n.op != Op::EQ || !n.left || !n.right) return nullptr;
  for (auto [attr, lit] : {std::pair{n.left.get(), n.right.get()}, std::pair{n.right.get(), n.left.get()}}) {
    if (plainAttribute(*attr) && lit->kind == Node::Kind::LITERAL && !equalityKeys(lit->literal).empty()) {
      *literal = lit;
      return attr;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> equalityKeys(const Value& v) {
  switch (v.kind) {
    case K::INT: case K::UINT: return {numberKey(v)};
    case K::HANDLE: return {handleKey(v.handle)};
    case K::TEXT: break;
    default: return {};  // floats and lists compare by rules no key follows
  }
  // Text equals a handle or a number it reads as.
  std::vector<std::string> keys{"T" + v.text};
  HandleValue h;
  if (parseHandleText(v.text, &h)) keys.push_back(handleKey(h));
  Value n;
  if (textToNumber(v.text, &n)) {
    if (n.kind == K::FLOAT) return {};
    keys.push_back(numberKey(n));
  }
  return keys;
}

bool Expression::equalityProbe(EqualityProbe* out) const {
  const Node* literal = nullptr;
  const Node* attr = iv_root ? findProbe(*iv_root, &literal) : nullptr;
  if (!attr) return false;
  out->attribute = attr->name;
  out->keys = equalityKeys(literal->literal);
  return true;
}

}  // namespace zq::expr
