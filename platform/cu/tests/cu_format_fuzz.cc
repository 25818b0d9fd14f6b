// Fuzzes the format parser and renderer with untrusted texts (catalog translations) against
// arguments of every kind, and the /proc stat parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cu/cu_format.h"
#include "platform/cu/cu_procs.h"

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
  }
  return 0;
}
