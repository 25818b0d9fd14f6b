/*
 * Formats printf-style text, either straight from a va_list or from arguments kept for later. The
 * direct path, tried first by vformatTo, checks the whole format and then renders each conversion
 * as its value is read. The general path parses the format into pieces and argument types,
 * collects the values in argument order, and renders the pieces; it serves numbered arguments and
 * kept ones. Both paths read conversions through readSpec and values through readValue, so they
 * accept the same syntax. A format with any invalid conversion reads no argument and comes out as
 * written.
 */
#include "platform/cu/cu_format.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace cu_fmt {
namespace {

// Bounds on numbers inside a conversion, so that a hostile text cannot ask for a huge field.
constexpr int kMaxField = 4096;
// The highest argument number noteArg accepts, which also bounds its vectors: "%65$d" makes the
// whole format invalid. renderDirect applies the same limit to its count, stars included.
constexpr int kMaxArgs = 64;

// Reads decimal digits at pos. Without a digit it fails and leaves pos alone; above kMaxField it
// fails with pos inside the number, so a caller that wants to go on must restore pos itself.
// Checking at each digit also keeps v from overflowing.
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
  // The digits may turn out to be a flag and a width. In "%05d" the number 5 is read, no '$'
  // follows, and pos goes back so that readSpec sees '0' as a flag and 5 as the width.
  size_t save = pos;
  int n = 0;
  if (readNumber(s, pos, n) && pos < s.size() && s[pos] == '$' && n > 0) {
    ++pos;
    return n;
  }
  pos = save;
  return 0;
}

// Maps a conversion character to the kind of argument it reads; false makes the conversion
// invalid. "%ls" and "%lc" are refused because readValue reads only narrow strings and characters.
// "%n" falls to the default, so no format can write through an argument.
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
  // Gives NUL past the end, so a format that stops after "%h" or "%l" can be looked at one
  // character ahead.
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
  // Numbers start at 1; in a Piece, 0 stands for no argument. Growing for a high number fills the
  // places below it with INT but leaves them unseen, which lets parse find numbers that no
  // conversion used.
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

// One conversion as written: what follows '%' up to and with the conversion character.
struct Spec {
  int position = 0;  // n of "%n$", 0: none
  // The flags are kept as a place in the format rather than a copy, so the direct path allocates
  // nothing for them; the format must outlive the Spec.
  size_t flagsAt = 0;  // the flags' place in the format
  size_t flagsLen = 0;
  unsigned flags = 0;  // kFlag* bits
  int width = -1;  // -1: none
  bool widthStar = false;
  int widthPosition = 0;  // n of "*n$"
  int precision = -1;
  bool precisionStar = false;
  int precisionPosition = 0;
  LengthMod length = LengthMod::NONE;
  char conv = 0;
  ArgKind kind = ArgKind::INT;
};

// The direct path renders '-' and '0' itself. The other flags share one bit because it only needs
// to know that one is present to hand the conversion to snprintf.
constexpr unsigned kFlagMinus = 1, kFlagZero = 2, kFlagOther = 4;  // other: "+ #'"

// Reads one conversion starting after '%'. Returns false for an invalid conversion.
bool readSpec(std::string_view s, size_t& pos, bool allowHandle, Spec& p) {
  // The position must be tried before the flags, since both may start with digits. On success pos
  // ends just past the conversion character: "%-8.3lld" gives the flag '-', width 8, precision 3,
  // length LL and 'd'.
  p.position = readPosition(s, pos);
  p.flagsAt = pos;
  for (; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '-') {
      p.flags |= kFlagMinus;
    } else if (c == '0') {
      p.flags |= kFlagZero;
    } else if (c == '+' || c == ' ' || c == '#' || c == '\'') {
      p.flags |= kFlagOther;
    } else {
      break;
    }
  }
  p.flagsLen = pos - p.flagsAt;
  if (pos < s.size() && s[pos] == '*') {
    ++pos;
    p.widthStar = true;
    p.widthPosition = readPosition(s, pos);
  } else if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!readNumber(s, pos, p.width)) return false;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos < s.size() && s[pos] == '*') {
      ++pos;
      p.precisionStar = true;
      p.precisionPosition = readPosition(s, pos);
    } else {
      // A '.' without digits means precision 0, which differs from -1, no precision: "%.d" of 0
      // prints no digit.
      p.precision = 0;
      if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && !readNumber(s, pos, p.precision)) return false;
    }
  }
  p.length = readLength(s, pos);
  if (pos >= s.size()) return false;
  p.conv = s[pos++];
  return kindFor(p.conv, p.length, allowHandle, p.kind);
}

