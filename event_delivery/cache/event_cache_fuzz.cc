// Fuzzes the cache file loader: the input is the cache file. It is opened, read and stepped
// through, extended by one event, synced and walked; every step must stay within the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "event_delivery/cache/event_cache.h"

namespace {

int count_events(void* user, const char*, int, int) {
  ++*static_cast<int*>(user);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A memory file system where there is one: the cache syncs to disk on every append here.
  static const std::string path =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/zq_event_cache_fuzz_" + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  EventCache ec;
  cache_constructor(&ec);
  if (cache_open_file(&ec, path.c_str(), 8192, true)) {
    char* text = nullptr;
    for (int i = 0; i < 64 && !cache_is_empty(&ec); ++i) {
      if (i % 2 == 0 && cache_get_curr_packet(&ec, 300, &text) == 1) {
        cache_step_packet_file(&ec, static_cast<int>(std::string(text).size()));
      } else if (cache_get_curr_event(&ec, &text) == 1) {
        cache_step_file(&ec);
      }
      free(text);
      text = nullptr;
    }
    static const char kEvent[] = "Fuzz;a=b;END\n\x01";
    cache_append_event(&ec, kEvent);
    cache_sync(&ec, false);
    int n = 0;
    cache_dump(&ec, count_events, &n, 0);
    cache_dump(&ec, count_events, &n, 1);
    free(dump_cache_info_str(&ec));
  }
  cache_destructor(&ec);
  unlink(path.c_str());
  unlink((path + ".corrupt").c_str());
  unlink((path + ".TMPXYZ").c_str());
  unlink((path + ".bak").c_str());
  return 0;
}
