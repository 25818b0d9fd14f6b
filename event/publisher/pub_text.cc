/*
 * Fills printf-like templates from a typed argument list, so a template that does not match its
 * arguments cannot read beyond them.
 */
#include "event/publisher/pub_text.h"

#include <cstring>
#include <vector>

std::string pubFormat(const char* format, std::initializer_list<PubTextArg> args) {
  std::string out;
  if (format == nullptr) return out;
  const std::vector<PubTextArg> list(args);
  std::size_t next = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    const char* q = p + 1;
    std::size_t index = next;
    bool positional = false;
    if (*q >= '1' && *q <= '9') {
      std::size_t n = 0;
      const char* r = q;
      while (*r >= '0' && *r <= '9' && n < 100) n = n * 10 + std::size_t(*r++ - '0');
      if (*r == '$') {
        index = n - 1;
        positional = true;
        q = r + 1;
      }
    }
    // Any other sequence is kept literally, widths included: "%5d" comes out as "%5d".
    if (*q != 's' && *q != 'i' && *q != 'd') {
      out += '%';
      continue;
    }
    // Numbered arguments leave next alone: "%2$s %s" with "a" and "b" gives "b a".
    if (!positional) ++next;
    // A specifier without an argument is consumed and prints nothing.
    if (index < list.size()) {
      if (const char* const* s = std::get_if<const char*>(&list[index])) {
        out += *s != nullptr ? *s : "(null)";
      } else {
        out += std::to_string(std::get<int>(list[index]));
      }
    }
    p = q;
  }
  return out;
}

std::size_t pubFormat(char* out, std::size_t size, const char* format, std::initializer_list<PubTextArg> args) {
  if (out == nullptr || size == 0) return 0;
  const std::string text = pubFormat(format, args);
  // Leaves room for the terminator: with size 4, "abcdef" is cut to "abc" and 3 is returned.
  const std::size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}