// Parses one conversion starting after '%' into a piece of f. Returns false for an invalid one.
bool parseConversion(std::string_view s, size_t& pos, bool allowHandle, int& nextArg, Format& f,
                     std::vector<bool>& seen) {
  Spec sp;
  if (!readSpec(s, pos, allowHandle, sp)) return false;
  Piece p;
  p.flags.assign(s.substr(sp.flagsAt, sp.flagsLen));
  p.width = sp.width;
  p.precision = sp.precision;
  // Unnumbered arguments are taken in printf's order: width, precision, value, so "%*.*f" uses 1,
  // 2 and 3. Explicit numbers do not move nextArg: in "%2$s %s" the second conversion takes
  // argument 1.
  if (sp.widthStar) p.widthArg = sp.widthPosition ? sp.widthPosition : nextArg++;
  if (sp.precisionStar) p.precisionArg = sp.precisionPosition ? sp.precisionPosition : nextArg++;
  p.length = sp.length;
  p.conv = sp.conv;
  p.arg = sp.position ? sp.position : nextArg++;
  if (!noteArg(f, seen, p.arg, sp.kind, p.length)) return false;
  for (int star : {p.widthArg, p.precisionArg}) {
    if (star && !noteArg(f, seen, star, ArgKind::INT, LengthMod::NONE)) return false;
  }
  f.pieces.push_back(std::move(p));
  return true;
}

// An argument as read from a va_list: strings and handles stay the caller's.
struct Value {
  // Holds the caller's pointers uncopied, so it is valid only while the formatting call runs. The
  // direct path renders from it; readArg turns it into an Arg that can be kept.
  ArgKind kind = ArgKind::INT;
  int64_t i = 0;  // INT, UINT (bit pattern), CHAR
  double d = 0;
  const char* s = nullptr;
  uintptr_t p = 0;
  const zq_resource_handle_t* h = nullptr;
};

// Each va_arg type must be the one the caller passed after default promotion, or the following
// arguments are misread. That is why char and short lengths are read as int or unsigned and
// narrowed afterwards.
Value readValue(ArgKind kind, LengthMod len, va_list ap) {
  Value a;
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
      // Unsigned values share the signed field as a bit pattern; rendering casts them back to the
      // same 64 bits.
      a.i = static_cast<int64_t>(u);
      break;
    }
    case ArgKind::CHAR: a.i = va_arg(ap, int); break;
    case ArgKind::DOUBLE:
      // A long double is narrowed to double on reading, so the renderers leave the length modifier
      // out of floating conversions.
      a.d = len == LengthMod::BIG_L ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
      break;
    case ArgKind::STRING: a.s = va_arg(ap, const char*); break;
    case ArgKind::POINTER: a.p = reinterpret_cast<uintptr_t>(va_arg(ap, const void*)); break;
    case ArgKind::HANDLE: a.h = va_arg(ap, const zq_resource_handle_t*); break;
  }
  return a;
}

// Copies strings and handles so that the result outlives the call. A null pointer is remembered in
// isNull, because rendering must later give "(null)" and not an empty string.
Arg readArg(ArgKind kind, LengthMod len, va_list ap) {
  Value v = readValue(kind, len, ap);
  Arg a;
  a.kind = kind;
  a.i = v.i;
  a.d = v.d;
  a.p = v.p;
  if (kind == ArgKind::STRING) {
    a.isNull = v.s == nullptr;
    if (v.s) a.s = v.s;
  } else if (kind == ArgKind::HANDLE) {
    a.isNull = v.h == nullptr;
    if (v.h) a.h = *v.h;
  }
  return a;
}

bool kindsCompatible(ArgKind want, ArgKind have) {
  // These kinds all keep their value in the same integer field, so a translation may show a "%d"
  // argument with "%x" or "%u". Strings, pointers, handles and doubles live in fields of their own
  // and must match exactly.
  auto integral = [](ArgKind k) { return k == ArgKind::INT || k == ArgKind::UINT || k == ArgKind::CHAR; };
  if (integral(want)) return integral(have);
  return want == have;
}

