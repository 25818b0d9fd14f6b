/*
 * Keeps a list of attribute values by id, each owning its data, and turns such lists and
 * structured data into bytes and back. Values passed in are deep-copied by encoding and decoding
 * them in the wire format, so a caller's buffers need to live only for the call. The typed setters
 * build a temporary value and pass it to set, which replaces an earlier value of the same id.
 * Pointers from find stay valid only until the list is next changed or destroyed.
 */
#include "platform/rmfg/rm_ag_values.h"

#include "platform/rmc/c_values.h"

namespace qopl_rmf2v {

namespace {

// A value that does not survive the round trip keeps its id but becomes ZQ_NONE, so that freeing
// it later touches no half-decoded data.
rm_attribute_value copyOf(const rm_attribute_value& v) {
  rm_attribute_value c{v.rm_attribute_id, ZQ_NONE, {}};
  if (!zq::wire::decodeC(zq::wire::encodeC(v.rm_data_type, v.rm_value), &c.rm_data_type, &c.rm_value)) {
    c.rm_data_type = ZQ_NONE;
    c.rm_value = {};
  }
  return c;
}

}  // namespace

RMAgValues::RMAgValues(const rm_attribute_value* values, unsigned count) {
  // Goes through set, so the last of several values with one id wins: ids 3, 5, 3 leave 5 and then
  // 3.
  for (unsigned k = 0; values && k < count; ++k) set(values[k]);
}
RMAgValues::RMAgValues(const RMAgValues& other) {
  for (const auto& v : other.iv_values) iv_values.push_back(copyOf(v));
}
RMAgValues& RMAgValues::operator=(const RMAgValues& other) {
  // Without this test, self-assignment would clear the values before copying them.
  if (this == &other) return *this;
  clear();
  for (const auto& v : other.iv_values) iv_values.push_back(copyOf(v));
  return *this;
}
RMAgValues::~RMAgValues() { clear(); }

void RMAgValues::clear() {
  for (auto& v : iv_values) zq_free_value(v.rm_data_type, v.rm_value);
  iv_values.clear();
}

void RMAgValues::set(const rm_attribute_value& v) {
  remove(v.rm_attribute_id);
  iv_values.push_back(copyOf(v));
}

void RMAgValues::setU32(int id, uint32_t value) {
  rm_attribute_value v{id, ZQ_UINT32, {}};
  v.rm_value.val_uint32 = value;
  set(v);
}

void RMAgValues::setHandle(int id, const zq_resource_handle_t& h) {
  rm_attribute_value v{id, ZQ_RSRC_HANDLE_PTR, {}};
  // The handle is only borrowed here: set copies it before returning, and the caller's object is
  // neither changed nor freed.
  v.rm_value.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(&h);
  set(v);
}

void RMAgValues::setU64Array(int id, const std::vector<uint64_t>& values) {
  // Temporary array, the header plus one zq_value_t per element. The vector frees it on return,
  // after set has taken its copy.
  std::vector<unsigned char> raw(sizeof(zq_array_t) + values.size() * sizeof(zq_value_t));
  auto* a = reinterpret_cast<zq_array_t*>(raw.data());
  a->count = static_cast<uint32_t>(values.size());
  for (size_t k = 0; k < values.size(); ++k) a->elems[k].val_uint64 = values[k];
  rm_attribute_value v{id, ZQ_UINT64_ARRAY, {}};
  v.rm_value.ptr_array = a;
  set(v);
}

void RMAgValues::remove(int id) {
  for (auto it = iv_values.begin(); it != iv_values.end(); ++it) {
    if (it->rm_attribute_id == id) {
      zq_free_value(it->rm_data_type, it->rm_value);
      iv_values.erase(it);
      return;
    }
  }
}

const rm_attribute_value* RMAgValues::find(int id) const {
  for (const auto& v : iv_values) {
    if (v.rm_attribute_id == id) return &v;
  }
  return nullptr;
}

void RMAgValues::encode(zq::wire::Writer& w) const {
  w.u32(size());
  for (const auto& v : iv_values) {
    w.i32(v.rm_attribute_id);
    w.str(zq::wire::encodeC(v.rm_data_type, v.rm_value));
  }
}

// All or nothing: old values are dropped first, and a failure leaves the list empty and returns
// false.
bool RMAgValues::decode(zq::wire::Reader& r) {
  clear();
  uint32_t n = r.count(5);
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    rm_attribute_value v{r.i32(), ZQ_NONE, {}};
    std::string bytes = r.str();
    if (!r.ok() || !zq::wire::decodeC(bytes, &v.rm_data_type, &v.rm_value)) {
      clear();
      return false;
    }
    // The decoded data moves into the list without another copy; clear or remove frees it.
    iv_values.push_back(v);
  }
  if (!r.ok()) clear();
  return r.ok();
}

// A null pointer becomes an empty string, which RMAgDecodeSd turns back into null.
std::string RMAgEncodeSd(const zq_structured_data_t* sd) {
  if (!sd) return {};
  zq_value_t v;
  v.ptr_sd = const_cast<zq_structured_data_t*>(sd);
  return zq::wire::encodeC(ZQ_SD_PTR, v);
}

zq_structured_data_t* RMAgDecodeSd(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  zq_data_type_t t;
  zq_value_t v;
  if (!zq::wire::decodeC(bytes, &t, &v)) return nullptr;
  // The caller owns the returned structure and frees it with RMAgFreeSd. A value of another type
  // is freed here and gives null.
  if (t == ZQ_SD_PTR) return v.ptr_sd;
  zq_free_value(t, v);
  return nullptr;
}

void RMAgFreeSd(zq_structured_data_t* sd) {
  if (!sd) return;
  zq_value_t v;
  v.ptr_sd = sd;
  zq_free_value(ZQ_SD_PTR, v);
}

}  // namespace qopl_rmf2v
