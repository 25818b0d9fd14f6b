// Fuzzes the reference texts the engine hands back to the bridge ("config/pointer" and
// "request/reset/node"): any bytes are parsed in both forms and resolved against a table that
// holds a few live objects and one that went; a text resolves only to a live object of that id
// with its own handle words.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/res_base.h"

namespace {

struct Objects {
  Objects() {
    for (int i = 0; i < 3; ++i) {
      live[i] = std::make_unique<ResBase>();
      zq_resource_handle_t h = cu_make_resource_handle_1(static_cast<uint16_t>(17 + i), 1, 0x101, 5u + i, i == 2);
      live[i]->setRsrcHndl(&h);
      zolm::ObjectIds::pointerText(live[i].get());
    }
    auto gone = std::make_unique<ResBase>();
    zolm::ObjectIds::pointerText(gone.get());
  }
  std::unique_ptr<ResBase> live[3];
};

bool isLive(const Objects& o, ResBase* r) {
  for (const auto& l : o.live) {
    if (l.get() == r) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Objects objects;
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint64_t id = 0;
  uint32_t words[5];
  const bool full = zolm::parseObjectText(text.c_str(), id, words, true);
  const bool bare = zolm::parseObjectText(text.c_str(), id, words, false);
  if (full && bare) __builtin_trap();  // one text is never both forms
  ResBase* byText = zolm::ObjectIds::resolve(text.c_str());
  ResBase* byId = zolm::ObjectIds::resolveId(text.c_str());
  if (byText != nullptr && (!full || !isLive(objects, byText))) __builtin_trap();
  if (byId != nullptr && (!bare || !isLive(objects, byId))) __builtin_trap();
  if (byText != nullptr && std::memcmp(words, byText->getRsrcHndl(), sizeof(words)) != 0) __builtin_trap();
  return 0;
}