template <class... T>
void appendf(std::string& out, const char* spec, T... values) {
  // snprintf returns the full length without the NUL, so 255 characters still fit here and 256
  // need the second run. The values are a parameter pack and not a va_list, so they can be passed
  // twice.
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

// Gives a '*' width or precision the bound that readNumber puts on written ones. The index counts
// from 1, and the caller must have checked that the argument exists.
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
    // The star's value is written into the spec, where a minus sign turns into the left-align
    // flag: "%*d" with -5 becomes "%-5lld".
    spec += std::to_string(starValue(args, p.widthArg));
  } else if (p.width >= 0) {
    spec += std::to_string(p.width);
  }
  if (p.precisionArg) {
    int prec = starValue(args, p.precisionArg);
    // A negative '*' precision counts as none, as in printf.
    if (prec >= 0) spec += "." + std::to_string(prec);
  } else if (p.precision >= 0) {
    spec += "." + std::to_string(p.precision);
  }
  switch (p.conv) {
    case 'd': case 'i':
      appendf(out, (spec + "ll" + p.conv).c_str(), static_cast<long long>(a.i));
      break;
    case 'u': case 'o': case 'x': case 'X': {
      // An int of -1 collected for "%d" and shown by a translation's "%x" must print ffffffff; its
      // stored 64 bits would print sixteen f's. Values collected as UINT already have their own
      // width.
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
      // The handle is rendered to text first and then printed as a string, so width and precision
      // apply to it as they do to "%s".
      std::string text = a.isNull ? "(null)" : cu_format_rsrc_hndl_1(a.h);
      appendf(out, (spec + "s").c_str(), text.c_str());
      break;
    }
    default: appendf(out, (spec + p.conv).c_str(), a.d); break;
  }
}

// ---- The direct path: a format rendered as its arguments are read, no list of pieces ----

void pad(std::string& out, size_t n, char c) {
  if (n > 0) out.append(n, c);
}

// text padded to width (right-aligned unless left).
void putPadded(std::string& out, const char* text, size_t len, int width, bool left) {
  // Text longer than the width is not cut, and a width of -1 adds nothing.
  size_t fill = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  if (!left) pad(out, fill, ' ');
  out.append(text, len);
  if (left) pad(out, fill, ' ');
}

// An integer as printf gives it with the flags '-' and '0', a width and a precision.
void putInteger(std::string& out, bool negative, uint64_t magnitude, int base, bool upper, int width,
                int precision, unsigned flags) {
  // Room for any 64-bit value: at most 20 digits in base 10 and 16 in base 16.
  char digits[24];
  size_t n = 0;
  // Precision 0 with the value 0 prints no digits, while width and sign handling go on as usual.
  if (precision != 0 || magnitude != 0) {
    n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
    if (upper) {
      for (size_t k = 0; k < n; ++k) {
        if (digits[k] >= 'a') digits[k] = static_cast<char>(digits[k] - 'a' + 'A');
      }
    }
  }
  size_t zeros = precision > 0 && static_cast<size_t>(precision) > n ? static_cast<size_t>(precision) - n : 0;
  size_t body = (negative ? 1 : 0) + zeros + n;
  size_t fill = width > 0 && static_cast<size_t>(width) > body ? static_cast<size_t>(width) - body : 0;
  bool left = (flags & kFlagMinus) != 0;
  // The '0' flag turns the fill into zeros after the sign, unless '-' or a precision is given. For
  // -5, "%08d" has body 2 and fill 6 and gives "-0000005"; "%08.3d" has body 4 and gives four
  // spaces and "-005".
  if ((flags & kFlagZero) && !left && precision < 0) {
    zeros += fill;
    fill = 0;
  }
  if (!left) pad(out, fill, ' ');
  if (negative) out += '-';
  pad(out, zeros, '0');
  out.append(digits, n);
  if (left) pad(out, fill, ' ');
}

