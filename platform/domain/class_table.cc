/*
 * Keeps two maps in step, one from id to entry and one from name to id, under one mutex. The
 * constructor fills them from the fixed table and then from the state file; idOf() adds a new name
 * at run time and has the file rewritten before it returns. define() goes through idOf() to attach
 * a definition to an entry. Lookups hand out copies or shared pointers, so no caller holds a
 * reference into the maps.
 */
#include "platform/domain/class_table.h"

#include <fstream>

namespace zq::domain {

namespace {
struct Fixed { uint16_t id; const char* name; uint32_t props; };
// RMC class properties: 4 control interface, 0x200 supports move, 0x2000 subdivided,
// 0x4000 centralised, 0x8000 globalised.
const Fixed kFixed[] = {
    {1, "NRV.PeerNode", 0x2000},          {2, "NRV.PeerDomain", 0x4000},
    {3, "NRV.NetworkInterface", 0x2000},  {4, "NRV.AuditLog", 0},
    {16, "NRV.DROMAControl", 0x4000},     {17, "NRV.ResourceGroup", 0x4000},
    {18, "NRV.ManagedResource", 0x4000},  {19, "NRV.ManagedRelationship", 0x4000},
    {20, "NRV.Equivalency", 0x4000},      {32, "NRV.Application", 0x8004},
    {33, "NRV.ServiceIP", 0x8004},        {48, "NRV.Test", 0x8204},
};
}  // namespace

ClassTable::ClassTable(std::string stateFile) : iv_stateFile(std::move(stateFile)) {
  for (const Fixed& f : kFixed) {
    ClassEntry e;
    e.id = f.id;
    e.name = f.name;
    e.properties = f.props;
    e.platform = f.id < 16;
    iv_byId[f.id] = e;
    iv_byName[f.name] = f.id;
  }
  if (iv_stateFile.empty()) return;
  std::ifstream in(iv_stateFile);
  unsigned id;
  std::string name;
  while (in >> id >> name) {
    // A line is skipped when its id lies outside 64 to 0xFFFE, or when its id or name is taken:
    // fixed classes win over the file, and the first of two duplicate lines wins. The range test
    // comes before the cast, which would cut 65537 to 1.
    if (id < 64 || id > 0xFFFE || iv_byName.count(name) || iv_byId.count(static_cast<uint16_t>(id))) continue;
    ClassEntry e;
    e.id = static_cast<uint16_t>(id);
    e.name = name;
    iv_byId[e.id] = e;
    iv_byName[name] = e.id;
    // Stays above each id loaded: after 64 and 70 the next new class gets 71, and the gap is not
    // filled.
    if (e.id >= iv_nextId) iv_nextId = static_cast<uint16_t>(e.id + 1);
  }
}

uint16_t ClassTable::idOf(const std::string& name, bool assign) {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_byName.find(name);
  if (it != iv_byName.end()) return it->second;
  if (!assign || name.empty() || name.size() > 255 || iv_nextId >= 0xFFFE) return 0;
  ClassEntry e;
  e.id = iv_nextId++;
  e.name = name;
  iv_byId[e.id] = e;
  iv_byName[name] = e.id;
  save();
  return e.id;
}

bool ClassTable::entry(uint16_t id, ClassEntry* out) const {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_byId.find(id);
  if (it == iv_byId.end()) return false;
  *out = it->second;
  return true;
}

bool ClassTable::entry(const std::string& name, ClassEntry* out) const {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_byName.find(name);
  if (it == iv_byName.end()) return false;
  *out = iv_byId.at(it->second);
  return true;
}

std::shared_ptr<const wire::ClassDef> ClassTable::def(uint16_t id) const {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_byId.find(id);
  return it == iv_byId.end() ? nullptr : it->second.def;
}

std::shared_ptr<const wire::ClassDef> ClassTable::define(wire::ClassDef d, bool platform) {
  // idOf() takes iv_mu itself, and a std::mutex is not recursive, so it must return before the
  // lock below. When it gives 0 (empty or overlong name, ids used up) no entry is found and the
  // result is null.
  uint16_t id = idOf(d.name, true);
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_byId.find(id);
  if (it == iv_byId.end()) return nullptr;
  ClassEntry& e = it->second;
  if (e.properties == 0) e.properties = d.properties;
  d.id = id;
  d.properties = e.properties;
  e.def = std::make_shared<const wire::ClassDef>(std::move(d));
  e.platform = platform;
  return e.def;
}

std::vector<ClassEntry> ClassTable::all() const {
  std::lock_guard<std::mutex> lock(iv_mu);
  std::vector<ClassEntry> out;
  for (const auto& [id, e] : iv_byId) {
    if (id < 64 || e.def) out.push_back(e);
  }
  return out;
}

// idOf() calls this with iv_mu held, so it must not lock again.
void ClassTable::save() const {
  if (iv_stateFile.empty()) return;
  std::ofstream out(iv_stateFile + ".tmp");
  for (const auto& [id, e] : iv_byId) {
    if (id >= 64) out << id << " " << e.name << "\n";
  }
  out.close();
  std::rename((iv_stateFile + ".tmp").c_str(), iv_stateFile.c_str());
}

}  // namespace zq::domain
