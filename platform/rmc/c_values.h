// Conversion between the platform's C values (zq_data_type_t + zq_value_t) and their encoded
// wire form, and an arena that owns the C values and texts handed out in response records.
//
// Threads: pure functions; an Arena is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/cu/cu_value.h"
#include "platform/rmc/wire.h"

namespace zq::wire {

// Encodes a C value; null pointers encode as empty values of the type.
std::string encodeC(zq_data_type_t type, zq_value_t value);
// Decodes an encoded value into a new C value (allocated with the base runtime's allocators,
// released with zq_free_value). False when malformed.
bool decodeC(std::string_view encoded, zq_data_type_t* type, zq_value_t* value);

HandleBytes toWire(const zq_resource_handle_t& h);
zq_resource_handle_t fromWire(const HandleBytes& h);

// Owns what response records point to: texts and decoded values, released together.
class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  char* text(std::string_view s);
  // Decodes into a value owned by the arena (a ZQ_NONE zero value when malformed).
  zq_value_t value(std::string_view encoded, zq_data_type_t* type);
  // Zeroed storage for n plain C records.
  template <class T>
  T* array(size_t n) {
    static_assert(std::is_trivial_v<T>, "arena records are plain C structures");
    iv_blocks.push_back(std::make_unique<unsigned char[]>(sizeof(T) * (n ? n : 1)));  // value-initialised: zero
    return reinterpret_cast<T*>(iv_blocks.back().get());
  }

 private:
  std::vector<std::unique_ptr<char[]>> iv_texts;
  std::vector<std::unique_ptr<unsigned char[]>> iv_blocks;
  std::vector<std::pair<zq_data_type_t, zq_value_t>> iv_values;
};

}  // namespace zq::wire
