// Owning lists of attribute values and their byte form, as the framework carries them between
// nodes and keeps them for callbacks that run later.
//
// Threads: plain values, used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/cu/cu_handle.h"
#include "platform/rmc/wire.h"
#include "platform/sr/rm_class_def.h"

namespace qopl_rmf2v {

class RMAgValues {
 public:
  RMAgValues() = default;
  RMAgValues(const rm_attribute_value* values, unsigned count);
  RMAgValues(const RMAgValues& other);
  RMAgValues& operator=(const RMAgValues& other);
  ~RMAgValues();

  // Adds a deep copy (a value of the same id is replaced).
  void set(const rm_attribute_value& v);
  void setU32(int id, uint32_t value);
  void setHandle(int id, const zq_resource_handle_t& h);
  void setU64Array(int id, const std::vector<uint64_t>& values);
  void remove(int id);
  const rm_attribute_value* find(int id) const;

  const rm_attribute_value* data() const { return iv_values.empty() ? nullptr : iv_values.data(); }
  unsigned size() const { return static_cast<unsigned>(iv_values.size()); }

  void encode(zq::wire::Writer& w) const;
  // False when malformed (the list is then empty).
  bool decode(zq::wire::Reader& r);

 private:
  void clear();
  std::vector<rm_attribute_value> iv_values;
};

// Structured data in its byte form ("" for none) and back (null for "" or malformed; the
// caller frees with RMAgFreeSd).
std::string RMAgEncodeSd(const zq_structured_data_t* sd);
zq_structured_data_t* RMAgDecodeSd(const std::string& bytes);
void RMAgFreeSd(zq_structured_data_t* sd);

}  // namespace qopl_rmf2v
