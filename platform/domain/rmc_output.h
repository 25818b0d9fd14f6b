// zqrmc's readable output: attribute values as an administrator reads them, state numbers with
// their names, tables of resources, and one time-stamped line per watched state change.
//
// Binary data is shown in hexadecimal, so none of its bytes (a zero, a line break) can cut or
// garble the line it is on. Plain functions of their arguments, for any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cu/env.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire.h"

namespace zq::domain {

// Names of resources by their handles' text (formatHandle).
using HandleNames = std::map<std::string, std::string>;

// An encoded value (wire_value.h) as text: numbers, texts (quoted inside arrays and structures),
// handles (by their names when names holds them), binary data as 0x followed by two hexadecimal
// digits a byte; "?" when malformed.
std::string displayValue(std::string_view encoded, const HandleNames* names = nullptr);

// Every resource handle an encoded value holds (itself, or in its arrays and structures).
std::vector<wire::HandleBytes> handlesIn(std::string_view encoded);

// "1 (Online)" for OpState and the enumerated attributes' values that have a name (NominalState,
// Relationship, MemberLocation, SelectFromPolicy), the value alone otherwise.
std::string withStateName(const std::string& attr, const std::string& value);

// The name of an OpState value ("Online"; the manual bit is ignored), null for none.
const char* opStateName(uint32_t v);

// The number an enumerated attribute's value name stands for (any case: "dependson" is 7 for
// Relationship); false when the attribute has no value of that name.
bool enumValue(const std::string& attr, const std::string& name, uint32_t* value);
// The value names of an enumerated attribute, ", " between them ("" when it has none).
std::string enumNames(const std::string& attr);

// The local time of day with milliseconds: "2026-12-27 15:20:01.234".
std::string timeStamp(env::WallTime t);

// Resources as a table: a header of the attribute names, then one line per record, columns
// aligned; line breaks in values become blanks, handles other than the ResourceHandle column
// are shown by their names where handleNames holds them.
std::string table(const std::vector<std::string>& names, const std::vector<std::vector<wire::Attr>>& records,
                  const HandleNames& handleNames = {});

// One line of a state watch: "TIME  NAME[ on NODE]  OpState = 1 (Online)". A resource with
// one node id is named with that node (nodeNames: id -> name, else the id itself); one without
// is an aggregate or a resource of no node.
std::string watchLine(env::WallTime t, const std::vector<wire::Attr>& attrs,
                      const std::map<uint64_t, std::string>& nodeNames);

}  // namespace zq::domain
