// A publisher plug-in for tests: reports every row to the test program (zq_test_plugin_event,
// exported by it), and each initialisation (+1) and destroy (-1) to zq_test_plugin_live.
// Module parameters: FAIL=init or FAIL=publish make that entry point fail; FAILAFTER=n fails
// every publish after the first n.
#include <cstdlib>
#include <cstring>

#include "event/publisher/pub_module.h"

extern "C" void zq_test_plugin_event(const char* publisher, void* row);
extern "C" void zq_test_plugin_live(int delta);

namespace {
struct State {
  long published = 0;
  long failAfter = -1;
};
bool param(PubModule* m, const char* key, const char* value) {
  const char* v = m->getParam(key);
  return v != nullptr && strcmp(v, value) == 0;
}
}  // namespace

extern "C" int pub_plugin_init(void* module) {
  auto* m = static_cast<PubModule*>(module);
  if (param(m, "FAIL", "init")) return 1;
  auto* state = new State;
  if (const char* n = m->getParam("FAILAFTER")) state->failAfter = atol(n);
  m->setPublisher(state);
  zq_test_plugin_live(1);
  return 0;
}

extern "C" int pub_plugin_publish(void* module, void* row) {
  auto* m = static_cast<PubModule*>(module);
  auto* state = static_cast<State*>(m->getPublisher());
  if (param(m, "FAIL", "publish")) return 1;
  if (state->failAfter >= 0 && state->published >= state->failAfter) return 1;
  ++state->published;
  zq_test_plugin_event(m->getPublisherName(), row);
  return 0;
}

extern "C" void pub_plugin_destroy(void* module) {
  auto* m = static_cast<PubModule*>(module);
  delete static_cast<State*>(m->getPublisher());
  m->setPublisher(nullptr);
  zq_test_plugin_live(-1);
}