// The conversions the direct path leaves to snprintf (rare flags, floating point, octal), with
// the same widened argument types as renderPiece.
void putBySnprintf(std::string& out, std::string_view format, const Spec& p, const Value& v, int width,
                   int precision) {
  std::string spec = "%";
  spec += format.substr(p.flagsAt, p.flagsLen);
  // Without a star, -1 means no width; with one, -1 is a real width of 1, left-aligned by its
  // minus sign. Testing the value alone would confuse the two.
  if (width >= 0 || p.widthStar) spec += std::to_string(width);
  if (precision >= 0) spec += "." + std::to_string(precision);
  switch (p.conv) {
    case 'd': case 'i':
      appendf(out, (spec + "ll" + p.conv).c_str(), static_cast<long long>(v.i));
      break;
    case 'u': case 'o': case 'x': case 'X':
      appendf(out, (spec + "ll" + p.conv).c_str(), static_cast<unsigned long long>(v.i));
      break;
    case 'c': appendf(out, (spec + "c").c_str(), static_cast<int>(v.i)); break;
    case 's': appendf(out, (spec + "s").c_str(), v.s ? v.s : "(null)"); break;
    case 'p': appendf(out, (spec + "p").c_str(), reinterpret_cast<const void*>(v.p)); break;
    case 'r': {
      char text[CU_RSRC_HNDL_TEXT_LEN + 1] = "(null)";
      // The call returns the end of the text it wrote; the extra byte in the array is for this
      // terminator, which snprintf needs.
      if (v.h) *cu_put_rsrc_hndl_1(*v.h, text) = '\0';
      appendf(out, (spec + "s").c_str(), text);
      break;
    }
    default: appendf(out, (spec + p.conv).c_str(), v.d); break;
  }
}

// Renders the common conversions by hand and returns. A break from the switch means the conversion
// is left to putBySnprintf: rare flags, octal, floating point, and '0' on text.
void putValue(std::string& out, std::string_view format, const Spec& p, const Value& v, int givenWidth,
              int precision) {
  unsigned flags = p.flags;
  int width = givenWidth;
  if (width < 0 && p.widthStar) {  // a negative '*' width: left-aligned
    flags |= kFlagMinus;
    width = -width;
  }
  bool left = (flags & kFlagMinus) != 0;
  bool plain = (flags & kFlagOther) == 0;
  switch (p.conv) {
    case 'd': case 'i':
      if (!plain) break;
      // The magnitude is negated as unsigned, which also works for the smallest 64-bit value,
      // whose negation does not fit a signed one.
      putInteger(out, v.i < 0, v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i), 10, false,
                 width, precision, flags);
      return;
    case 'u': case 'x': case 'X':
      if (!plain) break;
      putInteger(out, false, static_cast<uint64_t>(v.i), p.conv == 'u' ? 10 : 16, p.conv == 'X', width, precision,
                 flags);
      return;
    case 'c': {
      if (!plain || (flags & kFlagZero)) break;
      char c = static_cast<char>(static_cast<unsigned char>(v.i));
      putPadded(out, &c, 1, width, left);
      return;
    }
    case 's': {
      if (!plain || (flags & kFlagZero)) break;
      const char* text = v.s ? v.s : "(null)";
      // With a precision, strnlen looks at no more than that many bytes, so "%.3s" may be given a
      // buffer of three characters without a NUL.
      size_t len = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
      putPadded(out, text, len, width, left);
      return;
    }
    case 'r': {
      if (!plain || (flags & kFlagZero)) break;
      char text[CU_RSRC_HNDL_TEXT_LEN];
      // No terminator is written here: the length is the distance to the returned end, or 6 for
      // "(null)", and a precision then shortens it.
      size_t len = v.h ? static_cast<size_t>(cu_put_rsrc_hndl_1(*v.h, text) - text) : 6;
      if (!v.h) std::memcpy(text, "(null)", len);
      if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
      putPadded(out, text, len, width, left);
      return;
    }
    case 'p': {
      // flags includes the '-' added above for a negative star width, so what gets past this test
      // is right-aligned. The texts below, "0x" with hex digits and "(nil)", are what glibc prints
      // for "%p".
      if (flags != 0 || precision >= 0) break;
      char text[2 + 2 * sizeof(uintptr_t)] = {'0', 'x'};
      size_t len = v.p ? static_cast<size_t>(std::to_chars(text + 2, text + sizeof text, v.p, 16).ptr - text) : 5;
      if (!v.p) std::memcpy(text, "(nil)", len);
      putPadded(out, text, len, width, false);
      return;
    }
    default: break;
  }
  // Takes the width as given, not the negated one: the flags copied from the format lack the added
  // '-', and the minus sign of the number supplies it.
  putBySnprintf(out, format, p, v, givenWidth, precision);
}

// Must run before putValue negates a negative width, which would overflow for the smallest int.
int clampStar(int v) { return v > kMaxField ? kMaxField : v < -kMaxField ? -kMaxField : v; }

