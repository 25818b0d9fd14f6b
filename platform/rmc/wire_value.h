// Attribute values on the wire: a u32 data type code (the platform's `zq_data_type_t` numbers)
// followed by the value. Arrays (codes 13..22) hold their elements without a type (element type =
// code - 11); structured data (11) holds a count and typed elements.
//
// Messages keep values in this encoded form (a std::string); only the ends convert them, so the
// domain process stores and forwards values without knowing the platform's C value types.
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"
#include "platform/rmc/wire.h"

namespace zq::wire {

// Data type codes, equal to the platform's `zq_data_type_t`.
enum DataType : uint32_t {
  DT_NONE = 1, DT_INT32 = 2, DT_UINT32 = 3, DT_INT64 = 4, DT_UINT64 = 5, DT_FLOAT32 = 6,
  DT_FLOAT64 = 7, DT_CHAR_PTR = 8, DT_BINARY_PTR = 9, DT_RSRC_HANDLE_PTR = 10, DT_SD_PTR = 11,
  DT_INT32_ARRAY = 13, DT_UINT32_ARRAY = 14, DT_INT64_ARRAY = 15, DT_UINT64_ARRAY = 16,
  DT_FLOAT32_ARRAY = 17, DT_FLOAT64_ARRAY = 18, DT_CHAR_PTR_ARRAY = 19, DT_BINARY_PTR_ARRAY = 20,
  DT_RSRC_HANDLE_PTR_ARRAY = 21, DT_SD_PTR_ARRAY = 22
};
constexpr bool isArrayType(uint32_t t) { return t >= DT_INT32_ARRAY && t <= DT_SD_PTR_ARRAY; }
constexpr uint32_t elementType(uint32_t arrayType) { return arrayType - 11; }
bool isKnownType(uint32_t t);
const char* typeName(uint32_t t);

// Builders of encoded values.
std::string encNone();
std::string encUint32(uint32_t v);
std::string encInt32(int32_t v);
std::string encUint64(uint64_t v);
std::string encInt64(int64_t v);
std::string encFloat64(double v);
std::string encText(std::string_view v);
std::string encBinary(std::string_view v);
std::string encHandle(const HandleBytes& h);
std::string encUint32Array(const std::vector<uint32_t>& v);
std::string encUint64Array(const std::vector<uint64_t>& v);
std::string encTextArray(const std::vector<std::string>& v);
std::string encHandleArray(const std::vector<HandleBytes>& v);
// Structured data from already encoded elements.
std::string encStruct(const std::vector<std::string>& elements);

// Reads one encoded value from r into *out (its encoded bytes); false and r failed when malformed.
bool readValue(Reader& r, std::string* out);
// Checks a whole encoded value.
bool validValue(std::string_view encoded);
uint32_t valueType(std::string_view encoded);

// Converts an encoded value for the expression evaluator; field names of structured data are
// attached when given. Malformed input gives a NONE value.
expr::Value toExpr(std::string_view encoded, const std::vector<std::string>* fieldNames = nullptr);
// Parses a value of the given type from text (the tools' ATTR=VALUE form): numbers, texts, handles
// ("0x.. 0x.. ..."), arrays as "{a, b}" and structured data as "{type:value, ...}" are accepted
// for the types that allow them. False with *error on bad text.
bool parseValueText(uint32_t type, std::string_view text, std::string* out, std::string* error);
// Text form for display (texts unquoted at top level).
std::string valueText(std::string_view encoded);
// A text from outside made safe for a terminal or a log: control bytes (a line break too unless
// keepLineBreaks) as \xNN, so that none can move the cursor, recolour or forge a line.
std::string printableText(std::string_view text, bool keepLineBreaks = false);

}  // namespace zq::wire
