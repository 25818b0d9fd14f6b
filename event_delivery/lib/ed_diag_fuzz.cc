// Fuzzes the diagnostics configuration reader: the input is the configuration file. It is read
// without truncation (so no input can empty a file it names) and the table is queried for the
// library's modules at every level.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "event_delivery/lib/ed_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zq_ed_diag_fuzz_" + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  EdDiag_reset_ForTest();
  if (EdDiag_init("mox_ed", path.c_str(), 0) == 0) {
    static const char* const kModules[] = {"ed_tc", "ed_cache", "ed_file_t", "", "mox_ed", "ed_zz"};
    for (const char* m : kModules) {
      for (int level = 0; level <= 6; ++level) {
        EdDiag_trace_this_level(level, m);
        EdDiag_logs(level, m);
      }
    }
    EdDiag_reinit(0);
  }
  EdDiag_reset_ForTest();
  unlink(path.c_str());
  return 0;
}
