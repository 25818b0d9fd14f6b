/*
 * Translates between a resource manager's terms (class index, resource handle, attribute id) and
 * the registry's (table path, row key, column name). init lists the two table paths of each class
 * in its_classes; recording finds a class there by index, and dispatch goes back from the path of
 * a committed row to its class and calls the listener. Block and version calls are passed to the
 * tree's registry, the one place where changes are collected, staged and committed.
 */
#include "platform/sr/rm_ver_upd.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/cu/env.h"
#include "platform/sr/sr_error.h"
#include "platform/sr/sr_faults.h"
#include "platform/sr/value_codec.h"

namespace qopl_rmf2v {

using zq::sr::Bytes;
using zq::sr::Change;
using zq::sr::ChangeOp;
using zq::sr::CommitEvent;
using zq::sr::throwSrError;

namespace {

std::mutex gHookMu;
RMVerUpd::FrameworkHook gCreated;
RMVerUpd::FrameworkHook gDestroyed;

// "NRV.ResourceGroup" -> "/NRV/ResourceGroup".
std::string classFolder(const char* className) {
  std::string s = "/";
  for (const char* p = className; *p; ++p) s += (*p == '.') ? '/' : *p;
  return s;
}

// The attribute values of a change, in the columns of the definitions.
std::vector<zq::sr::Cell> cellsOf(const RMPersAttrDefs* defs, uint32_t defCount,
                                  const rm_attribute_value* values, unsigned count,
                                  const char* what) {
  if (values == nullptr && count > 0) throwSrError(what, __LINE__, zq::sr::SR_ERR_ARGUMENT, "no values");
  std::vector<zq::sr::Cell> cells;
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& v = values[i];
    // The id is the position in the definition array: with 3 definitions 0 to 2 pass, while -1 and
    // 3 throw.
    if (v.rm_attribute_id < 0 || static_cast<uint32_t>(v.rm_attribute_id) >= defCount) {
      throwSrError(what, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                   "attribute id " + std::to_string(v.rm_attribute_id));
    }
    if (!zq_is_known_type(v.rm_data_type)) {
      throwSrError(what, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                   "data type " + std::to_string(static_cast<int>(v.rm_data_type)));
    }
    cells.push_back({defs[v.rm_attribute_id].pName, zq::sr::encodeValue(v.rm_data_type, v.rm_value)});
  }
  return cells;
}

// Decoded values of committed cells for a listener, in attribute-id order; released when it
// goes.
struct DecodedValues {
  std::vector<rm_attribute_value> values;
  ~DecodedValues() {
    for (auto& v : values) zq_free_value(v.rm_data_type, v.rm_value);
  }
  // Cells carry column names, so each is matched by name to regain its attribute id. A cell whose
  // column no definition names is left out, so the result can be shorter than cells.
  void decode(const RMPersAttrDefs* defs, uint32_t defCount, const std::vector<zq::sr::Cell>& cells) {
    for (const auto& c : cells) {
      for (uint32_t id = 0; id < defCount; ++id) {
        if (defs[id].pName == nullptr || c.column != defs[id].pName) continue;
        rm_attribute_value v{};
        v.rm_attribute_id = static_cast<int32_t>(id);
        try {
          v.rm_value = zq::sr::decodeValue(c.value, &v.rm_data_type);
        } catch (const zq::sr::ValueError&) {
          break;  // checked at apply; cannot happen for a committed block
        }
        values.push_back(v);
        break;
      }
    }
    // Cells come in the order the change carried them; ids 2, 0, 1 reach the listener as 0, 1, 2.
    std::stable_sort(values.begin(), values.end(), [](const auto& x, const auto& y) {
      return x.rm_attribute_id < y.rm_attribute_id;
    });
  }
};

}  // namespace

RMVerUpd::RMVerUpd(const RMVuObject* objects, int count, RMRmcp* rmcp, const char* clusterName,
                   void* reserved)
    : its_objects(objects), its_count(count), its_rmcp(rmcp) {
  init(clusterName, nullptr, nullptr);
}

RMVerUpd::RMVerUpd(const RMVuObject* objects, int count, const char* clusterName,
                   const char* installRoot, const char* registryName)
    : its_objects(objects), its_count(count), its_rmcp(nullptr) {
  init(clusterName, installRoot, registryName);
}

