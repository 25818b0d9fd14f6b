#include "tarnwick/tvs_expr.h"

#include <cstdio>

#include "tarnwick/tvs_compiler.h"

namespace tvs {

namespace {

constexpr std::uint32_t kClose = 0xFFFFFFFF;
constexpr std::uint32_t kAnd = 1, kNot = 2;
constexpr std::uint32_t kOpSet = 0x108;

struct Op {
  const char* infix;  // null: function form only
  const char* name;
  std::uint32_t code;
};
const Op kOps[] = {{"&", "elem", 0},      {"<", "lt", 1},      {"<=", "le", 2},
                   {"==", "eq", 3},       {">=", "ge", 4},     {">", "gt", 5},
                   {nullptr, "plus", 0x100}, {nullptr, "minus", 0x101}, {nullptr, "times", 0x102},
                   {nullptr, "divide", 0x103}, {nullptr, "max", 0x104},  {nullptr, "min", 0x105},
                   {nullptr, "union", 0x106}, {nullptr, "intersect", 0x107},
                   {nullptr, "set", 0x108}};

const Op* opByName(const std::string& name) {
  for (const Op& o : kOps) {
    if (name == o.name) return &o;
  }
  return nullptr;
}
const Op* opByInfix(const std::string& punct) {
  for (const Op& o : kOps) {
    if (o.infix != nullptr && punct == o.infix) return &o;
  }
  return nullptr;
}
const Op* opByCode(std::uint32_t code) {
  for (const Op& o : kOps) {
    if (o.code == code) return &o;
  }
  return nullptr;
}

}  // namespace

void ExprCompiler::fail(const std::string& msg) { throw ParseError{iv_lex.peek().line, msg}; }

void ExprCompiler::compile(std::vector<QelDvOperatorWords>& out) { list(out, "}"); }

void ExprCompiler::list(std::vector<QelDvOperatorWords>& out, const char* closing) {
  std::uint32_t relation = 0;
  if (iv_lex.acceptPunct("&&")) relation = kAnd;
  int kinds = 0;  // bit 0: an "&&" seen, bit 1: an "||" or "," seen
  for (;;) {
    item(out, relation);
    const Token& t = iv_lex.peek();
    if (t.kind == Token::PUNCT && t.text == closing) return;
    if (iv_lex.acceptPunct("&&")) {
      relation = kAnd;
      kinds |= 1;
    } else if (iv_lex.acceptPunct("||") || iv_lex.acceptPunct(",")) {
      relation = 0;
      kinds |= 2;
    } else {
      fail("expected '&&', '||' or '" + std::string(closing) + "' in the expression");
    }
    if (kinds == 3) fail("'&&' and '||' in one list: parentheses must say which comes first");
  }
}

bool ExprCompiler::operand(std::uint32_t* value) {
  Token t = iv_lex.next();
  if (t.kind == Token::STRING) {
    *value = iv_intern(t.text);
    return true;
  }
  if (t.kind == Token::IDENT && t.text == "NULL") {
    *value = 0;
    return true;
  }
  if (t.kind == Token::NUMBER) {
    if (!parseNumber(t.text, value)) throw ParseError{t.line, "invalid number '" + t.text + "'"};
    return false;
  }
  unsigned v;
  if (t.kind == Token::IDENT && iv_constant(t, &v)) {
    *value = v;
    return false;
  }
  throw ParseError{t.line, "expected a variable, NULL or a constant, found '" + t.text + "'"};
}

void ExprCompiler::item(std::vector<QelDvOperatorWords>& out, std::uint32_t relation) {
  std::uint32_t attr = relation;
  while (iv_lex.acceptPunct("!")) attr ^= kNot;
  if (iv_lex.acceptPunct("(")) {
    out.push_back({attr, 0, 0, 0});
    if (!iv_lex.acceptPunct(")")) {
      list(out, ")");
      iv_lex.next();
    }
    out.push_back({kClose, 0, 0, 0});
    return;
  }
  const Token t = iv_lex.peek();
  if (t.kind == Token::IDENT && t.text != "NULL") {
    const Op* op = opByName(t.text);
    if (op != nullptr) {
      iv_lex.next();
      attr |= op->code << 8;
      if (iv_lex.acceptPunct("[")) {
        out.push_back({attr, 0, 0, 0});
        if (!iv_lex.acceptPunct("]")) {
          list(out, "]");
          iv_lex.next();
        }
        out.push_back({kClose, 0, 0, 0});
        return;
      }
      if (!iv_lex.acceptPunct("(")) fail("expected '(' or '[' after " + t.text);
      QelDvOperatorWords e{attr, 0, 0, 0};
      if (!operand(&e.ls)) fail("the first operand of " + t.text + " is a variable or NULL");
      if (iv_lex.acceptPunct(",")) {
        std::uint32_t v;
        if (operand(&v)) e.rs = v;
        else e.rsConst = v;
      }
      if (!iv_lex.acceptPunct(")")) fail("expected ')'");
      if (e.ls == 0 && e.rs == 0 && op->code != kOpSet) {
        fail("an operator without variables would open a group; write a group with [ ]");
      }
      out.push_back(e);
      return;
    }
  }
  QelDvOperatorWords e{attr, 0, 0, 0};
  if (!operand(&e.ls)) fail("a comparison begins with a variable (a string) or NULL");
  Token rel = iv_lex.next();
  const Op* op = rel.kind == Token::PUNCT ? opByInfix(rel.text) : nullptr;
  if (op == nullptr) throw ParseError{rel.line, "expected a comparison, found '" + rel.text + "'"};
  e.attr |= op->code << 8;
  std::uint32_t v;
  if (operand(&v)) e.rs = v;
  else e.rsConst = v;
  if (e.ls == 0 && e.rs == 0) fail("a comparison needs a variable");
  out.push_back(e);
}

// ---- decompiling ----

namespace {

struct Decompiler {
  const std::vector<QelDvOperatorWords>& ops;
  const std::function<const std::string*(std::uint32_t)>& text;
  std::size_t i = 0;

