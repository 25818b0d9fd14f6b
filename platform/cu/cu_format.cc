#include "platform/cu/cu_format.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace cu_fmt {
namespace {

// Bounds on numbers inside a conversion, so that a hostile text cannot ask for a huge field.
constexpr int kMaxField = 4096;
constexpr int kMaxArgs = 64;

bool readNumber(std::string_view s, size_t& pos, int& out) {
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
  long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    if (v > kMaxField) return false;
    ++pos;
  }
  out = static_cast<int>(v);
  return true;
}

// Reads "n$" after a number if present; returns 0 when there is no positional marker.
int readPosition(std::string_view s, size_t& pos) {
  size_t save = pos;
  int n = 0;
  if (readNumber(s, pos, n) && pos < s.size() && s[pos] == '$' && n > 0) {
    ++pos;
    return n;
  }
  pos = save;
  return 0;
}

bool kindFor(char conv, LengthMod len, bool allowHandle, ArgKind& kind) {
  switch (conv) {
    case 'd': case 'i': kind = ArgKind::INT; return true;
    case 'u': case 'o': case 'x': case 'X': kind = ArgKind::UINT; return true;
    case 'c': kind = ArgKind::CHAR; return len == LengthMod::NONE;
    case 's': kind = ArgKind::STRING; return len == LengthMod::NONE;
    case 'p': kind = ArgKind::POINTER; return len == LengthMod::NONE;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      kind = ArgKind::DOUBLE; return true;
    case 'r': kind = ArgKind::HANDLE; return allowHandle && len == LengthMod::NONE;
    default: return false;
  }
}

LengthMod readLength(std::string_view s, size_t& pos) {
  auto at = [&](size_t k) { return pos + k < s.size() ? s[pos + k] : '\0'; };
  switch (at(0)) {
    case 'h': if (at(1) == 'h') { pos += 2; return LengthMod::HH; } ++pos; return LengthMod::H;
    case 'l': if (at(1) == 'l') { pos += 2; return LengthMod::LL; } ++pos; return LengthMod::L;
    case 'q': ++pos; return LengthMod::LL;
    case 'j': ++pos; return LengthMod::J;
    case 'z': ++pos; return LengthMod::Z;
    case 't': ++pos; return LengthMod::T;
    case 'L': ++pos; return LengthMod::BIG_L;
    default: return LengthMod::NONE;
  }
}

// Records the kind of argument index; the first conversion that uses an argument decides.
bool noteArg(Format& f, std::vector<bool>& seen, int index, ArgKind kind, LengthMod len) {
  if (index <= 0 || index > kMaxArgs) return false;
  if (f.argKinds.size() < static_cast<size_t>(index)) {
    f.argKinds.resize(index, ArgKind::INT);
    f.argLengths.resize(index, LengthMod::NONE);
    seen.resize(index, false);
  }
  if (!seen[index - 1]) {
    f.argKinds[index - 1] = kind;
    f.argLengths[index - 1] = len;
    seen[index - 1] = true;
  }
  return true;
}

// Parses one conversion starting after '%'. Returns false for an invalid conversion.
bool parseConversion(std::string_view s, size_t& pos, bool allowHandle, int& nextArg, Format& f,
                     std::vector<bool>& seen) {
  Piece p;
  int position = readPosition(s, pos);
  while (pos < s.size() && std::strchr("-+ #0'", s[pos]) != nullptr) p.flags += s[pos++];
  if (pos < s.size() && s[pos] == '*') {
    ++pos;
    int w = readPosition(s, pos);
    p.widthArg = w ? w : nextArg++;
  } else if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!readNumber(s, pos, p.width)) return false;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos < s.size() && s[pos] == '*') {
      ++pos;
      int w = readPosition(s, pos);
      p.precisionArg = w ? w : nextArg++;
    } else {
      p.precision = 0;
      if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && !readNumber(s, pos, p.precision)) return false;
    }
  }
  p.length = readLength(s, pos);
  if (pos >= s.size()) return false;
  p.conv = s[pos++];
  ArgKind kind;
  if (!kindFor(p.conv, p.length, allowHandle, kind)) return false;
  p.arg = position ? position : nextArg++;
  if (!noteArg(f, seen, p.arg, kind, p.length)) return false;
  for (int star : {p.widthArg, p.precisionArg}) {
    if (star && !noteArg(f, seen, star, ArgKind::INT, LengthMod::NONE)) return false;
  }
  f.pieces.push_back(std::move(p));
  return true;
}

