// Test support for the registry: a two-class object list shaped like a resource manager's
// (class index 1 a control class with class attributes only, index 2 a class with resources),
// value builders, and row reading helpers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/cu/cu_value.h"
#include "platform/sr/rm_class_def.h"
#include "platform/sr/rm_tree.h"
#include "platform/sr/rm_ver_upd.h"

namespace zq::sr::test {

// The attribute tables below keep the addresses of these defaults, so they must live as long as
// the program.
inline const zq_value_t kOne{.val_uint32 = 1};
inline const zq_value_t kZero{.val_uint32 = 0};
inline const zq_value_t kSixty{.val_uint32 = 60};
// The cast is needed because ptr_char is not const. The text is a literal and must not be written
// to or freed.
inline const zq_value_t kRmc{.ptr_char = const_cast<char*>("RMC")};

// Values::version fills its two elements in this order: first V_R_M_F, then TimeStamp.
inline const sr_sd_field_def_t kVersionFields[] = {{ZQ_CHAR_PTR, "V_R_M_F"}, {ZQ_CHAR_PTR, "TimeStamp"}};
inline const sr_sd_def_t kVersionSd = {2, kVersionFields};

// The order of the rows must match ControlAttr. The length, 5, is written out again wherever the
// table is passed on, as in kControlDef.
inline const RMPersAttrDefs kControlClassAttrs[] = {
    {"Variety", ZQ_UINT32, nullptr, &kOne, 1, 0x20, {2}},
    {"TimeOut", ZQ_UINT32, nullptr, &kSixty, 1, 0x01, {2}},
    {"ExcludedNodes", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x01, {2}},
    {"ActiveVersion", ZQ_SD_PTR, &kVersionSd, nullptr, 0, 0x21, {4}},
    {"EnablePublisher", ZQ_CHAR_PTR, nullptr, &kRmc, 1, 0x01, {2}},
};

inline const RMPersAttrDefs kGroupClassAttrs[] = {
    {"Variety", ZQ_UINT32, nullptr, &kOne, 1, 0x20, {2}},
};

// The order of the rows must match GroupAttr, and the length, 8, is repeated in kGroupDef. A row
// added here needs both changed. ResourceHandle is the key column by which the node fixture
// creates its table.
inline const RMPersAttrDefs kGroupResAttrs[] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x20, {2}},
    {"Variety", ZQ_UINT32, nullptr, &kOne, 1, 0x20, {2}},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x01, {2}},
    {"MemberLocation", ZQ_UINT32, nullptr, &kOne, 1, 0x01, {2}},
    {"Priority", ZQ_UINT32, nullptr, &kZero, 1, 0x01, {2}},
    {"AllowedNode", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x01, {2}},
    {"ExcludedList", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x01, {2}},
    {"Weight", ZQ_UINT64, nullptr, nullptr, 0, 0x01, {2}},
};

// Positions in kGroupResAttrs, counted from 0: MEMBER_LOCATION is 3 and WEIGHT is 7, the last row.
enum GroupAttr { RH = 0, VARIETY, NAME, MEMBER_LOCATION, PRIORITY, ALLOWED_NODE, EXCLUDED, WEIGHT };
enum ControlAttr { C_VARIETY = 0, C_TIMEOUT, C_EXCLUDED, C_ACTIVE_VERSION, C_PUBLISHER };

// This class has five class attributes and no resource attributes, hence the null pointer with
// count 0 after them.
inline const RMClassDef kControlDef = {"NRV.DROMAControl", 0x05, nullptr, nullptr, nullptr,
                                       kControlClassAttrs, 5, nullptr, 0, nullptr, 0, nullptr, 0,
                                       nullptr, 0, nullptr, 0};
// The 1 and the 8 are the lengths of the class table and the resource table.
inline const RMClassDef kGroupDef = {"NRV.ResourceGroup", 0x15, nullptr, nullptr, nullptr,
                                     kGroupClassAttrs, 1, kGroupResAttrs, 8, nullptr, 0, nullptr,
                                     0, nullptr, 0, nullptr, 0};

