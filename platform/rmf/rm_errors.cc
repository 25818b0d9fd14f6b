/*
 * Builds the framework's error objects and the values that go with them. Exceptions, failed
 * operations and response records all end up as a cu_error_t, mostly through one helper that
 * packages ready-made text. RMMakeSdImm and RMMakeArray build structured data and arrays from
 * variable arguments. RMSizeValue and RMCopyValue form a pair: the first tells how many bytes a
 * value needs outside its own zq_value_t, the second lays the value out in a caller's buffer of at
 * least that size.
 */
#include "platform/rmf/rm_errors.h"

#include <cstdarg>
#include <cstring>

#include "platform/rmc/rmac_types.h"
#include "platform/rmc/rmc_errors.h"

namespace qopl_rmf {

namespace {
// The text is passed as an argument to "%1$s" and not as the format, so a percent sign in it stays
// literal.
cu_error_t* plainError(int id, const std::string& text) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, id, nullptr, nullptr, 0, 0, "%1$s", text.c_str());
  return e;
}
}  // namespace

// Null names appear as "?", and an errno of 0 leaves out the colon and the system text. For
// example, operation "open" in function "load" with errno 0 gives "The operation open failed in
// load."
RMOperError::RMOperError(const char* function, int line, const char* file, const char* operation, int errnoValue)
    : qopl_base::CErrorException(function, static_cast<unsigned>(line), file,
                                 plainError(RM_COMMON_CP_INIT,
                                            std::string("The operation ") + (operation ? operation : "?") +
                                                " failed in " + (function ? function : "?") +
                                                (errnoValue ? std::string(": ") + std::strerror(errnoValue) : "") + ".")),
      its_operation(operation ? operation : ""),
      its_errno(errnoValue) {}

cu_error_t* RMMapExceptionToError(const std::exception& e) {
  // A CErrorException that carries an error keeps its id and text through the duplicate; one
  // without falls through to the generic error built from what().
  if (auto* p = dynamic_cast<const qopl_base::CErrorException*>(&e)) {
    if (p->getError()) return cu_dup_error_1(p->getError());
  }
  return plainError(RM_COMMON_CP_INIT, std::string("Unexpected exception: ") + e.what());
}

void RMPkgCommonError(int id, const char* ffdcId, cu_error_t** out, ...) {
  const rm_common_error_t* c = rm_get_common_error(id);
  va_list ap;
  va_start(ap, out);
  cu_vpkg_error_1(out, id, ffdcId, c->catalog, c->set, c->msg_num, c->default_text, ap);
  va_end(ap);
}

const RMRspMapEntry RMRspMap[] = {
    {static_cast<int>(zq::rmc::RMC_ERR_NO_RESOURCE), RM_COMMON_UNKNOWN_HANDLE},
    {static_cast<int>(zq::rmc::RMC_ERR_UNKNOWN_CLASS), RM_COMMON_UNKNOWN_CLASS},
    {static_cast<int>(zq::rmc::RMC_ERR_UNKNOWN_ACTION), RM_COMMON_ACTION_NOT_SERVED},
};
const unsigned RMRspMapSize = sizeof RMRspMap / sizeof RMRspMap[0];

// The record must begin with the layout of mc_errnum_t, since it is read as one. A null record is
// itself an error, while error number 0 means success and gives null. The first matching map entry
// decides the id; without a match, useDefault keeps the response's own number and otherwise the id
// is RM_COMMON_CP_INIT.
cu_error_t* RMMapRspToError(const void* record, const RMRspMapEntry* map, unsigned mapSize, int useDefault) {
  if (!record) return plainError(RM_COMMON_CP_INIT, "No response.");
  const auto* e = static_cast<const mc_errnum_t*>(record);
  if (e->mc_errnum == 0) return nullptr;
  std::string text = e->mc_error_msg ? e->mc_error_msg : "";
  for (unsigned k = 0; map && k < mapSize; ++k) {
    if (map[k].rmcErrno == e->mc_errnum) return plainError(map[k].errorId, text);
  }
  return plainError(useDefault ? e->mc_errnum : RM_COMMON_CP_INIT, text);
}

namespace {
// The va_list goes by reference so that the caller's list moves on with each value read; after
// passing it by value, the caller could not go on reading from it.
zq_value_t argValue(zq_data_type_t type, va_list& ap) { return zq_copy_value(type, zq_va_arg_value(type, ap)); }
}  // namespace

// The arguments are count pairs of a type and its value. The type is read as int, and it selects
// how the value after it is read, so a wrong type also misreads the pairs that follow.
zq_structured_data_t* RMMakeSdImm(unsigned count, ...) {
  zq_structured_data_t* sd = zq_alloc_sd(count);
  if (!sd) throw RMOperError(__func__, __LINE__, __FILE__, "zq_alloc_sd", ENOMEM);
  va_list ap;
  va_start(ap, count);
  for (unsigned k = 0; k < count; ++k) {
    auto type = static_cast<zq_data_type_t>(va_arg(ap, int));
    sd->elems[k].data_type = type;
    sd->elems[k].value = argValue(type, ap);
  }
  va_end(ap);
  return sd;
}