// Renders a format with only sequential arguments ("%n$" takes the general path). Returns false,
// having read no argument, when the format is not of that kind or is invalid.
bool renderDirect(std::string& out, std::string_view s, va_list ap, bool allowHandle) {
  // First the whole format is checked: an invalid one reads no argument.
  int count = 0;
  // This pass touches neither ap nor out, so after a false return the caller can still read every
  // argument from the start.
  for (size_t pos = s.find('%'); pos != std::string_view::npos; pos = s.find('%', pos)) {
    ++pos;
    if (pos < s.size() && s[pos] == '%') {
      ++pos;
      continue;
    }
    Spec sp;
    if (!readSpec(s, pos, allowHandle, sp) || sp.position || sp.widthPosition || sp.precisionPosition) return false;
    count += 1 + sp.widthStar + sp.precisionStar;
    if (count > kMaxArgs) return false;
  }
  size_t literal = 0;
  for (size_t pos = s.find('%'); pos != std::string_view::npos; pos = s.find('%', literal)) {
    if (pos + 1 < s.size() && s[pos + 1] == '%') {
      // Keeps the first '%' of a pair and skips the second: for "50%% off", three characters are
      // appended and literal moves to 4.
      out.append(s.data() + literal, pos + 1 - literal);
      literal = pos + 2;
      continue;
    }
    out.append(s.data() + literal, pos - literal);
    ++pos;
    Spec sp;
    // The result needs no check, since the first pass read the same conversion successfully.
    readSpec(s, pos, allowHandle, sp);
    int width = sp.width;
    int precision = sp.precision;
    // Width, precision and value are read in separate steps because each va_arg takes the next
    // argument; they must stay in this order.
    if (sp.widthStar) width = clampStar(va_arg(ap, int));
    if (sp.precisionStar) {
      precision = clampStar(va_arg(ap, int));
      // Any negative precision becomes -1, the one value that the rendering code takes as no
      // precision.
      if (precision < 0) precision = -1;
    }
    putValue(out, s, sp, readValue(sp.kind, sp.length, ap), width, precision);
    literal = pos;
  }
  out.append(s.data() + literal, s.size() - literal);
  return true;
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
    // "%2$s" alone is invalid for this reason, even if the caller holds two arguments. A
    // translation that drops an argument with a later one still in use therefore falls back to the
    // default text.
    if (!used) f.ok = false;
  }
  // A failed format keeps no pieces and no kinds, so collect reads nothing from the va_list for
  // it.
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
  // Reads by argument number and not by place in the text: "%2$s %1$d" takes the int first, then
  // the string.
  for (size_t k = 0; k < f.argKinds.size(); ++k) args.push_back(readArg(f.argKinds[k], f.argLengths[k], ap));
  return args;
}

bool compatible(const Format& f, const std::vector<Arg>& args) {
  if (!f.ok) return false;
  for (size_t k = 0; k < f.argKinds.size(); ++k) {
    // Arguments beyond those the format uses are fine; too few are not.
    if (k >= args.size() || !kindsCompatible(f.argKinds[k], args[k].kind)) return false;
  }
  for (const Piece& p : f.pieces) {
    for (int star : {p.widthArg, p.precisionArg}) {
      // An argument used both as a value and as a star keeps the kind of its value, so the loop
      // above can miss a mismatch: "%1$*1$s" passes it with a string, and this test refuses the
      // string as a width. The index is in range because that loop has covered every noted
      // argument.
      if (star && !kindsCompatible(ArgKind::INT, args[star - 1].kind)) return false;
    }
  }
  return true;
}

// Does not check kinds; callers use compatible first. A piece with conv 0 is literal text, and a
// conversion whose argument is not there is left out.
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
  // The text is returned unprocessed, so a "%%" in it stays two characters.
  if (!f.ok || !compatible(f, args)) return std::string(text);
  return render(f, args);
}

void vformatTo(std::string& out, const char* fmt, va_list ap, bool allowHandle) {
  if (fmt == nullptr) return;
  std::string_view s(fmt);
  // If this returns false, no argument has been read and nothing appended, so the general path
  // below starts afresh with the same ap.
  if (renderDirect(out, s, ap, allowHandle)) return;
  Format f = parse(s, allowHandle);
  out += renderOrLiteral(s, f, collect(f, ap));
}

std::string vformat(const char* fmt, va_list ap, bool allowHandle) {
  std::string out;
  vformatTo(out, fmt, ap, allowHandle);
  return out;
}

}  // namespace cu_fmt
