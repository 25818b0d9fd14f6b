// Fuzzes the format parser and renderer with untrusted texts (catalog translations) against
// arguments of every kind, and the /proc stat parser. A text of up to three arguments is also
// rendered from real arguments of the types it asks for, directly and by the general route,
// which must give the same bytes.
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cu/cu_format.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_procs.h"

namespace {

void compareRoutes(bool handles, const char* f, ...) {
  va_list ap, copy;
  va_start(ap, f);
  va_copy(copy, ap);
  std::string direct = cu_fmt::vformat(f, ap, handles);
  cu_fmt::Format parsed = cu_fmt::parse(f, handles);
  std::string general = cu_fmt::renderOrLiteral(f, parsed, cu_fmt::collect(parsed, copy));
  va_end(copy);
  va_end(ap);
  if (direct != general) std::abort();
}

// The argument type a conversion reads, for the kinds and lengths a format gives.
enum class Slot { INT, LONG, LONG_LONG, DOUBLE, LONG_DOUBLE, STRING, POINTER, HANDLE };

Slot slotOf(cu_fmt::ArgKind kind, cu_fmt::LengthMod len) {
  using cu_fmt::ArgKind;
  using cu_fmt::LengthMod;
  switch (kind) {
    case ArgKind::INT: case ArgKind::UINT: case ArgKind::CHAR:
      switch (len) {
        case LengthMod::L: case LengthMod::J: case LengthMod::Z: case LengthMod::T: return Slot::LONG;
        case LengthMod::LL: return Slot::LONG_LONG;
        default: return Slot::INT;
      }
    case ArgKind::DOUBLE: return len == LengthMod::BIG_L ? Slot::LONG_DOUBLE : Slot::DOUBLE;
    case ArgKind::STRING: return Slot::STRING;
    case ArgKind::POINTER: return Slot::POINTER;
    case ArgKind::HANDLE: return Slot::HANDLE;
  }
  return Slot::INT;
}

const zq_resource_handle_t kHandle = cu_make_resource_handle_1(0x12, 3, 0x1122334455667788ULL, 42, true);
const std::string kLong(5000, 'w');

// Calls compareRoutes with arguments of the slots' types; the seed picks their values.
template <class... T>
void callWith(bool handles, const char* f, const std::vector<Slot>& slots, unsigned seed, T... args) {
  constexpr size_t k = sizeof...(T);
  if (k == slots.size()) {
    compareRoutes(handles, f, args...);
    return;
  }
  if constexpr (k < 3) {
    unsigned v = (seed >> (2 * k)) & 3;
    static const int ints[] = {-12345, 0, INT_MIN, 255};
    static const long longs[] = {LONG_MIN, -1, 7, LONG_MAX};
    static const long long longLongs[] = {LLONG_MIN, 0, 1234567890123LL, -99};
    static const double doubles[] = {1.5, -0.0, 1e300, 3.25};
    static const char* const strings[] = {"text", nullptr, "", kLong.c_str()};
    switch (slots[k]) {
      case Slot::INT: callWith(handles, f, slots, seed, args..., ints[v]); break;
      case Slot::LONG: callWith(handles, f, slots, seed, args..., longs[v]); break;
      case Slot::LONG_LONG: callWith(handles, f, slots, seed, args..., longLongs[v]); break;
      case Slot::DOUBLE: callWith(handles, f, slots, seed, args..., doubles[v]); break;
      case Slot::LONG_DOUBLE: callWith(handles, f, slots, seed, args..., static_cast<long double>(doubles[v])); break;
      case Slot::STRING: callWith(handles, f, slots, seed, args..., strings[v]); break;
      case Slot::POINTER:
        callWith(handles, f, slots, seed, args..., v & 1 ? static_cast<const void*>(&kHandle) : nullptr);
        break;
      case Slot::HANDLE: callWith(handles, f, slots, seed, args..., v & 1 ? &kHandle : nullptr); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  cu_parse_proc_stat(text);
  cu_parse_proc_stat_fields(text);
  for (bool handles : {false, true}) {
    cu_fmt::Format f = cu_fmt::parse(text, handles);
    std::vector<cu_fmt::Arg> args;
    for (size_t k = 0; k < 4; ++k) {
      args.push_back(cu_fmt::Arg::ofInt(-12345));
      args.push_back(cu_fmt::Arg::ofString(k % 2 ? nullptr : "text"));
    }
    cu_fmt::renderOrLiteral(text, f, args);
    // Arguments typed as the format asks: what a default text gets.
    std::vector<cu_fmt::Arg> typed;
    for (cu_fmt::ArgKind kind : f.argKinds) {
      cu_fmt::Arg a;
      a.kind = kind;
      a.isNull = kind == cu_fmt::ArgKind::HANDLE;
      a.d = 1.5;
      a.i = 77;
      typed.push_back(a);
    }
    if (cu_fmt::compatible(f, typed)) cu_fmt::render(f, typed);
    // The same text with real arguments (the text up to a NUL, as a C format stops there).
    const char* format = text.c_str();
    cu_fmt::Format cut = cu_fmt::parse(format, handles);
    if (cut.argKinds.size() <= 3) {
      std::vector<Slot> slots;
      for (size_t k = 0; k < cut.argKinds.size(); ++k) slots.push_back(slotOf(cut.argKinds[k], cut.argLengths[k]));
      unsigned seed = 0;
      for (size_t k = 0; k < size; ++k) seed = seed * 31 + data[k];
      callWith(handles, format, slots, seed);
    }
  }
  return 0;
}
