/*
 * Parses a selection into a tree of Nodes and evaluates it against a source of attribute values.
 * Expression::parse bounds the text and hands it to Parser, which has Lexer split all of it into
 * tokens before descending through them. On the way the parser also records in the Expression
 * which attributes are named and whether a previous value is used. A tree is attached only after
 * the whole text has parsed, so evaluate can rely on it. MapSource is a simple source that keeps
 * its values in lists.
 */
#include "platform/expr/expression.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/expr/node.h"

namespace zq::expr {

namespace {

// NOT serves both the prefix "!" and the first half of "! like"; the parser tells them apart by
// the token that follows.
enum class Tok {
  END, IDENT, NUMBER, STRING, LPAREN, RPAREN, LBRACE, RBRACE, COMMA, DOT, AT_P,
  EQ, NE, LT, LE, GT, GE, MATCH, NOMATCH, AND, OR, NOT, LIKE
};

// text keeps the source spelling of names and numbers, but for STRING it is the content with
// escapes resolved. number has a meaning for NUMBER alone. pos is the offset used in error
// messages.
struct Token {
  Tok kind = Tok::END;
  std::string text;
  Value number;
  size_t pos = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // At the end of the text it succeeds with END; false means a malformed token. pos is set before
  // anything can fail, so the caller can report where the token began.
  bool next(Token* t, std::string* error) {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    t->pos = p_;
    t->text.clear();
    if (p_ >= s_.size()) { t->kind = Tok::END; return true; }
    char c = s_[p_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return ident(t);
    // A "-" belongs to a number when a digit follows. There is no subtraction: "a -1" gives a name
    // and the number -1, which the parser then rejects.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '-' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1])))) {
      return number(t, error);
    }
    if (c == '"' || c == '\'') return quoted(t, error);
    return punct(t, error);
  }

 private:
  bool ident(Token* t) {
    size_t b = p_;
    while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
    t->text.assign(s_.substr(b, p_ - b));
    // Just these two spellings are the operator; "Like" is an ordinary name.
    t->kind = (t->text == "like" || t->text == "LIKE") ? Tok::LIKE : Tok::IDENT;
    return true;
  }

  bool number(Token* t, std::string* error) {
    size_t b = p_;
    if (s_[p_] == '-') ++p_;
    // Tested after the sign has been passed, so "-0x10" is hexadecimal as well.
    bool hex = p_ + 1 < s_.size() && s_[p_] == '0' && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X');
    bool isFloat = false;
    if (hex) {
      p_ += 2;
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    } else {
      while (p_ < s_.size()) {
        char c = s_[p_];
        if (std::isdigit(static_cast<unsigned char>(c))) { ++p_; continue; }
        // A dot needs a digit after it to join the number, so "5.x" gives 5, a dot and a name.
        if (c == '.' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1]))) {
          isFloat = true; ++p_; continue;
        }
        // Takes the "e" together with the sign or digit after it. "1e-" is therefore read as one
        // token and refused below, because the conversion stops before its end.
        if ((c == 'e' || c == 'E') && p_ + 1 < s_.size() &&
            (std::isdigit(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '-' || s_[p_ + 1] == '+')) {
          isFloat = true; p_ += 2; continue;
        }
        break;
      }
    }
    std::string text(s_.substr(b, p_ - b));
    t->kind = Tok::NUMBER;
    t->text = text;
    errno = 0;
    char* end = nullptr;
    if (isFloat) {
      t->number = Value::ofFloat(std::strtod(text.c_str(), &end));
    } else if (text[0] == '-') {
      t->number = Value::ofInt(std::strtoll(text.c_str(), &end, 0));
    } else {
      t->number = Value::ofUint(std::strtoull(text.c_str(), &end, 0));
    }
    // Refuses values out of range, digits left over, and a prefix without digits: "0x" has 2
    // characters and "-0x" has 3, the limits tested here.
    if (errno == ERANGE || end != text.c_str() + text.size() || (hex && text.size() <= 2 + (text[0] == '-'))) {
      *error = "bad number \"" + text + "\"";
      return false;
    }
    return true;
  }

