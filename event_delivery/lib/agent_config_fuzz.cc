// Fuzzes the agent configuration reader: the input is written as a configuration file and read
// into a fresh record, then the buffer settings are evaluated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "event_delivery/lib/agent_config.h"

namespace {

std::string temp_path(const char* tag) { return "/tmp/zq_agent_config_fuzz_" + std::to_string(getpid()) + tag; }

// Diagnostics start once, from an empty file, so that no input can name log files to write.
void start_quiet_diagnostics() {
  std::string diag = temp_path(".diag");
  FILE* d = fopen(diag.c_str(), "w");
  if (d) fclose(d);
  std::string conf = temp_path(".init");
  FILE* c = fopen(conf.c_str(), "w");
  if (c) {
    fprintf(c, "ed_diag_config_file=%s\n", diag.c_str());
    fclose(c);
  }
  AgentInfo* info = ac_create();
  common_agent_init(conf.c_str(), info);
  ac_destroy(info);
  unlink(conf.c_str());
  unlink(diag.c_str());
  if (!freopen("/dev/null", "w", stdout)) return;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (start_quiet_diagnostics(), true);
  (void)started;
  std::string path = temp_path(".conf");
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  AgentInfo* info = ac_create();
  common_agent_init(path.c_str(), info);
  mox_buffer_init(info);
  int n = 0;
  free(common_split_entries(info, "ServerLocation", &n));
  free(common_split_entries_n(info, "TransportList", &n, 0));
  free(mox_agent_getallenv(info));
  AgentInfo* copy = ac_create();
  ac_copy(copy, info);
  ac_destroy(copy);
  ac_destroy(info);
  unlink(path.c_str());
  return 0;
}
