// A printf-style formatter that keeps the arguments: used for error messages (positional
// "%1$s" arguments, catalog texts that reorder them) and trace texts ("%r" = resource handle).
//
// A format is parsed once into literal pieces and conversions; the arguments are read from a
// va_list by the types the format gives and kept as values, so that another text (a catalog's
// translation) can be rendered from them after checking that it asks for compatible types. A
// text from outside is therefore never handed to printf as a format. "%n" and unknown
// conversions make a format invalid; an invalid format renders as its literal text.
//
// Threads: pure functions on the caller's data.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cu/cu_handle.h"

namespace cu_fmt {

enum class ArgKind : uint8_t { INT, UINT, CHAR, DOUBLE, STRING, POINTER, HANDLE };

// One kept argument. STRING and HANDLE may be null (isNull).
struct Arg {
  ArgKind kind = ArgKind::INT;
  int64_t i = 0;  // INT, UINT (bit pattern), CHAR
  double d = 0;
  std::string s;
  uintptr_t p = 0;
  zq_resource_handle_t h{};
  bool isNull = false;

  static Arg ofInt(int64_t v) { Arg a; a.kind = ArgKind::INT; a.i = v; return a; }
  static Arg ofUint(uint64_t v) { Arg a; a.kind = ArgKind::UINT; a.i = static_cast<int64_t>(v); return a; }
  static Arg ofDouble(double v) { Arg a; a.kind = ArgKind::DOUBLE; a.d = v; return a; }
  static Arg ofString(const char* v) {
    Arg a; a.kind = ArgKind::STRING; a.isNull = v == nullptr; if (v) a.s = v; return a;
  }
};

enum class LengthMod : uint8_t { NONE, HH, H, L, LL, J, Z, T, BIG_L };

struct Piece {
  std::string literal;  // used when conv == 0
  char conv = 0;
  int arg = 0;  // 1-based argument index of the value
  std::string flags;
  int width = -1;  // -1: none
  int widthArg = 0;  // 1-based argument index of a '*' width, 0: none
  int precision = -1;
  int precisionArg = 0;
  LengthMod length = LengthMod::NONE;
};

struct Format {
  bool ok = true;
  std::vector<Piece> pieces;
  std::vector<ArgKind> argKinds;  // kind of argument 1..N
  std::vector<LengthMod> argLengths;
};

// Parses fmt. allowHandle enables "%r".
Format parse(std::string_view fmt, bool allowHandle);
// Reads the arguments f asks for from ap. Returns an empty list for an invalid format.
std::vector<Arg> collect(const Format& f, va_list ap);
// Whether f can be rendered from args (valid, no missing argument, compatible kinds).
bool compatible(const Format& f, const std::vector<Arg>& args);
// Renders f with args. Requires compatible(f, args) or an invalid f (rendered literally).
std::string render(const Format& f, const std::vector<Arg>& args);
// The source text of an invalid format, or the rendering of a valid one.
std::string renderOrLiteral(std::string_view text, const Format& f, const std::vector<Arg>& args);
// parse + collect + renderOrLiteral in one step, the same bytes. Formats whose arguments come in
// order (no "%n$") are rendered as the arguments are read, without a list of pieces or copies of
// the strings; the usual conversions are written by hand, rare flags and floating point by
// snprintf. vformatTo appends to out (a buffer the caller reuses).
std::string vformat(const char* fmt, va_list ap, bool allowHandle);
void vformatTo(std::string& out, const char* fmt, va_list ap, bool allowHandle);

}  // namespace cu_fmt
