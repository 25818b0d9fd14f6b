// The registry's byte form of one attribute value, used in its stored cells and in change blocks:
// a u32 type code, then for numbers their 4 or 8 bytes, for pointer types a presence byte
// (0 = null) and then a length-prefixed text or binary, the five words of a handle, or the
// elements of a structured value (each a full value) or of an array (the element type's payload
// each). Little-endian throughout.
//
// Threads: pure functions. Invariants: decodeValue returns a value the caller owns (released with
// zq_free_value) or throws ValueError having freed whatever it built; an empty array decodes as
// the shared cu_ptr_empty_array.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/cu/cu_value.h"

namespace zq::sr {

struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string encodeValue(zq_data_type_t type, zq_value_t value);
// Throws ValueError for an unknown type code, a truncated or oversized field, trailing bytes,
// a text holding a NUL, or nesting deeper than 8 levels.
zq_value_t decodeValue(std::string_view bytes, zq_data_type_t* type);
bool valueIsWellFormed(std::string_view bytes);

// A handle's 20 bytes in the registry's fixed order (the five words, little-endian).
std::string encodeHandle(const zq_resource_handle_t& h);
// False when bytes is not 20 bytes long.
bool decodeHandle(std::string_view bytes, zq_resource_handle_t* h);

}  // namespace zq::sr