  // Text ends at the same kind of quote that opened it, so the other kind may appear inside.
  bool quoted(Token* t, std::string* error) {
    char q = s_[p_++];
    std::string out;
    while (p_ < s_.size() && s_[p_] != q) {
      char c = s_[p_++];
      if (c == '\\' && p_ < s_.size()) {
        char e = s_[p_++];
        // Other escaped characters stand for themselves, which drops the backslash. A backslash
        // meant for a pattern must thus be doubled: "\\." reaches the pattern compiler as \. and
        // "\." as a plain dot.
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      out.push_back(c);
    }
    if (p_ >= s_.size()) {
      *error = "unterminated text";
      return false;
    }
    ++p_;
    t->kind = Tok::STRING;
    t->text = std::move(out);
    return true;
  }

  bool punct(Token* t, std::string* error) {
    struct Sym { const char* text; Tok kind; };
    // The first entry that fits wins, so "<=" must stand before "<", and "==" before "=". A single
    // "=" means the same as "==".
    static const Sym syms[] = {
        {"==", Tok::EQ}, {"!=", Tok::NE}, {"<=", Tok::LE}, {">=", Tok::GE}, {"=~", Tok::MATCH},
        {"!~", Tok::NOMATCH}, {"&&", Tok::AND}, {"||", Tok::OR}, {"@P", Tok::AT_P}, {"@p", Tok::AT_P},
        {"<", Tok::LT}, {">", Tok::GT}, {"!", Tok::NOT}, {"(", Tok::LPAREN}, {")", Tok::RPAREN},
        {"{", Tok::LBRACE}, {"}", Tok::RBRACE}, {",", Tok::COMMA}, {".", Tok::DOT}, {"=", Tok::EQ}};
    for (const Sym& sym : syms) {
      std::string_view st(sym.text);
      if (s_.substr(p_, st.size()) == st) {
        // "@P" must not run into a longer name ("@Pending").
        if (sym.kind == Tok::AT_P && p_ + 2 < s_.size() &&
            (std::isalnum(static_cast<unsigned char>(s_[p_ + 2])) || s_[p_ + 2] == '_')) {
          // Leaves the loop for the error below, which reports the "@".
          break;
        }
        p_ += st.size();
        t->kind = sym.kind;
        t->text.assign(st);
        return true;
      }
    }
    *error = std::string("unexpected character '") + s_[p_] + "'";
    return false;
  }

  std::string_view s_;
  size_t p_ = 0;
};

}  // namespace

// Recursive descent over the token list; every error names the position it was found at.
class Parser {
 public:
  Parser(Expression* e, std::string_view text) : e_(e), text_(text) {}

  // All tokens are read before parsing starts and the list ends with END, so the parser can look
  // ahead without running out of text.
  bool run(std::string* error) {
    Lexer lex(text_);
    for (;;) {
      Token t;
      std::string err;
      if (!lex.next(&t, &err)) return fail(error, t.pos, err);
      toks_.push_back(std::move(t));
      if (toks_.back().kind == Tok::END) break;
      if (toks_.size() > Expression::MAX_TEXT) return fail(error, t.pos, "too many tokens");
    }
    std::string err;
    auto root = parseOr(0, &err);
    if (!root) return fail(error, cur().pos, err);
    // Parsing can stop before the end, as in "a == 1 b"; what is left over is an error and not
    // ignored.
    if (cur().kind != Tok::END) return fail(error, cur().pos, "unexpected \"" + cur().text + "\"");
    e_->iv_root = std::move(root);
    return true;
  }

 private:
  using NodeP = std::unique_ptr<Node>;

  // END is neither accepted nor stepped over, so k_ stays inside toks_.
  const Token& cur() const { return toks_[k_]; }
  bool accept(Tok t) {
    if (cur().kind != t) return false;
    ++k_;
    return true;
  }
  static bool fail(std::string* error, size_t pos, const std::string& what) {
    if (error) *error = "invalid expression at offset " + std::to_string(pos) + ": " + what;
    return false;
  }

