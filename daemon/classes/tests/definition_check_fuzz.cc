// Fuzzes the definition-time check with the attribute values of a define request as RMC delivers
// them: each value an attribute id (16 bits, signed) and an encoded value (16-bit length, then
// the bytes). Every class is checked; the class hook reads each value that passed as the class
// would, so a value is only ever read as the type the table gives it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/classes/definition_check.h"
#include "platform/rmc/c_values.h"

namespace {

// Reads the whole value as its type says.
size_t touch(zq_data_type_t type, zq_value_t v) {
  if (!zq_is_ptr_type(type) || v.ptr_char == nullptr) return v.val_uint32;
  if (zq_is_array_type(type)) {
    size_t n = v.ptr_array->count;
    for (uint32_t i = 0; i < v.ptr_array->count; ++i) n += touch(zq_array_elem_type(type), v.ptr_array->elems[i]);
    return n;
  }
  switch (type) {
    case ZQ_CHAR_PTR: return std::strlen(v.ptr_char);
    case ZQ_BINARY_PTR: return v.ptr_binary->length ? v.ptr_binary->data[v.ptr_binary->length - 1] : 0;
    case ZQ_RSRC_HANDLE_PTR: return v.ptr_rsrc_handle->word[3];
    case ZQ_SD_PTR: {
      size_t n = 0;
      for (uint32_t i = 0; i < v.ptr_sd->count; ++i) n += touch(v.ptr_sd->elems[i].data_type, v.ptr_sd->elems[i].value);
      return n;
    }
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<rm_attribute_value> values;
  size_t at = 0;
  while (size - at >= 4 && values.size() < 64) {
    int16_t id;
    uint16_t length;
    std::memcpy(&id, data + at, 2);
    std::memcpy(&length, data + at + 2, 2);
    at += 4;
    if (length > size - at) break;
    rm_attribute_value v{id, ZQ_NONE, {}};
    if (zq::wire::decodeC(std::string_view(reinterpret_cast<const char*>(data + at), length), &v.rm_data_type,
                          &v.rm_value)) {
      values.push_back(v);
    }
    at += length;
  }
  volatile size_t sink = 0;
  for (const RMVuObject& o : cluster_objects) {
    DefinitionScan scan(*o.pData);
    cu_error_t* refused = scan.run(values.data(), static_cast<unsigned>(values.size()),
                                   [&](const rm_attribute_value& v) -> cu_error_t* {
                                     sink = sink + touch(o.pData->pPersResAttrs[v.rm_attribute_id].dataType, v.rm_value);
                                     return nullptr;
                                   });
    cu_rel_error_1(refused);
  }
  for (auto& v : values) zq_free_value(v.rm_data_type, v.rm_value);
  return 0;
}