void RMVerUpd::init(const char* clusterName, const char* installRoot, const char* registryName) {
  if (its_count < 0 || (its_objects == nullptr && its_count > 0)) {
    throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "object list");
  }
  for (int i = 0; i < its_count; ++i) {
    const RMVuObject& o = its_objects[i];
    if (o.pData == nullptr || o.pData->pClassName == nullptr) {
      throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "object without class definition");
    }
    // "NRV.ResourceGroup" gives "/NRV/ResourceGroup/Class" and "/NRV/ResourceGroup/Resources". The
    // entry keeps the pData pointer, not a copy, so the definition must stay valid as long as this
    // object.
    std::string folder = classFolder(o.pData->pClassName);
    its_classes.push_back({o.id, o.pData, folder + "/Class", folder + "/Resources"});
  }
  its_tree = std::make_unique<qopl_rmf::RMTree>(clusterName, installRoot, registryName);
  // The hook runs last, when classes and tree are ready, and on a copy taken under the lock, so it
  // may call setFrameworkHooks without a deadlock. If init throws, the destructor and its
  // destroyed hook do not run.
  FrameworkHook created;
  {
    std::lock_guard lk(gHookMu);
    created = gCreated;
  }
  if (created) created(this);
}

// The hook runs first, while the tree and listeners are still in place; it must not throw, as that
// would end the process. Listeners are then unregistered because their functions hold this and the
// shared registry may outlive it.
RMVerUpd::~RMVerUpd() {
  FrameworkHook destroyed;
  {
    std::lock_guard lk(gHookMu);
    destroyed = gDestroyed;
  }
  if (destroyed) destroyed(this);
  for (auto& [l, id] : its_listeners) its_tree->registry()->removeCommitListener(id);
}

// Objects made earlier are not reported to the new created hook but do reach the new destroyed
// hook, which must cope with an object it has not seen.
void RMVerUpd::setFrameworkHooks(FrameworkHook created, FrameworkHook destroyed) {
  std::lock_guard lk(gHookMu);
  gCreated = std::move(created);
  gDestroyed = std::move(destroyed);
}

// Matches the id from the object list, not the position: with ids 5 and 9, index 9 finds the
// second entry and index 1 throws.
const RMVerUpd::ClassEntry& RMVerUpd::entry(int classIndex) const {
  for (const auto& e : its_classes) {
    if (static_cast<int>(e.index) == classIndex) return e;
  }
  throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "class index " + std::to_string(classIndex));
}

// Class, handle and values are all checked and encoded before record is called, so a call refused
// on the way adds nothing to the collected changes.
void RMVerUpd::recordResource(int op, int classIndex, const zq_resource_handle_t* handle,
                              const rm_attribute_value* values, unsigned count) {
  const ClassEntry& e = entry(classIndex);
  if (handle == nullptr) throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "no resource handle");
  Change c{static_cast<ChangeOp>(op), e.resourcePath, zq::sr::encodeHandle(*handle), {}};
  c.cells = cellsOf(e.def->pPersResAttrs, e.def->persResAttrCount, values, count, "RMVerUpd");
  its_tree->registry()->record(std::move(c));
}

void RMVerUpd::addResource(int classIndex, const zq_resource_handle_t* handle,
                           const rm_attribute_value* values, unsigned count, void*) {
  recordResource(static_cast<int>(ChangeOp::PUT_ROW), classIndex, handle, values, count);
}

void RMVerUpd::chgResource(int classIndex, const zq_resource_handle_t* handle,
                           const rm_attribute_value* values, unsigned count, void*) {
  recordResource(static_cast<int>(ChangeOp::UPDATE_ROW), classIndex, handle, values, count);
}

void RMVerUpd::delResource(int classIndex, const zq_resource_handle_t* handle, void*) {
  recordResource(static_cast<int>(ChangeOp::DELETE_ROW), classIndex, handle, nullptr, 0);
}

void RMVerUpd::chgClass(int classIndex, const rm_attribute_value* values, unsigned count, void*) {
  const ClassEntry& e = entry(classIndex);
  // The class table has a single row, addressed by an empty key. Attribute ids count in the class
  // definitions here, not in the resource ones.
  Change c{ChangeOp::UPDATE_ROW, e.classPath, Bytes(), {}};
  c.cells = cellsOf(e.def->pPersClassAttrs, e.def->persClassAttrCount, values, count, __func__);
  its_tree->registry()->record(std::move(c));
}

