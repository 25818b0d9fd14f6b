// Operator arrays written as infix expressions: comparisons of variables ("id" or
// "id@Resource") with variables or constants, the bit test "&", "!", "&&", "||", parentheses
// and the numeric operators as functions (plus("x", 1)) or groups (max[ ... ]). The engine
// evaluates a list left to right without precedence, so a list may not mix "&&" and "||":
// parentheses say what is meant, and the expression compiles to exactly the records written.
// Threads: plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/tvs_lexer.h"

namespace tvs {

struct QelDvOperatorWords {
  std::uint32_t attr, ls, rs, rsConst;
};

class ExprCompiler {
 public:
  using Intern = std::function<std::uint32_t(const std::string&)>;
  using Constant = std::function<bool(const Token&, unsigned*)>;
  ExprCompiler(Lexer& lex, Intern intern, Constant constant)
      : iv_lex(lex), iv_intern(std::move(intern)), iv_constant(std::move(constant)) {}
  // Compiles a list up to (not including) the closing "}".
  void compile(std::vector<QelDvOperatorWords>& out);

 private:
  void list(std::vector<QelDvOperatorWords>& out, const char* closing);
  void item(std::vector<QelDvOperatorWords>& out, std::uint32_t relation);
  // An operand: a variable (true, its dictionary index or 0 for NULL) or a constant (false).
  bool operand(std::uint32_t* value);
  [[noreturn]] void fail(const std::string& msg);

  Lexer& iv_lex;
  Intern iv_intern;
  Constant iv_constant;
};

// The infix text of an operator array, or false when the array has no faithful infix form
// (then the flat form is written). `text` gives a dictionary index's string (null: NULL).
bool decompileOperators(const std::vector<QelDvOperatorWords>& ops,
                        const std::function<const std::string*(std::uint32_t)>& text,
                        std::string* out);

}  // namespace tvs
