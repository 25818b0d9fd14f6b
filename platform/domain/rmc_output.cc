#include "platform/domain/rmc_output.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "platform/cu/rmc_states.h"
#include "platform/rmc/wire.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain {

namespace {

using namespace zq::wire;

std::string number(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string number(const char* format, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One payload of type t; nested says whether texts are quoted (inside arrays and structures).
// Every handle read is added to found when it is given.
bool render(Reader& r, uint32_t t, bool nested, int depth, const HandleNames* names, std::string* out,
            std::vector<HandleBytes>* found = nullptr) {
  if (depth > MAX_VALUE_DEPTH) return false;
  switch (t) {
    case DT_NONE: return true;
    case DT_INT32: *out += std::to_string(r.i32()); break;
    case DT_UINT32: *out += std::to_string(r.u32()); break;
    case DT_INT64: *out += std::to_string(static_cast<int64_t>(r.u64())); break;
    case DT_UINT64: *out += std::to_string(r.u64()); break;
    case DT_FLOAT32: {
      uint32_t b = r.u32();
      float f;
      std::memcpy(&f, &b, 4);
      *out += number("%g", f);
      break;
    }
    case DT_FLOAT64: {
      uint64_t b = r.u64();
      double f;
      std::memcpy(&f, &b, 8);
      *out += number("%g", f);
      break;
    }
    case DT_CHAR_PTR: {
      // Escape sequences in a name must not reach the terminal.
      std::string s = printableText(r.strView(), true);
      *out += nested ? "\"" + s + "\"" : s;
      break;
    }
    case DT_BINARY_PTR: *out += hex(r.strView()); break;
    case DT_RSRC_HANDLE_PTR: {
      const HandleBytes h = r.handle();
      const std::string text = formatHandle(h);
      auto named = names ? names->find(text) : HandleNames::const_iterator();
      *out += names && named != names->end() ? named->second : text;
      if (found) found->push_back(h);
      break;
    }
    case DT_SD_PTR: {
      uint32_t n = r.count(4);
      *out += "{";
      for (uint32_t k = 0; k < n && r.ok(); ++k) {
        if (k) *out += ", ";
        uint32_t et = r.u32();
        if (!isKnownType(et) || !render(r, et, true, depth + 1, names, out, found)) return false;
      }
      *out += "}";
      break;
    }
    default: {
      if (!isArrayType(t)) return false;
      uint32_t et = elementType(t);
      uint32_t n = r.count(et == DT_NONE ? 0 : 1);
      *out += "{";
      for (uint32_t k = 0; k < n && r.ok(); ++k) {
        if (k) *out += ", ";
        if (!render(r, et, true, depth + 1, names, out, found)) return false;
      }
      *out += "}";
    }
  }
  return r.ok();
}

const Attr* find(const std::vector<Attr>& attrs, const char* name) {
  for (const Attr& a : attrs) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

std::string displayValue(std::string_view encoded, const HandleNames* names) {
  Reader r(encoded);
  uint32_t t = r.u32();
  std::string out;
  if (!r.ok() || !isKnownType(t) || !render(r, t, false, 0, names, &out) || !r.atEnd()) return "?";
  return out;
}

std::vector<HandleBytes> handlesIn(std::string_view encoded) {
  Reader r(encoded);
  uint32_t t = r.u32();
  std::string ignored;
  std::vector<HandleBytes> found;
  if (!r.ok() || !isKnownType(t) || !render(r, t, false, 0, nullptr, &ignored, &found)) return {};
  return found;
}

namespace {

// The names of the values of the enumerated attributes, for output and for input alike.
struct EnumName {
  const char* attr;
  uint32_t value;
  const char* name;
};
constexpr EnumName kEnumNames[] = {
    {"NominalState", 0, "Online"},       {"NominalState", 1, "Offline"},     {"MemberLocation", 0, "None"},
    {"MemberLocation", 1, "Collocated"}, {"SelectFromPolicy", 0, "Any"},     {"SelectFromPolicy", 1, "Ordered"},
    {"Relationship", 0, "None"},         {"Relationship", 1, "Collocated"},  {"Relationship", 2, "AntiCollocated"},
    {"Relationship", 3, "Affinity"},     {"Relationship", 4, "AntiAffinity"}, {"Relationship", 5, "IsStartable"},
    {"Relationship", 6, "StartsAfter"},  {"Relationship", 7, "DependsOn"},   {"Relationship", 8, "DependsOnAny"},
    {"Relationship", 9, "StopsAfter"},   {"Relationship", 10, "ForceDown"},  {"Relationship", 11, "Shadow"},
    {"Relationship", 12, "MakesWay"},
};

bool sameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

const char* opStateName(uint32_t v) {
  switch (v & RMF_OPSTATE_MASK) {
    case RMC_OPSTATE_UNKNOWN: return "Unknown";
    case RMC_OPSTATE_ONLINE: return "Online";
    case RMC_OPSTATE_OFFLINE: return "Offline";
    case RMC_OPSTATE_FAILED_OFFLINE: return "Failed offline";
    case RMC_OPSTATE_STUCK_ONLINE: return "Stuck online";
    case RMC_OPSTATE_PENDING_ONLINE: return "Pending online";
    case RMC_OPSTATE_PENDING_OFFLINE: return "Pending offline";
    case RMC_OPSTATE_MIXED: return "Mixed";
    case RMC_OPSTATE_INELIGIBLE: return "Ineligible";
    default: return nullptr;
  }
}

std::string withStateName(const std::string& attr, const std::string& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0') return value;
  const char* name = nullptr;
  if (attr == "OpState") name = v <= RMC_OPSTATE_ONLINE_MANUAL ? opStateName(static_cast<uint32_t>(v)) : nullptr;
  for (const EnumName& e : kEnumNames) {
    if (attr == e.attr && v == e.value) name = e.name;
  }
  return name ? value + " (" + name + ")" : value;
}

bool enumValue(const std::string& attr, const std::string& name, uint32_t* value) {
  for (const EnumName& e : kEnumNames) {
    if (attr == e.attr && sameText(name, e.name)) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

std::string enumNames(const std::string& attr) {
  std::string out;
  for (const EnumName& e : kEnumNames) {
    if (attr == e.attr) out += (out.empty() ? "" : ", ") + std::string(e.name);
  }
  return out;
}

std::string timeStamp(env::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf + number(".%03d", static_cast<int>(ms % 1000));
}

std::string table(const std::vector<std::string>& names, const std::vector<std::vector<Attr>>& records,
                  const HandleNames& handleNames) {
  std::vector<std::vector<std::string>> rows{names};
  for (const auto& rec : records) {
    std::vector<std::string> row;
    for (const std::string& n : names) {
      const Attr* a = find(rec, n.c_str());
      const HandleNames* shown = n == "ResourceHandle" ? nullptr : &handleNames;
      row.push_back(a ? withStateName(n, oneLine(displayValue(a->value, shown))) : "");
    }
    rows.push_back(std::move(row));
  }
  std::vector<size_t> width(names.size(), 0);
  for (const auto& row : rows) {
    for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t k = 0; k < row.size(); ++k) {
      line += row[k];
      if (k + 1 < row.size()) line += std::string(width[k] - row[k].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string watchLine(env::WallTime t, const std::vector<Attr>& attrs, const std::map<uint64_t, std::string>& nodeNames) {
  std::string line = timeStamp(t) + "  ";
  const Attr* name = find(attrs, "Name");
  line += name ? displayValue(name->value) : "?";
  if (const Attr* ids = find(attrs, "NodeIDs")) {
    Reader v(ids->value);
    if (v.u32() == DT_UINT64_ARRAY && v.u32() == 1) {
      const uint64_t id = v.u64();
      auto it = nodeNames.find(id);
      if (v.atEnd()) line += " on " + (it != nodeNames.end() ? it->second : std::to_string(id));
    }
  }
  const Attr* state = find(attrs, "OpState");
  line += "  OpState = " + (state ? withStateName("OpState", displayValue(state->value)) : std::string("?"));
  return line;
}

}  // namespace zq::domain