inline const RMVuObject kObjects[] = {{0xFF, 1, &kControlDef}, {0xFF, 2, &kGroupDef}};
// Must equal the number of entries in kObjects, since the array is handed on as a bare pointer
// with this count.
inline constexpr int kObjectCount = 2;
inline constexpr const char* kCluster = "testdomain";
// The path follows the class name in kGroupDef with its dot turned into a slash, then Resources
// for the resource table; kControl ends in Class for a class table.
inline constexpr const char* kGroups = "/NRV/ResourceGroup/Resources";
inline constexpr const char* kControl = "/NRV/DROMAControl/Class";

// Only the sequence number and the class id vary, so tests can tell handles apart by small numbers
// such as handle(1) and handle(2).
inline zq_resource_handle_t handle(uint64_t seq, uint16_t classId = 0x0102) {
  return cu_make_resource_handle_1(classId, 1, 0x1122334455667788ull, seq, false);
}

// Builds attribute values and releases them when it goes.
class Values {
 public:
  // Frees each value by its own type, so whatever data() pointed to must not be used after this
  // object is gone.
  ~Values() {
    for (auto& v : its_values) zq_free_value(v.rm_data_type, v.rm_value);
  }
  Values& u32(int id, uint32_t x) { return add(id, ZQ_UINT32, zq_value_t{.val_uint32 = x}); }
  Values& u64(int id, uint64_t x) { return add(id, ZQ_UINT64, zq_value_t{.val_uint64 = x}); }
  // The text goes through zq_alloc_string because the destructor releases it with zq_free_value; a
  // bare literal must not be stored here.
  Values& text(int id, const char* s) { return add(id, ZQ_CHAR_PTR, zq_value_t{.ptr_char = zq_alloc_string(s)}); }
  Values& rh(int id, const zq_resource_handle_t& h) {
    return add(id, ZQ_RSRC_HANDLE_PTR, zq_value_t{.ptr_rsrc_handle = zq_alloc_handle(h)});
  }
  Values& handles(int id, const std::vector<zq_resource_handle_t>& hs) {
    zq_value_t v{};
    // An empty list becomes the shared cu_ptr_empty_array, the same pointer the decoder returns
    // for count 0. A null array would be a different value.
    if (hs.empty()) {
      v.ptr_array = cu_ptr_empty_array;
    } else {
      v.ptr_array = zq_alloc_array(static_cast<uint32_t>(hs.size()));
      for (size_t i = 0; i < hs.size(); ++i) v.ptr_array->elems[i].ptr_rsrc_handle = zq_alloc_handle(hs[i]);
    }
    return add(id, ZQ_RSRC_HANDLE_PTR_ARRAY, v);
  }
  Values& version(int id, const char* vrmf, const char* stamp) {
    zq_value_t v{.ptr_sd = zq_alloc_sd(2)};
    // With "1.1" and "0" the value reads as "sd:{s:1.1;s:0;}" in describe.
    v.ptr_sd->elems[0] = {ZQ_CHAR_PTR, zq_value_t{.ptr_char = zq_alloc_string(vrmf)}};
    v.ptr_sd->elems[1] = {ZQ_CHAR_PTR, zq_value_t{.ptr_char = zq_alloc_string(stamp)}};
    return add(id, ZQ_SD_PTR, v);
  }
  // The pointer holds until the next value is added, since the vector may then move its contents.
  const rm_attribute_value* data() const { return its_values.data(); }
  unsigned count() const { return static_cast<unsigned>(its_values.size()); }

 private:
  // Takes over ownership of v. Values are kept in call order and a repeated id simply gives a
  // second entry. Returning *this allows the calls to be chained.
  Values& add(int id, zq_data_type_t t, zq_value_t v) {
    its_values.push_back(rm_attribute_value{id, t, v});
    return *this;
  }
  std::vector<rm_attribute_value> its_values;
};

// A value read back, as text, for comparing registries.
std::string describe(zq_data_type_t t, zq_value_t v);

// Every row of a table, each as "column=value" texts for the columns given.
std::vector<std::map<std::string, std::string>> dumpRows(qopl_rmf::RMCachedTable* table,
                                                         const std::vector<const char*>& columns);

std::vector<const char*> groupColumns();
std::vector<const char*> controlColumns();

}  // namespace zq::sr::test
