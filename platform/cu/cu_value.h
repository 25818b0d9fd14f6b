// Attribute values: data type codes, the 8-byte value union, arrays, structured data and
// binary values, with allocation, copy and release.
//
// Memory of pointer-type values is malloc'ed; zq_free_value releases a value deeply.
// cu_ptr_empty_array is the shared empty array: it must not be freed (the release routines skip
// it) nor written.
// Threads: plain data; a value is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/cu/cu_handle.h"

typedef enum zq_data_type {
  ZQ_NONE = 1,
  ZQ_INT32 = 2,
  ZQ_UINT32 = 3,
  ZQ_INT64 = 4,
  ZQ_UINT64 = 5,
  ZQ_FLOAT32 = 6,
  ZQ_FLOAT64 = 7,
  ZQ_CHAR_PTR = 8,
  ZQ_BINARY_PTR = 9,
  ZQ_RSRC_HANDLE_PTR = 10,
  ZQ_SD_PTR = 11,
  // 12 is not used.
  ZQ_INT32_ARRAY = 13,
  ZQ_UINT32_ARRAY = 14,
  ZQ_INT64_ARRAY = 15,
  ZQ_UINT64_ARRAY = 16,
  ZQ_FLOAT32_ARRAY = 17,
  ZQ_FLOAT64_ARRAY = 18,
  ZQ_CHAR_PTR_ARRAY = 19,
  ZQ_BINARY_PTR_ARRAY = 20,
  ZQ_RSRC_HANDLE_PTR_ARRAY = 21,
  ZQ_SD_PTR_ARRAY = 22,
} zq_data_type_t;

typedef uint32_t zq_uint32_t;
typedef char zq_char_t;

struct zq_binary;
struct zq_array;
struct zq_structured_data;

typedef union zq_value {
  int32_t val_int32;
  uint32_t val_uint32;
  int64_t val_int64;
  uint64_t val_uint64;
  float val_float32;
  double val_float64;
  char* ptr_char;
  zq_binary* ptr_binary;
  zq_resource_handle_t* ptr_rsrc_handle;
  zq_structured_data* ptr_sd;
  zq_array* ptr_array;
} zq_value_t;
static_assert(sizeof(zq_value_t) == 8, "a value is 8 bytes");

// {length, bytes}.
typedef struct zq_binary {
  uint32_t length;
  unsigned char data[];
} zq_binary_t;

// A count, a word of padding, then 8-byte elements (the element type is the array's type).
typedef struct zq_array {
  uint32_t count;
  uint32_t pad;
  zq_value_t elems[];
} zq_array_t;

typedef struct zq_sd_element {
  zq_data_type_t data_type;
  zq_value_t value;
} zq_sd_element_t;

typedef struct zq_structured_data {
  uint32_t count;
  uint32_t pad;
  zq_sd_element_t elems[];
} zq_structured_data_t;

extern zq_array_t* const cu_ptr_empty_array;

// Whether values of type t hold a pointer (strings, binaries, handles, structured data, arrays).
bool zq_is_ptr_type(zq_data_type_t t);
// Whether t is an array type, and the element type of an array type (ZQ_NONE otherwise).
bool zq_is_array_type(zq_data_type_t t);
zq_data_type_t zq_array_elem_type(zq_data_type_t t);
// Whether t is one of the named codes above.
bool zq_is_known_type(int t);

// Zeroed allocations (null on failure); elements of new arrays/SDs are zero (type ZQ_NONE for
// SD elements).
zq_array_t* zq_alloc_array(uint32_t count);
zq_structured_data_t* zq_alloc_sd(uint32_t count);
zq_binary_t* zq_alloc_binary(const void* bytes, uint32_t length);
char* zq_alloc_string(const char* text);
zq_resource_handle_t* zq_alloc_handle(const zq_resource_handle_t& h);

// Deep copy of a value of type t (null pointers stay null). *ok false on allocation failure.
zq_value_t zq_copy_value(zq_data_type_t t, zq_value_t v, bool* ok = nullptr);
// The next argument of a variadic list as a value of type t (not copied): floats come promoted
// to double, every pointer type as a pointer; ZQ_NONE reads nothing.
zq_value_t zq_va_arg_value(zq_data_type_t t, va_list& ap);
// Deep release of a value of type t; non-pointer types and cu_ptr_empty_array are left alone.
void zq_free_value(zq_data_type_t t, zq_value_t v);
