// Attribute values as the expression language sees them.
//
// A small owning value model, independent of the platform's C value types: callers (the domain
// process, the registry) convert their attribute values into it before evaluating. Plain data,
// safe to copy and to use from any thread; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::expr {

// A resource handle as six numbers: header low half, header high half, four 32-bit words.
// Two handles are equal when all six are equal, whatever text form they were written in.
struct HandleValue {
  uint16_t low = 0;
  uint16_t high = 0;
  std::array<uint32_t, 4> words{};
  bool operator==(const HandleValue&) const = default;
  auto operator<=>(const HandleValue&) const = default;
};

// Parses "0x.. 0x.. 0x.. 0x.. 0x.. 0x.." (padded or not, any white space between, "0x" optional).
bool parseHandleText(std::string_view text, HandleValue* out);

struct Value {
  enum class Kind { NONE, INT, UINT, FLOAT, TEXT, HANDLE, ARRAY, STRUCT };
  Kind kind = Kind::NONE;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string text;                 // TEXT (binary values are passed as TEXT too)
  HandleValue handle;               // HANDLE
  std::vector<Value> items;         // ARRAY elements, STRUCT fields
  std::vector<std::string> fields;  // STRUCT: field names (may be empty: access by index only)

  static Value none() { return {}; }
  static Value ofInt(int64_t v) { Value x; x.kind = Kind::INT; x.i = v; return x; }
  static Value ofUint(uint64_t v) { Value x; x.kind = Kind::UINT; x.u = v; return x; }
  static Value ofFloat(double v) { Value x; x.kind = Kind::FLOAT; x.f = v; return x; }
  static Value ofText(std::string v) { Value x; x.kind = Kind::TEXT; x.text = std::move(v); return x; }
  static Value ofHandle(const HandleValue& h) { Value x; x.kind = Kind::HANDLE; x.handle = h; return x; }
  static Value ofArray(std::vector<Value> v) {
    Value x; x.kind = Kind::ARRAY; x.items = std::move(v); return x;
  }
  static Value ofStruct(std::vector<Value> v, std::vector<std::string> names = {}) {
    Value x; x.kind = Kind::STRUCT; x.items = std::move(v); x.fields = std::move(names); return x;
  }

  bool isNumber() const { return kind == Kind::INT || kind == Kind::UINT || kind == Kind::FLOAT; }
  // Field of a structured value by name or decimal index; null when absent.
  const Value* field(std::string_view name) const;
  std::string toString() const;
};

}  // namespace zq::expr