Arg readArg(ArgKind kind, LengthMod len, va_list ap) {
  Arg a;
  a.kind = kind;
  switch (kind) {
    case ArgKind::INT:
      switch (len) {
        case LengthMod::HH: a.i = static_cast<signed char>(va_arg(ap, int)); break;
        case LengthMod::H: a.i = static_cast<short>(va_arg(ap, int)); break;
        case LengthMod::L: a.i = va_arg(ap, long); break;
        case LengthMod::LL: a.i = va_arg(ap, long long); break;
        case LengthMod::J: a.i = va_arg(ap, intmax_t); break;
        case LengthMod::Z: a.i = va_arg(ap, ssize_t); break;
        case LengthMod::T: a.i = va_arg(ap, ptrdiff_t); break;
        default: a.i = va_arg(ap, int); break;
      }
      break;
    case ArgKind::UINT: {
      uint64_t u;
      switch (len) {
        case LengthMod::HH: u = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
        case LengthMod::H: u = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
        case LengthMod::L: u = va_arg(ap, unsigned long); break;
        case LengthMod::LL: u = va_arg(ap, unsigned long long); break;
        case LengthMod::J: u = va_arg(ap, uintmax_t); break;
        case LengthMod::Z: u = va_arg(ap, size_t); break;
        case LengthMod::T: u = static_cast<uint64_t>(va_arg(ap, ptrdiff_t)); break;
        default: u = va_arg(ap, unsigned); break;
      }
      a.i = static_cast<int64_t>(u);
      break;
    }
    case ArgKind::CHAR: a.i = va_arg(ap, int); break;
    case ArgKind::DOUBLE:
      a.d = len == LengthMod::BIG_L ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
      break;
    case ArgKind::STRING: {
      const char* s = va_arg(ap, const char*);
      a.isNull = s == nullptr;
      if (s) a.s = s;
      break;
    }
    case ArgKind::POINTER: a.p = reinterpret_cast<uintptr_t>(va_arg(ap, const void*)); break;
    case ArgKind::HANDLE: {
      const zq_resource_handle_t* h = va_arg(ap, const zq_resource_handle_t*);
      a.isNull = h == nullptr;
      if (h) a.h = *h;
      break;
    }
  }
  return a;
}

bool kindsCompatible(ArgKind want, ArgKind have) {
  auto integral = [](ArgKind k) { return k == ArgKind::INT || k == ArgKind::UINT || k == ArgKind::CHAR; };
  if (integral(want)) return integral(have);
  return want == have;
}

template <class... T>
void appendf(std::string& out, const char* spec, T... values) {
  char small[256];
  int n = std::snprintf(small, sizeof small, spec, values...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, n);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, values...);
  out.append(big.data(), n);
}

int starValue(const std::vector<Arg>& args, int index) {
  int64_t v = args[index - 1].i;
  if (v > kMaxField) return kMaxField;
  if (v < -kMaxField) return -kMaxField;
  return static_cast<int>(v);
}