zq_array_t* RMMakeArray(zq_data_type_t elemType, unsigned count, ...) {
  // An empty array is the shared cu_ptr_empty_array, not a new allocation.
  if (count == 0) return cu_ptr_empty_array;
  zq_array_t* a = zq_alloc_array(count);
  if (!a) throw RMOperError(__func__, __LINE__, __FILE__, "zq_alloc_array", ENOMEM);
  va_list ap;
  va_start(ap, count);
  for (unsigned k = 0; k < count; ++k) a->elems[k] = argValue(elemType, ap);
  va_end(ap);
  return a;
}

namespace {
// Rounds up to a multiple of 8: 4 becomes 8, 9 becomes 16, and 16 stays 16.
size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

// Counts the bytes behind the pointer, so scalars and null pointers need 0. It must add up exactly
// what copyInto consumes. A string array of "abc" and "abcdefgh" needs its rounded header and
// element slots, plus 8 for the first string (4 bytes with its NUL) and 16 for the second (9
// bytes).
size_t payloadSize(zq_data_type_t type, zq_value_t v) {
  switch (type) {
    case ZQ_CHAR_PTR: return v.ptr_char ? std::strlen(v.ptr_char) + 1 : 0;
    case ZQ_BINARY_PTR: return v.ptr_binary ? sizeof(uint32_t) + v.ptr_binary->length : 0;
    case ZQ_RSRC_HANDLE_PTR: return v.ptr_rsrc_handle ? sizeof(zq_resource_handle_t) : 0;
    case ZQ_SD_PTR: {
      if (!v.ptr_sd) return 0;
      size_t n = round8(sizeof(zq_structured_data_t) + v.ptr_sd->count * sizeof(zq_sd_element_t));
      for (uint32_t k = 0; k < v.ptr_sd->count; ++k) n += round8(payloadSize(v.ptr_sd->elems[k].data_type, v.ptr_sd->elems[k].value));
      return n;
    }
    default:
      if (!zq_is_array_type(type) || !v.ptr_array) return 0;
      {
        size_t n = round8(sizeof(zq_array_t) + v.ptr_array->count * sizeof(zq_value_t));
        for (uint32_t k = 0; k < v.ptr_array->count; ++k) n += round8(payloadSize(zq_array_elem_type(type), v.ptr_array->elems[k]));
        return n;
      }
  }
}

// Copies depth first. The block copy of a structure or array still holds the source's pointers;
// the cursor then moves past the block, and the loop replaces each element with a copy placed
// behind it. The result points into the buffer and lives only as long as the buffer does. The
// cursor must start 8-byte aligned, and the rounded steps keep it so.
zq_value_t copyInto(zq_data_type_t type, zq_value_t v, char** cursor) {
  zq_value_t out = v;
  size_t own = 0;
  switch (type) {
    case ZQ_CHAR_PTR:
      if (!v.ptr_char) return out;
      own = std::strlen(v.ptr_char) + 1;
      std::memcpy(*cursor, v.ptr_char, own);
      out.ptr_char = *cursor;
      *cursor += round8(own);
      return out;
    case ZQ_BINARY_PTR:
      if (!v.ptr_binary) return out;
      own = sizeof(uint32_t) + v.ptr_binary->length;
      std::memcpy(*cursor, v.ptr_binary, own);
      out.ptr_binary = reinterpret_cast<zq_binary_t*>(*cursor);
      *cursor += round8(own);
      return out;
    case ZQ_RSRC_HANDLE_PTR:
      if (!v.ptr_rsrc_handle) return out;
      std::memcpy(*cursor, v.ptr_rsrc_handle, sizeof(zq_resource_handle_t));
      out.ptr_rsrc_handle = reinterpret_cast<zq_resource_handle_t*>(*cursor);
      *cursor += round8(sizeof(zq_resource_handle_t));
      return out;
    case ZQ_SD_PTR: {
      if (!v.ptr_sd) return out;
      own = sizeof(zq_structured_data_t) + v.ptr_sd->count * sizeof(zq_sd_element_t);
      auto* sd = reinterpret_cast<zq_structured_data_t*>(*cursor);
      std::memcpy(sd, v.ptr_sd, own);
      *cursor += round8(own);
      for (uint32_t k = 0; k < sd->count; ++k) sd->elems[k].value = copyInto(sd->elems[k].data_type, sd->elems[k].value, cursor);
      out.ptr_sd = sd;
      return out;
    }
    default: {
      if (!zq_is_array_type(type) || !v.ptr_array) return out;
      own = sizeof(zq_array_t) + v.ptr_array->count * sizeof(zq_value_t);
      auto* a = reinterpret_cast<zq_array_t*>(*cursor);
      std::memcpy(a, v.ptr_array, own);
      *cursor += round8(own);
      for (uint32_t k = 0; k < a->count; ++k) a->elems[k] = copyInto(zq_array_elem_type(type), a->elems[k], cursor);
      out.ptr_array = a;
      return out;
    }
  }
}
}  // namespace

// The size is a multiple of 8, so the sizes of several values can be summed for one buffer and the
// values copied in turn with the same cursor.
size_t RMSizeValue(zq_data_type_t type, zq_value_t value) { return round8(payloadSize(type, value)); }

zq_value_t RMCopyValue(zq_data_type_t type, zq_value_t value, char** cursor) { return copyInto(type, value, cursor); }

}  // namespace qopl_rmf