  bool side(std::uint32_t index, std::string* out) {
    if (index == 0) {
      *out = "NULL";
      return true;
    }
    const std::string* t = text(index);
    if (t == nullptr) return false;
    *out = quote(*t);
    return true;
  }
  static std::string number(std::uint32_t v) {
    char b[16];
    if (v < 10) std::snprintf(b, sizeof b, "%u", v);
    else std::snprintf(b, sizeof b, "0x%X", v);
    return b;
  }
  bool element(const QelDvOperatorWords& e, std::string* out) {
    const std::uint32_t code = e.attr >> 8;
    const Op* op = opByCode(code);
    if (op == nullptr) return false;
    std::string l, r;
    if (!side(e.ls, &l)) return false;
    if (e.rs != 0) {
      if (e.rsConst != 0 || !side(e.rs, &r)) return false;
    } else {
      r = number(e.rsConst);
    }
    if (op->infix != nullptr && e.ls != 0) {
      *out += l + " " + op->infix + " " + r;
    } else {
      *out += std::string(op->name) + "(" + l + ", " + r + ")";
    }
    return true;
  }
  // A list up to a close mark (or the end at the outer level).
  bool list(std::string* out, bool nested) {
    bool first = true;
    int kinds = 0;
    while (i < ops.size()) {
      const QelDvOperatorWords& e = ops[i];
      if (e.attr == kClose) {
        if (!nested || e.ls || e.rs || e.rsConst) return false;
        ++i;
        return true;
      }
      if ((e.attr & 0xFC) != 0) return false;
      const bool isAnd = (e.attr & kAnd) != 0;
      if (first) {
        if (isAnd) *out += "&& ";
      } else {
        *out += isAnd ? " && " : " || ";
        kinds |= isAnd ? 1 : 2;
        if (kinds == 3) return false;
      }
      first = false;
      if (e.attr & kNot) *out += "!";
      ++i;
      const std::uint32_t code = e.attr >> 8;
      if (e.ls == 0 && e.rs == 0 && code != kOpSet) {
        if (e.rsConst != 0) return false;
        const Op* op = opByCode(code);
        if (code == 0) *out += "( ";
        else if (op != nullptr) *out += std::string(op->name) + "[ ";
        else return false;
        const std::size_t at = out->size();
        if (!list(out, true)) return false;
        if (out->size() == at) out->pop_back();
        *out += code == 0 ? " )" : " ]";
        continue;
      }
      if (!element(e, out)) return false;
    }
    return !nested;
  }
};

}  // namespace

bool decompileOperators(const std::vector<QelDvOperatorWords>& ops,
                        const std::function<const std::string*(std::uint32_t)>& text,
                        std::string* out) {
  Decompiler d{ops, text};
  std::string body;
  if (!d.list(&body, false)) return false;
  *out = body.empty() ? "{ }" : "{ " + body + " }";
  return true;
}

}  // namespace tvs