void renderPiece(std::string& out, const Piece& p, const std::vector<Arg>& args) {
  const Arg& a = args[p.arg - 1];
  std::string spec = "%" + p.flags;
  if (p.widthArg) {
    spec += std::to_string(starValue(args, p.widthArg));
  } else if (p.width >= 0) {
    spec += std::to_string(p.width);
  }
  if (p.precisionArg) {
    int prec = starValue(args, p.precisionArg);
    if (prec >= 0) spec += "." + std::to_string(prec);
  } else if (p.precision >= 0) {
    spec += "." + std::to_string(p.precision);
  }
  switch (p.conv) {
    case 'd': case 'i':
      appendf(out, (spec + "ll" + p.conv).c_str(), static_cast<long long>(a.i));
      break;
    case 'u': case 'o': case 'x': case 'X': {
      uint64_t u = static_cast<uint64_t>(a.i);
      // The stored value may come from a signed argument; narrow it as the conversion would.
      if (p.length == LengthMod::NONE && a.kind != ArgKind::UINT) u = static_cast<unsigned>(u);
      appendf(out, (spec + "ll" + p.conv).c_str(), static_cast<unsigned long long>(u));
      break;
    }
    case 'c': appendf(out, (spec + "c").c_str(), static_cast<int>(a.i)); break;
    case 's': appendf(out, (spec + "s").c_str(), a.isNull ? "(null)" : a.s.c_str()); break;
    case 'p': appendf(out, (spec + "p").c_str(), reinterpret_cast<const void*>(a.p)); break;
    case 'r': {
      std::string text = a.isNull ? "(null)" : cu_format_rsrc_hndl_1(a.h);
      appendf(out, (spec + "s").c_str(), text.c_str());
      break;
    }
    default: appendf(out, (spec + p.conv).c_str(), a.d); break;
  }
}

}  // namespace

Format parse(std::string_view s, bool allowHandle) {
  Format f;
  std::vector<bool> seen;
  int nextArg = 1;
  std::string literal;
  size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c != '%') {
      literal += c;
      continue;
    }
    if (pos < s.size() && s[pos] == '%') {
      literal += '%';
      ++pos;
      continue;
    }
    if (!literal.empty()) {
      Piece lit;
      lit.literal = std::move(literal);
      literal.clear();
      f.pieces.push_back(std::move(lit));
    }
    if (!parseConversion(s, pos, allowHandle, nextArg, f, seen)) {
      f.ok = false;
      break;
    }
  }
  if (f.ok && !literal.empty()) {
    Piece lit;
    lit.literal = std::move(literal);
    f.pieces.push_back(std::move(lit));
  }
  // A gap in the numbered arguments leaves the type of the missing one unknown.
  for (bool used : seen) {
    if (!used) f.ok = false;
  }
  if (!f.ok) {
    f.pieces.clear();
    f.argKinds.clear();
    f.argLengths.clear();
  }
  return f;
}

std::vector<Arg> collect(const Format& f, va_list ap) {
  std::vector<Arg> args;
  if (!f.ok) return args;
  args.reserve(f.argKinds.size());
  for (size_t k = 0; k < f.argKinds.size(); ++k) args.push_back(readArg(f.argKinds[k], f.argLengths[k], ap));
  return args;
}

bool compatible(const Format& f, const std::vector<Arg>& args) {
  if (!f.ok) return false;
  for (size_t k = 0; k < f.argKinds.size(); ++k) {
    if (k >= args.size() || !kindsCompatible(f.argKinds[k], args[k].kind)) return false;
  }
  for (const Piece& p : f.pieces) {
    for (int star : {p.widthArg, p.precisionArg}) {
      if (star && !kindsCompatible(ArgKind::INT, args[star - 1].kind)) return false;
    }
  }
  return true;
}

std::string render(const Format& f, const std::vector<Arg>& args) {
  std::string out;
  for (const Piece& p : f.pieces) {
    if (p.conv == 0) {
      out += p.literal;
    } else if (std::max({p.arg, p.widthArg, p.precisionArg}) <= static_cast<int>(args.size())) {
      renderPiece(out, p, args);
    }
  }
  return out;
}

std::string renderOrLiteral(std::string_view text, const Format& f, const std::vector<Arg>& args) {
  if (!f.ok || !compatible(f, args)) return std::string(text);
  return render(f, args);
}

std::string vformat(const char* fmt, va_list ap, bool allowHandle) {
  if (fmt == nullptr) return std::string();
  Format f = parse(fmt, allowHandle);
  std::vector<Arg> args = collect(f, ap);
  return renderOrLiteral(fmt, f, args);
}

}  // namespace cu_fmt
