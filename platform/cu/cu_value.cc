#include "platform/cu/cu_value.h"

#include <cstdlib>
#include <cstring>

namespace {
alignas(zq_array_t) unsigned char gEmptyArrayStorage[sizeof(zq_array_t)] = {};
}  // namespace

zq_array_t* const cu_ptr_empty_array = reinterpret_cast<zq_array_t*>(gEmptyArrayStorage);

bool zq_is_known_type(int t) { return t >= ZQ_NONE && t <= ZQ_SD_PTR_ARRAY && t != 12; }

bool zq_is_array_type(zq_data_type_t t) { return t >= ZQ_INT32_ARRAY && t <= ZQ_SD_PTR_ARRAY; }

zq_data_type_t zq_array_elem_type(zq_data_type_t t) {
  return zq_is_array_type(t) ? static_cast<zq_data_type_t>(t - 11) : ZQ_NONE;
}

bool zq_is_ptr_type(zq_data_type_t t) {
  return (t >= ZQ_CHAR_PTR && t <= ZQ_SD_PTR) || zq_is_array_type(t);
}

zq_array_t* zq_alloc_array(uint32_t count) {
  auto* a = static_cast<zq_array_t*>(std::calloc(1, sizeof(zq_array_t) + sizeof(zq_value_t) * count));
  if (a != nullptr) a->count = count;
  return a;
}

zq_structured_data_t* zq_alloc_sd(uint32_t count) {
  auto* sd = static_cast<zq_structured_data_t*>(
      std::calloc(1, sizeof(zq_structured_data_t) + sizeof(zq_sd_element_t) * count));
  if (sd == nullptr) return nullptr;
  sd->count = count;
  for (uint32_t k = 0; k < count; ++k) sd->elems[k].data_type = ZQ_NONE;
  return sd;
}

zq_binary_t* zq_alloc_binary(const void* bytes, uint32_t length) {
  auto* b = static_cast<zq_binary_t*>(std::calloc(1, sizeof(zq_binary_t) + length));
  if (b == nullptr) return nullptr;
  b->length = length;
  if (bytes != nullptr && length > 0) std::memcpy(b->data, bytes, length);
  return b;
}

char* zq_alloc_string(const char* text) { return strdup(text ? text : ""); }

zq_resource_handle_t* zq_alloc_handle(const zq_resource_handle_t& h) {
  auto* copy = static_cast<zq_resource_handle_t*>(std::malloc(sizeof h));
  if (copy != nullptr) *copy = h;
  return copy;
}

zq_value_t zq_copy_value(zq_data_type_t t, zq_value_t v, bool* ok) {
  bool good = true;
  zq_value_t out = v;
  switch (t) {
    case ZQ_CHAR_PTR:
      if (v.ptr_char) good = (out.ptr_char = strdup(v.ptr_char)) != nullptr;
      break;
    case ZQ_BINARY_PTR:
      if (v.ptr_binary) good = (out.ptr_binary = zq_alloc_binary(v.ptr_binary->data, v.ptr_binary->length)) != nullptr;
      break;
    case ZQ_RSRC_HANDLE_PTR:
      if (v.ptr_rsrc_handle) good = (out.ptr_rsrc_handle = zq_alloc_handle(*v.ptr_rsrc_handle)) != nullptr;
      break;
    case ZQ_SD_PTR:
      if (v.ptr_sd) {
        out.ptr_sd = zq_alloc_sd(v.ptr_sd->count);
        good = out.ptr_sd != nullptr;
        for (uint32_t k = 0; good && k < v.ptr_sd->count; ++k) {
          const zq_sd_element_t& e = v.ptr_sd->elems[k];
          out.ptr_sd->elems[k].data_type = e.data_type;
          out.ptr_sd->elems[k].value = zq_copy_value(e.data_type, e.value, &good);
          if (!good) out.ptr_sd->elems[k].data_type = ZQ_NONE;
        }
        if (!good && out.ptr_sd) zq_free_value(ZQ_SD_PTR, out);
      }
      break;
    default:
      if (zq_is_array_type(t) && v.ptr_array && v.ptr_array != cu_ptr_empty_array) {
        zq_data_type_t et = zq_array_elem_type(t);
        out.ptr_array = zq_alloc_array(v.ptr_array->count);
        good = out.ptr_array != nullptr;
        uint32_t done = 0;
        for (; good && done < v.ptr_array->count; ++done) {
          out.ptr_array->elems[done] = zq_copy_value(et, v.ptr_array->elems[done], &good);
          if (!good) break;
        }
        if (!good && out.ptr_array) {
          out.ptr_array->count = done;
          zq_free_value(t, out);
        }
      }
      break;
  }
  if (ok) *ok = *ok && good;
  if (!good) out.val_uint64 = 0;
  return out;
}

void zq_free_value(zq_data_type_t t, zq_value_t v) {
  switch (t) {
    case ZQ_CHAR_PTR: std::free(v.ptr_char); return;
    case ZQ_BINARY_PTR: std::free(v.ptr_binary); return;
    case ZQ_RSRC_HANDLE_PTR: std::free(v.ptr_rsrc_handle); return;
    case ZQ_SD_PTR:
      if (v.ptr_sd) {
        for (uint32_t k = 0; k < v.ptr_sd->count; ++k) {
          zq_free_value(v.ptr_sd->elems[k].data_type, v.ptr_sd->elems[k].value);
        }
        std::free(v.ptr_sd);
      }
      return;
    default:
      if (zq_is_array_type(t) && v.ptr_array && v.ptr_array != cu_ptr_empty_array) {
        zq_data_type_t et = zq_array_elem_type(t);
        if (zq_is_ptr_type(et)) {
          for (uint32_t k = 0; k < v.ptr_array->count; ++k) zq_free_value(et, v.ptr_array->elems[k]);
        }
        std::free(v.ptr_array);
      }
      return;
  }
}

zq_value_t zq_va_arg_value(zq_data_type_t t, va_list& ap) {
  zq_value_t v;
  std::memset(&v, 0, sizeof v);
  switch (t) {
    case ZQ_INT32: v.val_int32 = va_arg(ap, int32_t); break;
    case ZQ_UINT32: v.val_uint32 = va_arg(ap, uint32_t); break;
    case ZQ_INT64: v.val_int64 = va_arg(ap, int64_t); break;
    case ZQ_UINT64: v.val_uint64 = va_arg(ap, uint64_t); break;
    case ZQ_FLOAT32: v.val_float32 = static_cast<float>(va_arg(ap, double)); break;
    case ZQ_FLOAT64: v.val_float64 = va_arg(ap, double); break;
    case ZQ_NONE: break;
    default: v.ptr_char = va_arg(ap, char*); break;  // every pointer type
  }
  return v;
}