void RMVerUpd::getUpdates(void*& data, int& length) {
  try {
    // The bytes stay the registry's: the const_cast only fits the signature, and the caller must
    // neither change nor free them, unlike those from bldChanges.
    const Bytes* b = its_tree->registry()->takeUpdates();
    data = b ? const_cast<char*>(b->data()) : nullptr;
    length = b ? static_cast<int>(b->size()) : 0;
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

void RMVerUpd::bldChanges(const vu_version_t* from, void*& data, int& length) {
  if (from != nullptr) {
    throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "changes since a version are not kept");
  }
  std::vector<std::string> tables;
  for (const auto& e : its_classes) {
    tables.push_back(e.classPath);
    tables.push_back(e.resourcePath);
  }
  Bytes b;
  try {
    b = its_tree->registry()->buildFull(tables);
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
  // The caller gets a malloc'ed copy because b dies with this call. data and length are set last,
  // so a failure leaves them untouched.
  void* p = std::malloc(b.size());
  if (p == nullptr) throwSrError(__func__, __LINE__, zq::sr::SR_ERR_STORE, "out of memory");
  std::memcpy(p, b.data(), b.size());
  data = p;
  length = static_cast<int>(b.size());
}

void RMVerUpd::clearUpdates() { its_tree->registry()->clearUpdates(); }

void RMVerUpd::applyUpdates(const void* data, int length) {
  // Checked before the cast to size_t below, which would turn -1 into a huge size.
  if (length < 0) throwSrError(__func__, __LINE__, zq::sr::SR_ERR_BAD_BLOCK, "negative length");
  // Looked up on each call by this registry's path. A delay is served before a refusal, and both
  // come before the registry is touched, so a refused call stages nothing.
  const zq::sr::ApplyFault fault = zq::sr::applyFaultFor(its_tree->registry()->path());
  if (fault.delaySeconds > 0) zq::env::sleepFor(std::chrono::seconds(fault.delaySeconds));
  if (fault.fail) throwSrError(__func__, __LINE__, zq::sr::SR_ERR_STATE, "applying is refused by the node's fault setting");
  try {
    its_tree->registry()->apply(data, static_cast<size_t>(length));
  } catch (const std::exception& e) {
    zq::sr::srTrace(1, 2, "registry %s: block of %d bytes refused: %s",
                    its_tree->registry()->path().c_str(), length, e.what());
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

void RMVerUpd::commitUpdates(const void* data, int length) {
  if (length < 0) throwSrError(__func__, __LINE__, zq::sr::SR_ERR_BAD_BLOCK, "negative length");
  try {
    its_tree->registry()->commit(data, static_cast<size_t>(length));
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

void RMVerUpd::abortUpdates() {
  try {
    its_tree->registry()->abort();
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

void RMVerUpd::getCommittedVersion(vu_version_t& version) {
  try {
    version = its_tree->registry()->committedVersion();
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

void RMVerUpd::getAppliedVersion(vu_version_t& version) {
  try {
    version = its_tree->registry()->appliedVersion();
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

size_t RMVerUpd::collectedCount() const { return its_tree->registry()->collectedCount(); }

void RMVerUpd::addCommitListener(RMCommitListener* listener) {
  if (listener == nullptr) return;
  // The returned id is kept because the registry removes by id. Adding a listener twice registers
  // it twice, and it then hears each event twice.
  int id = its_tree->registry()->addCommitListener(
      [this, listener](const std::vector<CommitEvent>& events) { dispatch(listener, events); });
  its_listeners.emplace_back(listener, id);
}

void RMVerUpd::removeCommitListener(RMCommitListener* listener) {
  // The predicate also unregisters; erase_if runs it once per element, so every registration of
  // this listener goes, however often it was added.
  std::erase_if(its_listeners, [&](const auto& p) {
    if (p.first != listener) return false;
    its_tree->registry()->removeCommitListener(p.second);
    return true;
  });
}

// An event belongs to the first class whose path matches; one for a table of no listed class is
// passed over.
void RMVerUpd::dispatch(RMCommitListener* l, const std::vector<CommitEvent>& events) {
  for (const auto& ev : events) {
    for (const auto& e : its_classes) {
      bool isClass = ev.table == e.classPath;
      if (!isClass && ev.table != e.resourcePath) continue;
      int index = static_cast<int>(e.index);
      DecodedValues dv;
      if (isClass) {
        // The event's kind is not looked at for a class row: whatever it is, the listener gets
        // classChanged.
        dv.decode(e.def->pPersClassAttrs, e.def->persClassAttrCount, ev.cells);
        l->classChanged(index, dv.values.data(), static_cast<unsigned>(dv.values.size()));
        break;
      }
      zq_resource_handle_t h;
      // The key is the handle as recordResource encoded it. One that does not decode skips this
      // event only; later ones are still delivered.
      if (!zq::sr::decodeHandle(ev.key, &h)) break;
      dv.decode(e.def->pPersResAttrs, e.def->persResAttrCount, ev.cells);
      switch (ev.kind) {
        case CommitEvent::ROW_ADDED:
          l->resourceAdded(index, h, dv.values.data(), static_cast<unsigned>(dv.values.size()));
          break;
        case CommitEvent::ROW_CHANGED:
          l->resourceChanged(index, h, dv.values.data(), static_cast<unsigned>(dv.values.size()));
          break;
        case CommitEvent::ROW_DELETED:
          l->resourceDeleted(index, h);
          break;
      }
      break;
    }
  }
}

}  // namespace qopl_rmf2v