  // The chain of calls sets the precedence: "||" binds loosest, then "&&", then "!", then
  // comparisons. "a || b && c" becomes OR(a, AND(b, c)), and operators of one level group to the
  // left.
  NodeP parseOr(int depth, std::string* err) {
    NodeP left = parseAnd(depth, err);
    while (left && accept(Tok::OR)) left = binary(Node::Kind::OR, std::move(left), parseAnd(depth, err));
    return left;
  }
  NodeP parseAnd(int depth, std::string* err) {
    NodeP left = parseUnary(depth, err);
    while (left && accept(Tok::AND)) left = binary(Node::Kind::AND, std::move(left), parseUnary(depth, err));
    return left;
  }
  static NodeP binary(Node::Kind kind, NodeP l, NodeP r) {
    // A failed right side turns the whole result null, which ends the caller's loop and leaves
    // *err as the failure set it.
    if (!r) return nullptr;
    auto n = std::make_unique<Node>(kind);
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  NodeP parseUnary(int depth, std::string* err) {
    if (depth > Expression::MAX_DEPTH) { *err = "nested too deeply"; return nullptr; }
    if (accept(Tok::NOT)) {
      // The operand is a whole unary expression, so "!a == 1" negates the comparison and "!!a" is
      // allowed. Each "!" adds to the depth, which bounds the recursion.
      NodeP child = parseUnary(depth + 1, err);
      if (!child) return nullptr;
      auto n = std::make_unique<Node>(Node::Kind::NOT);
      n->left = std::move(child);
      return n;
    }
    return parseCompare(depth, err);
  }

  NodeP parseCompare(int depth, std::string* err) {
    NodeP left = parseOperand(depth, err);
    if (!left) return nullptr;
    Op op;
    switch (cur().kind) {
      case Tok::EQ: op = Op::EQ; break;
      case Tok::NE: op = Op::NE; break;
      case Tok::LT: op = Op::LT; break;
      case Tok::LE: op = Op::LE; break;
      case Tok::GT: op = Op::GT; break;
      case Tok::GE: op = Op::GE; break;
      case Tok::MATCH: op = Op::MATCH; break;
      case Tok::NOMATCH: op = Op::NOMATCH; break;
      case Tok::LIKE: op = Op::LIKE; break;
      case Tok::NOT:
        // A "!" after an operand is taken only if "like" follows. Otherwise it stays unread, and
        // run or the closing parenthesis test reports it. The token ahead exists because the
        // current one is not END.
        if (toks_[k_ + 1].kind == Tok::LIKE) { ++k_; op = Op::NOTLIKE; break; }
        return left;
      // An operand without an operator stands for itself. Comparisons do not chain: in "a == b ==
      // c" the second "==" is left over and refused.
      default: return left;
    }
    ++k_;
    NodeP right = parseOperand(depth, err);
    if (!right) return nullptr;
    auto n = std::make_unique<Node>(Node::Kind::COMPARE);
    n->op = op;
    // A literal pattern is compiled here, so a bad one fails the parse and evaluation need not
    // compile it again. A pattern taken from an attribute is known only at evaluation.
    if ((op == Op::MATCH || op == Op::NOMATCH) && right->kind == Node::Kind::LITERAL) {
      if (right->literal.kind != Value::Kind::TEXT) { *err = "a pattern must be text"; return nullptr; }
      std::string why;
      n->regex = compilePattern(right->literal.text, &why);
      if (!n->regex) {
        *err = "bad pattern \"" + right->literal.text + "\": " + why;
        return nullptr;
      }
    }
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
  }

  NodeP parseOperand(int depth, std::string* err) {
    if (depth > Expression::MAX_DEPTH) { *err = "nested too deeply"; return nullptr; }
    if (accept(Tok::LPAREN)) {
      // Parentheses hold a full expression, so a condition may itself be an operand of a
      // comparison.
      NodeP inner = parseOr(depth + 1, err);
      if (!inner) return nullptr;
      if (!accept(Tok::RPAREN)) { *err = "missing \")\""; return nullptr; }
      return inner;
    }
    if (cur().kind == Tok::IDENT) return parseAttribute(err);
    Value v;
    if (!parseLiteral(depth, &v, err)) return nullptr;
    auto n = std::make_unique<Node>(Node::Kind::LITERAL);
    n->literal = std::move(v);
    return n;
  }

  // Lists may nest or be empty: "{1, {2, 3}}" and "{}" both parse. Names are not literals, so
  // "{a}" is refused, and so is a comma before the closing brace.
  bool parseLiteral(int depth, Value* out, std::string* err) {
    if (depth > Expression::MAX_DEPTH) { *err = "nested too deeply"; return false; }
    const Token& t = cur();
    if (t.kind == Tok::NUMBER) { *out = t.number; ++k_; return true; }
    if (t.kind == Tok::STRING) { *out = Value::ofText(t.text); ++k_; return true; }
    if (t.kind == Tok::LBRACE) {
      ++k_;
      std::vector<Value> items;
      if (!accept(Tok::RBRACE)) {
        do {
          Value item;
          if (!parseLiteral(depth + 1, &item, err)) return false;
          items.push_back(std::move(item));
        } while (accept(Tok::COMMA));
        if (!accept(Tok::RBRACE)) { *err = "missing \"}\""; return false; }
      }
      *out = Value::ofArray(std::move(items));
      return true;
    }
    *err = t.kind == Tok::END ? "unexpected end" : "unexpected \"" + t.text + "\"";
    return false;
  }

  NodeP parseAttribute(std::string* err) {
    auto n = std::make_unique<Node>(Node::Kind::ATTR);
    n->name = cur().text;
    ++k_;
    if (accept(Tok::AT_P)) n->previous = true;
    while (accept(Tok::DOT)) {
      const Token& f = cur();
      // An unsigned number also serves as a field, as in "a.0", and is kept in the path as it was
      // spelled.
      if (f.kind != Tok::IDENT && !(f.kind == Tok::NUMBER && f.number.kind == Value::Kind::UINT)) {
        *err = "expected a field name after \".\"";
        return nullptr;
      }
      n->path.push_back(f.text);
      ++k_;
      if (!n->previous && accept(Tok::AT_P)) n->previous = true;
    }
    // A name used several times is listed once, in the order of first appearance.
    bool known = false;
    for (const auto& a : e_->iv_attributes) known = known || a == n->name;
    if (!known) e_->iv_attributes.push_back(n->name);
    if (n->previous) e_->iv_usesPrevious = true;
    return n;
  }

  // Not owned. Both the Expression and the text behind text_ must outlive the parser.
  Expression* e_;
  std::string_view text_;
  std::vector<Token> toks_;
  size_t k_ = 0;
};

// Defined here, where node.h is included, because destroying the tree needs the full definition of
// Node.
Expression::~Expression() = default;

// Returns null on failure and explains it in *error unless error is null. The limit is in bytes
// and is tested before the text is copied.
std::unique_ptr<Expression> Expression::parse(std::string_view text, std::string* error) {
  if (text.size() > MAX_TEXT) {
    if (error) *error = "invalid expression: longer than " + std::to_string(MAX_TEXT) + " bytes";
    return nullptr;
  }
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = "invalid expression: contains a NUL byte";
    return nullptr;
  }
  std::unique_ptr<Expression> e(new Expression());
  // The parser reads this copy, so the caller's text need not outlive the call.
  e->iv_text.assign(text);
  Parser p(e.get(), e->iv_text);
  if (!p.run(error)) return nullptr;
  return e;
}

bool Expression::evaluate(const AttributeSource& source) const {
  return evaluateBool(*iv_root, source);
}

void MapSource::setCurrent(std::string name, Value v) { iv_current.emplace_back(std::move(name), std::move(v)); }
void MapSource::setPrevious(std::string name, Value v) { iv_previous.emplace_back(std::move(name), std::move(v)); }
void MapSource::markReported(std::string name) { iv_reported.push_back(std::move(name)); }

// A linear search in which the first entry with the name wins. The pointer refers into the list,
// so adding a value can make it invalid.
const Value* MapSource::find(const std::vector<std::pair<std::string, Value>>& list, std::string_view name) {
  for (const auto& [n, v] : list) {
    if (n == name) return &v;
  }
  return nullptr;
}
const Value* MapSource::current(std::string_view name) const { return find(iv_current, name); }
const Value* MapSource::previous(std::string_view name) const { return find(iv_previous, name); }
bool MapSource::reported(std::string_view name) const {
  // Without marks, a name counts as reported when it has a current value. Once one name is marked,
  // only marked names count, whether or not they have a value.
  if (iv_reported.empty()) return current(name) != nullptr;
  for (const auto& n : iv_reported) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace zq::expr
