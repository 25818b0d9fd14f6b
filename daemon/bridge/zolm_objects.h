// The ids of model objects in the texts the engine keeps for the bridge: "config/pointer"
// ("0x<id> <five handle words>") and "request/reset/node" ("0x<id>"). The engine hands such a
// text back with orders, observations and request notices; an id, not an address, goes into
// it, so a forged or stale text resolves to nothing instead of to memory.
//
// Threads: any thread; one lock guards the table. Objects leave the table in their destructor
// (ResBase's gone hook), so an entry never names a destroyed object.
// Invariants: ids start at 1, are never 0 and never reused; an object keeps its id for its
// life; the handle words kept beside an id are those of the last text written for it.
#pragma once

#include <cstdint>
#include <string>

class ResBase;

namespace zolm {

class ObjectIds {
 public:
  // The text of "config/pointer" for the object (its id given on first use, the handle words
  // noted for the check).
  static std::string pointerText(ResBase* object);
  // The text of an object reference without handle words ("request/reset/node").
  static std::string idText(ResBase* object);
  // The live object a "config/pointer" text names, when its handle words are those noted for
  // it; else null.
  static ResBase* resolve(const char* text);
  // The live object an id text names; else null.
  static ResBase* resolveId(const char* text);
  // The id of an object (0: it has none yet).
  static uint64_t idOf(ResBase* object);
};

// The parts of a reference text: the id and, when present, the five handle words. False when
// the text is not one (empty, extra or missing words, a word too large, an id of 0).
bool parseObjectText(const char* text, uint64_t& id, uint32_t words[5], bool withWords);

}  // namespace zolm
