// The table of model-object ids behind the reference texts in the engine.
#include "daemon/bridge/zolm_objects.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "daemon/core/res_base.h"

namespace zolm {

namespace {

// The handle words are those most recently passed through assign; resolve compares a text against
// them.
struct Entry {
  ResBase* object;
  uint32_t words[5];
};

// The two maps mirror each other and change under the same lock: each id in one has its entry in
// the other. next only grows, which keeps the id of a destroyed object from naming a later one at
// the same address.
struct Table {
  std::mutex lock;
  uint64_t next = 1;
  std::unordered_map<ResBase*, uint64_t> ids;
  std::unordered_map<uint64_t, Entry> objects;
};

Table& table() {
  static Table* t = new Table();  // lives as long as any object can be destroyed
  return *t;
}

// Runs for destroyed objects, including ones that never received an id; those are simply not
// found.
void forget(ResBase* object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.ids.find(object);
  if (it == t.ids.end()) return;
  t.objects.erase(it->second);
  t.ids.erase(it);
}

// Zeroed first, so an object without a handle gives five zero words rather than leftover stack
// contents.
void handleWords(ResBase* object, uint32_t words[5]) {
  std::memset(words, 0, 5 * sizeof(uint32_t));
  if (const zq_resource_handle_t* h = object->getRsrcHndl()) std::memcpy(words, h, sizeof(*h));
}

// The id of the object, given on first use; the noted handle words are refreshed.
uint64_t assign(ResBase* object, uint32_t words[5]) {
  // The hook is set before the first entry is made, so no object can enter the table and be
  // destroyed unnoticed.
  static std::once_flag hooked;
  std::call_once(hooked, [] { ResBase::setGoneHook(&forget); });
  handleWords(object, words);
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // emplace keeps an existing id; next advances only when the object is new.
  auto [it, added] = t.ids.emplace(object, t.next);
  if (added) ++t.next;
  Entry& e = t.objects[it->second];
  e.object = object;
  std::memcpy(e.words, words, sizeof(e.words));
  return it->second;
}

// A hexadecimal word with an optional "0x": its value and the position after it.
bool hexWord(const char*& p, uint64_t limit, uint64_t& value) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const char* start = p;
  value = 0;
  for (; *p != '\0'; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      break;
    }
    // Tested before multiplying, so the value cannot wrap: with a 32-bit limit, 0x0fffffff still
    // accepts a digit f, while 0x10000000 accepts none.
    if (value > (limit - static_cast<uint64_t>(digit)) / 16) return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  // Rejects a missing number, such as a bare "0x", and more than 16 digits, leading zeros
  // included.
  return p != start && p - start <= 16;
}

void skipBlanks(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

}  // namespace

// words may be null when withWords is false, as it is then never touched. On failure id and words
// may already be partly written, so callers use them only after true.
bool parseObjectText(const char* text, uint64_t& id, uint32_t words[5], bool withWords) {
  if (text == nullptr) return false;
  const char* p = text;
  skipBlanks(p);
  if (!hexWord(p, UINT64_MAX, id) || id == 0) return false;
  for (int i = 0; withWords && i < 5; ++i) {
    if (*p != ' ' && *p != '\t') return false;
    skipBlanks(p);
    uint64_t w = 0;
    if (!hexWord(p, UINT32_MAX, w)) return false;
    words[i] = static_cast<uint32_t>(w);
  }
  skipBlanks(p);
  return *p == '\0';
}

std::string ObjectIds::pointerText(ResBase* object) {
  // The id 0 is refused by parseObjectText, so this text resolves to null.
  if (object == nullptr) return "0 0 0 0 0 0";
  uint32_t w[5];
  const uint64_t id = assign(object, w);
  char text[128];
  std::snprintf(text, sizeof(text), "0x%" PRIx64 " %x %x %x %x %x", id, w[0], w[1], w[2], w[3], w[4]);
  return text;
}

std::string ObjectIds::idText(ResBase* object) {
  if (object == nullptr) return "0";
  Table& t = table();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.ids.find(object);
    if (it != t.ids.end()) id = it->second;
  }
  // assign runs only without an id, because it would refresh the noted words and could make an
  // earlier pointer text stale. If another thread gives the id in between, assign returns that
  // one.
  if (id == 0) {
    uint32_t w[5];
    id = assign(object, w);
  }
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, id);
  return text;
}

ResBase* ObjectIds::resolve(const char* text) {
  uint64_t id = 0;
  uint32_t words[5];
  if (!parseObjectText(text, id, words, true)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(id);
  // A known id is not enough: once assign has noted a changed handle, texts with the old words no
  // longer resolve.
  if (it == t.objects.end() || std::memcmp(it->second.words, words, sizeof(words)) != 0) return nullptr;
  return it->second.object;
}

ResBase* ObjectIds::resolveId(const char* text) {
  uint64_t id = 0;
  if (!parseObjectText(text, id, nullptr, false)) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(id);
  return it == t.objects.end() ? nullptr : it->second.object;
}

uint64_t ObjectIds::idOf(ResBase* object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.ids.find(object);
  return it == t.ids.end() ? 0 : it->second;
}

}  // namespace zolm
