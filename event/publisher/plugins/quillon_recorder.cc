// Stand-in for the built-in "RMC" publisher library libQuillon.so: a recorder. Each published
// row becomes one line, the event text rendered from the base attributes and the attributes of
// its category (quoted mode), appended to the file that ZQ_QUILLON_RECORD names (under the
// install root; without it the rows are only counted). ZQ_QUILLON_FAIL set to "init" or
// "publish" makes that entry point fail, for the paths that switch a publisher off.
// Threads: called under the daemon's publish lock only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event/publisher/pub_data.h"
#include "event/publisher/pub_module.h"
#include "platform/cu/env.h"

namespace {

struct Recorder {
  FILE* file = nullptr;
  unsigned long rows = 0;
};

bool failing(const char* what) {
  const char* mode = getenv("ZQ_QUILLON_FAIL");  // env-ok: the recorder stand-in's own test settings
  return mode != nullptr && strcmp(mode, what) == 0;
}

}  // namespace

extern "C" int pub_plugin_init(void* module) {
  if (failing("init")) return 1;
  auto* m = static_cast<PubModule*>(module);
  auto* recorder = new Recorder;
  if (const char* file = getenv("ZQ_QUILLON_RECORD")) {  // env-ok: the recorder stand-in's own test settings
    recorder->file = fopen(zq::env::rootedPath(file).c_str(), "a");
  }
  m->setPublisher(recorder);
  return 0;
}

extern "C" int pub_plugin_publish(void* module, void* row) {
  if (failing("publish")) return 1;
  auto* recorder = static_cast<Recorder*>(static_cast<PubModule*>(module)->getPublisher());
  if (recorder == nullptr) return 1;
  ++recorder->rows;
  if (recorder->file != nullptr) {
    static char event[PUB_TEXT_SIZE];
    PubData::renderEvent(static_cast<PubData::DVS_Table_Row*>(row), event);
    fprintf(recorder->file, "%s\n", event);
    fflush(recorder->file);
  }
  return 0;
}

extern "C" void pub_plugin_destroy(void* module) {
  auto* m = static_cast<PubModule*>(module);
  auto* recorder = static_cast<Recorder*>(m->getPublisher());
  if (recorder != nullptr && recorder->file != nullptr) fclose(recorder->file);
  delete recorder;
  m->setPublisher(nullptr);
}
