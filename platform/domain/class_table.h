// The domain's resource classes: fixed ids for the known classes, ids for other classes given
// out in order and kept in the domain folder (so handles stay valid across restarts), and the
// definitions the serving resource managers announced.
//
// Threads: every method may be called from any thread (one internal mutex). Definitions are
// handed out as shared pointers to immutable values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rmc/protocol.h"

namespace zq::domain {

struct ClassEntry {
  uint16_t id = 0;
  std::string name;
  uint32_t properties = 0;
  std::shared_ptr<const wire::ClassDef> def;  // null until a resource manager announced it
  bool platform = false;                      // served by the domain process itself
};

class ClassTable {
 public:
  // stateFile: where ids of classes outside the fixed table are kept ("" = not kept).
  explicit ClassTable(std::string stateFile);

  // The id of a class name, assigning one to a new name when assign is true (0 = unknown).
  uint16_t idOf(const std::string& name, bool assign);
  bool entry(uint16_t id, ClassEntry* out) const;
  bool entry(const std::string& name, ClassEntry* out) const;
  std::shared_ptr<const wire::ClassDef> def(uint16_t id) const;
  // Stores a definition; its id and properties are set from the table (announced properties win
  // when the table has none).
  std::shared_ptr<const wire::ClassDef> define(wire::ClassDef def, bool platform);
  // Every class with a fixed id or a definition, by id.
  std::vector<ClassEntry> all() const;

 private:
  void save() const;

  mutable std::mutex iv_mu;
  std::string iv_stateFile;
  std::map<uint16_t, ClassEntry> iv_byId;
  std::map<std::string, uint16_t> iv_byName;
  uint16_t iv_nextId = 64;
};

}  // namespace zq::domain
