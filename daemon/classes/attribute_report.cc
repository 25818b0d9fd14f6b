/*
 * Collects the values of the requested attributes into a list of entries, sends them in one call
 * and frees what it owns. run takes a value at once from valueOf or the constant, and leaves
 * registry slots open until one read after the loop fills them. its_Entries also records how each
 * value has to be freed; release works from it after the send, at the start of the next run and in
 * the destructor.
 */
#include "daemon/classes/attribute_report.h"

#include <cstdlib>
#include <new>

zq_value_t copyValue(zq_data_type_t type, zq_value_t value) {
  bool ok = true;
  zq_value_t copy = zq_copy_value(type, value, &ok);
  if (!ok) throw std::bad_alloc();
  return copy;
}

AttributeReport::~AttributeReport() { release(); }

void AttributeReport::release() {
  for (Entry& e : its_Entries) {
    if (!e.owned) continue;
    if (!e.shallow) {
      zq_free_value(e.ownedType, e.value.rm_value);
    } else if (e.value.rm_value.ptr_array != cu_ptr_empty_array) {
      std::free(e.value.rm_value.ptr_array);
    }
  }
  its_Entries.clear();
}

void AttributeReport::run(const int* ids, unsigned count, uint32_t flags, const ValueOf& valueOf,
                          const ReadRegistry& read, const Send& send) {
  // Entries are still here if the last run ended in an exception; they are freed before new ones
  // are added.
  release();
  // The smaller count bounds id, so that neither the source table nor the definitions are read
  // past their end.
  const unsigned n = its_Table.count < its_Defs.count ? its_Table.count : its_Defs.count;
  uint32_t handled = 0;
  // Indexes, not pointers: push_back can move the entries, so slot addresses are taken only once
  // the list is complete.
  std::vector<size_t> fromRegistry;
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    int id = ids[k];
    if (id < 0 || static_cast<unsigned>(id) >= n) continue;
    uint32_t bit = 1u << id;
    if ((handled & bit) != 0 || (flags & bit) == 0) continue;
    handled |= bit;
    ReportSource source = its_Table.source[id];
    if (source == ReportSource::NO_ENTRY) continue;
    zq_data_type_t type = its_Defs.type(id);
    Entry e{{id, type, {}}, false, type, false};
    if (source == ReportSource::ONE) {
      e.value.rm_value.val_uint32 = 1;
    } else if (source == ReportSource::REGISTRY) {
      fromRegistry.push_back(its_Entries.size());
    } else {
      ReportValue v = valueOf(source, id, type);
      if (!v.present) continue;
      e.value.rm_value = v.value;
      e.owned = v.owned;
      e.shallow = v.shallow;
    }
    its_Entries.push_back(e);
  }
  if (!fromRegistry.empty()) {
    std::vector<const char*> names;
    std::vector<zq_value_t*> slots;
    std::vector<zq_data_type_t> types(fromRegistry.size(), ZQ_NONE);
    for (size_t index : fromRegistry) {
      Entry& e = its_Entries[index];
      names.push_back(its_Defs.name(e.value.rm_attribute_id));
      slots.push_back(&e.value.rm_value);
    }
    read(names.data(), slots.data(), types.data(), static_cast<unsigned>(names.size()));
    for (size_t k = 0; k < fromRegistry.size(); ++k) {
      Entry& e = its_Entries[fromRegistry[k]];
      // A value the registry holds in another type than the table's is not handed out as it.
      e.owned = true;
      e.ownedType = types[k];
      // On a mismatch the value is freed as the type it came in, and the entry is still sent,
      // zeroed and with the table's type. owned goes back to false so that release does not free
      // it a second time.
      if (types[k] != e.value.rm_data_type) {
        zq_free_value(types[k], e.value.rm_value);
        e.value.rm_value = zq_value_t{};
        e.owned = false;
      }
    }
  }
  if (its_Entries.empty()) return;
  std::vector<rm_attribute_value> out;
  out.reserve(its_Entries.size());
  for (const Entry& e : its_Entries) out.push_back(e.value);
  send(out.data(), static_cast<unsigned>(out.size()));
  release();
}
