// Fuzzes the code-set table loader and the family converters: the input is a table file in the
// table directory. It is loaded, and sample texts (plus the input's own last bytes) are
// converted to UTF-8 and back, whole and piecewise into outputs of a few bytes. No conversion
// may write past its output or read past the table.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_delivery/lib/tis_codeset.h"

namespace {

const std::string& table_dir() {
  static const std::string dir = [] {
    std::string base = "/tmp/zq_tis_table_fuzz_" + std::to_string(getpid());
    std::string codeset = base + "/codeset";
    (void)!system(("mkdir -p " + codeset).c_str());
    setenv("TISDIR", base.c_str(), 1);
    unsetenv("BINDIR");
    return codeset;
  }();
  return dir;
}

// Converts in pieces into outputs of `step` bytes; checks every write stays within the piece.
void piecewise(tis_cs* cs, bool to, const std::string& text, size_t step) {
  const char* in = text.data();
  size_t left = text.size();
  std::vector<char> out(step + 16, '\x55');
  for (int rounds = 0; rounds < 4096 && left > 0; ++rounds) {
    char* o = out.data();
    size_t room = step;
    int rc = to ? tis_to_utf8_r(cs, &in, &left, &o, &room) : tis_from_utf8_r(cs, &in, &left, &o, &room);
    if (o > out.data() + step || out[step] != '\x55') abort();
    if (rc == TIS_INPUT_CUT || (rc == TIS_OUTPUT_FULL && room == step)) break;
  }
  char* o = out.data();
  size_t room = step;
  if (to) {
    tis_to_utf8_r(cs, nullptr, nullptr, &o, &room);
  } else {
    tis_from_utf8_r(cs, nullptr, nullptr, &o, &room);
  }
  if (o > out.data() + step) abort();
}

void whole(tis_cs* cs, const std::string& text) {
  for (long size : {1L, 3L, 10L, static_cast<long>(4 * text.size() + 8)}) {
    std::vector<char> out(size + 8, '\x55');
    int n = tis_to_utf8(cs, text.data(), static_cast<long>(text.size()), out.data(), size);
    if (n < 0 || n > size || out[size] != '\x55') abort();
    std::string utf8(out.data(), n);
    std::vector<char> back(size + 8, '\x55');
    n = tis_from_utf8(cs, utf8.data(), static_cast<long>(utf8.size()), back.data(), size);
    if (n < 0 || n > size || back[size] != '\x55') abort();
    n = tis_from_utf8(cs, text.c_str(), -1, back.data(), size);
    if (n < 1 || n > size || back[n - 1] != '\0' || back[size] != '\x55') abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string path = table_dir() + "/FUZZ";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tis_cs* cs = tis_cs_new("FUZZ");
  if (cs != nullptr) {
    std::string own(reinterpret_cast<const char*>(data) + (size > 64 ? size - 64 : 0), size > 64 ? 64 : size);
    const std::string texts[] = {
        "Disk;msg=full;END\n\x01",
        std::string("\x0e\x45\x41\x0f\xc1\x81\x40\x90\x30\x81\x30\xff\x80", 13),
        "\xc3\xa9\xe6\x97\xa5\xf0\x90\x80\x80\xe2\x82",
        own,
    };
    for (const std::string& t : texts) {
      whole(cs, t);
      for (size_t step : {1u, 2u, 5u}) {
        piecewise(cs, true, t, step);
        piecewise(cs, false, t, step);
      }
    }
  }
  tis_cs_free(cs);
  unlink(path.c_str());
  return 0;
}
