// Fuzzes zqrmc's readable output with values as the domain sends them: any bytes go through the
// value display, the handle walk, a table and a watch line without reading past their input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/domain/rmc_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  (void)zq::domain::displayValue(value);
  const std::vector<zq::wire::HandleBytes> handles = zq::domain::handlesIn(value);
  zq::domain::HandleNames names;
  for (const auto& h : handles) names[zq::wire::formatHandle(h)] = "r";
  std::vector<zq::wire::Attr> attrs(3);
  attrs[0].name = "Name";
  attrs[1].name = "NodeIDs";
  attrs[2].name = "OpState";
  for (auto& a : attrs) a.value = value;
  (void)zq::domain::table({"Name", "NodeIDs", "OpState", "Target"}, {attrs}, names);
  (void)zq::domain::watchLine(zq::env::WallTime(), attrs, {{1, "node1"}});
  return 0;
}
