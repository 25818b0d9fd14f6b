// The direct rendering of vformat against the general route (parse, collect, renderOrLiteral,
// one snprintf a conversion): the same bytes for every conversion, flag, width and precision the
// code base uses, for invalid and positional formats and for texts longer than any buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <utility>

#include "platform/cu/cu_format.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/trace_component.h"

namespace {

// The text of one format and argument list as each route rendered it, kept side by side so that a
// row can compare them after all rendering is done.
struct Both {
  std::string direct, general;
};

// Renders one argument list twice, once straight into a string and once through parse, collect and
// renderOrLiteral. The direct route starts from a string that already holds 12 characters, which
// are cut off afterwards: vformatTo has to append, and if it replaced the contents the erase would
// eat real output and the comparison would fail. With a null format the general text stays empty,
// so the direct route has to add nothing.
Both renderBoth(const char* f, ...) {
  va_list ap, copy;
  va_start(ap, f);
  // A va_list can be walked only once, so the second route needs its own copy, taken before
  // vformatTo reads the first.
  va_copy(copy, ap);
  Both b;
  b.direct = "appended to:";
  cu_fmt::vformatTo(b.direct, f, ap, true);
  b.direct.erase(0, 12);
  if (f != nullptr) {
    cu_fmt::Format parsed = cu_fmt::parse(f, true);
    b.general = cu_fmt::renderOrLiteral(f, parsed, cu_fmt::collect(parsed, copy));
  }
  va_end(copy);
  va_end(ap);
  return b;
}

// Turns the indices 0 to N-1 into N variadic arguments. The cast to int matters, because K is a
// size_t and %d reads an int from the argument list.
template <size_t... K>
Both manyInts(const char* f, std::index_sequence<K...>) {
  return renderBoth(f, static_cast<int>(K)...);
}

std::string repeat(const char* piece, int times) {
  std::string s;
  for (int k = 0; k < times; ++k) s += piece;
  return s;
}

// One case of the table. The label in what is printed when a comparison fails, so it should name
// the conversion under test.
struct Row {
  const char* what;
  Both got;
  const char* want;  // nullptr: only the two routes compared
};

TEST(Format, DirectRenderingGivesTheGeneralRoutesBytes) {
  // Header word 0 joins the node number and the fixed flag: 0x3c4d with 0x4000 set gives the
  // 0x7c4d expected in the %r row.
  const zq_resource_handle_t h = cu_make_resource_handle_1(0x1a2b, 0x3c4d, 0x1122334455667788ULL, 0xfedcba98, true);
  // Null arguments are passed through typed pointers, so that the variadic call hands over the
  // pointer type which %r or %s reads.
  const zq_resource_handle_t* none = nullptr;
  const char* null = nullptr;
  static int object;
  const std::string longText(70000, 'x');
  // Thirty pairs make 60 conversions, still within the 64 arguments a format may have, so this row
  // tests length and not the limit.
  const std::string longFormat = repeat("%s=%d|", 30);
  // These two formats sit on either side of the argument limit: 64 conversions are rendered, while
  // 65 make the format invalid and its own text comes back unchanged.
  const std::string sixtyFour = repeat("%d", 64), sixtyFive = repeat("%d", 65);
  // An invalid format is expected back literally, as in "%99999d" or "%k %d". Star arguments
  // follow printf: width -5 means left-aligned in 5 columns, and precision -1 means no precision.
  // In "%1$*2$d|%3$.*2$s" with 7, 4 and "abcdef", argument 2 serves as width and as precision,
  // giving "   7|abcd". A minus flag overrides a zero flag in whatever order they stand, so
  // "%00-5d" of 2 is padded with spaces on the right.
  Row rows[] = {
      {"plain text", renderBoth("no conversion at all"), "no conversion at all"},
      {"empty", renderBoth(""), ""},
      {"null format", renderBoth(nullptr), ""},
      {"percent", renderBoth("100%% and %%%d%%", 5), "100% and %5%"},
      {"%s", renderBoth("[%s]", "FindValues: Found String: web"), "[FindValues: Found String: web]"},
      {"%s widths", renderBoth("[%8s|%-8s|%-32s|%2s]", "ab", "cd", "ef", "long"), nullptr},
      {"%s precisions", renderBoth("[%.2s|%.0s|%.15s|%.511s|%6.3s|%-6.3s]", "abc", "abc", "abc", "abc", "abcdef", "abcdef"),
       "[ab||abc|abc|   abc|abc   ]"},
      {"%s null", renderBoth("[%s|%.3s|%8s|%-8s]", null, null, null, null), "[(null)|(nu|  (null)|(null)  ]"},
      {"%.*s, %*s", renderBoth("[%.*s|%*s|%-*s|%*s|%.*s]", 3, "abcdef", 5, "ab", 5, "ab", -5, "ab", -1, "abcdef"),
       "[abc|   ab|ab   |ab   |abcdef]"},
      {"%s flags", renderBoth("[%05s|%+s|% s|%#s]", "ab", "cd", "ef", "gh"), nullptr},
      {"%s past any buffer", renderBoth("<%s>", longText.c_str()), nullptr},
      {"a long format", renderBoth(longFormat.c_str(), "k", 1, "k", 2, "k", 3, "k", 4, "k", 5, "k", 6, "k", 7, "k", 8,
                                   "k", 9, "k", 10, "k", 11, "k", 12, "k", 13, "k", 14, "k", 15, "k", 16, "k", 17,
                                   "k", 18, "k", 19, "k", 20, "k", 21, "k", 22, "k", 23, "k", 24, "k", 25, "k", 26,
                                   "k", 27, "k", 28, "k", 29, "k", 30),
       nullptr},
      {"%d", renderBoth("%d %d %d %d %i", 0, -1, INT_MAX, INT_MIN, 42), nullptr},
      {"%d widths", renderBoth("[%5d|%-5d|%05d|%-05d|%3d|%6d|%10ld]", 42, 42, -42, -42, 12345, -7, 123L), nullptr},
      {"%d precisions", renderBoth("[%.3d|%.0d|%.0d|%5.3d|%-6.3d|%05.2d|%6.6d|%.3d]", 7, 0, 5, -7, 7, 3, -12, -1234),
       nullptr},
      {"%d flags", renderBoth("[%+d|%+d|% d|% d|%'d|%+05d|% -5d]", 5, -5, 5, -5, 1234567, 3, 3), nullptr},
      {"%d lengths", renderBoth("%ld %ld %lld %hd %hhd %zd %jd %td %qd", LONG_MIN, LONG_MAX, LLONG_MIN, 70000, 300,
                                static_cast<ssize_t>(-9), static_cast<intmax_t>(-8), static_cast<ptrdiff_t>(-7), 6LL),
       nullptr},
      {"%06lld %03lld %05ld", renderBoth("%06lld %03lld %05ld", -42LL, 123456LL, 9L), nullptr},
      {"%u", renderBoth("%u %u %u %02u %03u %04u %8u %-8u|", 0u, 4294967295u, -1, 7u, 7u, 12345u, 9u, 9u), nullptr},
      {"%x %X", renderBoth("%x %X %08x %08X %04x %02X %2x %.3x %-6x|", 0xabcdefu, 0xabcdefu, 0xbeefu, 0xbeefu, 0u,
                           0x5u, 0x123u, 0xau, 0x1fu),
       nullptr},
      {"%x lengths", renderBoth("%lx %llx %016llx %015llX %8.8lx %4.4lx %zx %hx %hhx", ULONG_MAX, 0x1234ULL,
                                0xdeadULL, 0xdeadULL, 0x12UL, 0x123456UL, static_cast<size_t>(255), 0x12345, 0x1ff),
       nullptr},
      {"%u lengths", renderBoth("%lu %llu %zu %hu %hhu %ju", ULONG_MAX, ULLONG_MAX, SIZE_MAX, 70000, 300, UINTMAX_MAX),
       nullptr},
      {"%o and #", renderBoth("%o %#o %#x %#X %#08x %+u % u", 8u, 8u, 16u, 16u, 16u, 3u, 3u), nullptr},
      {"%c", renderBoth("[%c|%3c|%-3c|%03c]", 'a', 'b', 'c', 'd'), nullptr},
      {"%c of NUL", renderBoth("a%cb", 0), nullptr},
      {"%c precision", renderBoth("[%.0c|%5.2c|%-2.1c]", 'a', 'b', 'c'), nullptr},
      {"%p", renderBoth("[%p|%p|%20p|%-20p|%20p|%#p]", static_cast<void*>(nullptr), &object, &object, &object,
                        static_cast<void*>(nullptr), &object),
       nullptr},
      {"floating point", renderBoth("%f %.2f %5.2f %05.1f %.1f %e %g %a %E %G %Lf % he", 3.14159, 2.5, -1.234, 9.87,
                                    0.05, 12345.678, 0.0001, 1.0, 1e-10, 1e20, 2.5L, 1.5),
       nullptr},
      {"%r", renderBoth("rh=%r.", &h), "rh=0x7c4d 0x1a2b 0x11223344 0x55667788 0x00000000 0xfedcba98."},
      {"%r null and fields", renderBoth("[%r|%.10r|%60r|%-60r|%8r]", none, &h, &h, &h, none), nullptr},
      {"%r flags", renderBoth("[%+r|%070r]", &h, &h), nullptr},
      {"star widths clamped", renderBoth("[%*d|%.*d|%*d]", 100000, 1, 100000, 2, -100000, 3), nullptr},
      {"star on every kind", renderBoth("[%*x|%-*.*s|%*c|%*.*f]", 6, 0xffu, 7, 2, "abc", 3, 'z', 8, 3, 1.5), nullptr},
      {"positional", renderBoth("%2$s-%1$s %1$s", "a", "b"), "b-a a"},
      {"positional stars", renderBoth("%1$*2$d|%3$.*2$s", 7, 4, "abcdef"), "   7|abcd"},
      {"sequential then positional", renderBoth("%s %1$s", "a"), nullptr},
      {"64 arguments", manyInts(sixtyFour.c_str(), std::make_index_sequence<64>()), nullptr},
      {"65 arguments: invalid", manyInts(sixtyFive.c_str(), std::make_index_sequence<65>()), sixtyFive.c_str()},
      {"%n: invalid", renderBoth("a %d %n", 1, nullptr), "a %d %n"},
      {"unknown conversion", renderBoth("%k %d", 1), "%k %d"},
      {"%ls, %lc, %lp: invalid", renderBoth("%ls|%lc|%lp", "a", 'b', nullptr), "%ls|%lc|%lp"},
      {"trailing percent", renderBoth("50%"), "50%"},
      {"width past the bound", renderBoth("%99999d", 1), "%99999d"},
      {"precision past the bound", renderBoth("%.5000s", "a"), "%.5000s"},
      {"widths at the bound", renderBoth("%4096d|%.4096d", 1, 2), nullptr},
      {"a gap in the positions", renderBoth("%3$d", 1, 2, 3), "%3$d"},
      {"flags written twice", renderBoth("[%--5d|%00-5d|%0-8x]", 1, 2, 0xau), "[1    |2    |a       ]"},
  };
  // Agreement of the routes is checked for each row. The literal text, where given, also pins the
  // output itself, since two routes that changed in the same way would still agree.
  for (const Row& r : rows) {
    EXPECT_EQ(r.got.direct, r.got.general) << r.what;
    if (r.want != nullptr) {
      EXPECT_EQ(r.got.direct, r.want) << r.what;
    }
  }
}

// The handle's text written by hand is the printf form it always had.
TEST(Format, HandleTextIsItsPrintfForm) {
  // The set covers a fixed handle, the invalid one, an all-zero one and one with small fields, so
  // that both full-width and zero-padded hex groups are compared.
  for (const zq_resource_handle_t& h :
       {cu_make_resource_handle_1(0x1a2b, 0x3c4d, 0x1122334455667788ULL, 0xfedcba98, true),
        *cu_ptr_invld_rsrc_hndl_1, zq_resource_handle_t{}, cu_make_resource_handle_1(1, 2, 3, 4, false)}) {
    // Two groups of 6 characters, four of 10 and five spaces make 57 characters, so 80 bytes hold
    // the text and its NUL without truncation.
    char want[80];
    std::snprintf(want, sizeof want, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header[0], h.header[1],
                  h.word[0], h.word[1], h.word[2], h.word[3]);
    EXPECT_EQ(cu_format_rsrc_hndl_1(h), want);
    // The constant counts the characters without the terminating NUL; code that sizes a buffer by
    // it has to add one.
    EXPECT_EQ(std::strlen(want), CU_RSRC_HNDL_TEXT_LEN);
  }
}

// The trace component formats into a buffer of the thread: a line recorded while another is being
// written keeps both texts whole, and a long line leaves nothing behind in the next one.
TEST(Format, TraceEntriesFormattedInTheThreadsBufferStayWhole) {
  // Records a second line from inside recordEntry, while the view of the first is still in use. If
  // the inner call formatted over the same bytes, the outer text would be damaged by the time it
  // is stored.
  struct Nesting : qopl_trace::TraceComponent {
    std::vector<std::string> texts;
    const char* getName() const override { return "_TST"; }
    // A high level for every category lets the level 1 lines below through.
    int getLevel(int) const override { return 9; }
    void recordEntry(int, int, int id, std::string_view text) override {
      // The inner line has id 2, so it does not trigger another one and the nesting ends at depth
      // one.
      if (id == 1) recordFmtString(0, 1, 2, "inner %d %s", 7, "text");
      // The view is read only after the inner call has returned, which is what makes the test
      // notice an overwritten buffer. It is copied into a string because later lines may reuse the
      // memory behind it.
      texts.emplace_back(text);
    }
  } c;
  const std::string big(100000, 'b');
  c.recordFmtString(0, 1, 1, "outer %s %d", "line", 1);
  // At 100000 characters this line checks a text far longer than its neighbours; the short one
  // that follows would show any tail left over from it.
  c.recordFmtString(0, 1, 3, "%s", big.c_str());
  c.recordFmtString(0, 1, 3, "short %x", 255u);
  // Three calls give four entries, as the first call records two. The inner text comes first,
  // because the outer one is stored after the nested call returns.
  ASSERT_EQ(c.texts.size(), 4u);
  EXPECT_EQ(c.texts[0], "inner 7 text");
  EXPECT_EQ(c.texts[1], "outer line 1");
  EXPECT_EQ(c.texts[2], big);
  EXPECT_EQ(c.texts[3], "short ff");
}

}  // namespace
