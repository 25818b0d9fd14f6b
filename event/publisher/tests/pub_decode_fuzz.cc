// Fuzz target: decoding an event buffer into rows and consumers and completing every row with
// the event filter and the message and attribute rendering.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "event/publisher/pub_data.h"
#include "event/publisher/pub_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> words((size + 3) / 4 + 1, 0);
  std::memcpy(words.data(), data, size);
  PubData item;
  if (item.createDVSAccess(words.data(), unsigned(size)) != 0) return 0;
  PubData::DVS_Table_Row* row = PubData::createDVSTableRow(80);
  PubFilter filter;
  const int rows = item.getNumberRows(0);
  for (int r = 0; r < rows && r < 64; ++r) {
    PubData::resetDVSTableRow(row);
    item.getDVSTableRow(row, 0, r);
    item.getDVSConsumerRow(row, 1, r);
    if (filter.checkEventAttributes(row) == 0) {
      char event[PUB_TEXT_SIZE] = "";
      PubData::addAttributes(EVENT_BASE_ATTR_TABLE, EVENT_BASE_ATTR_TABLE_SIZE, row, event, 1);
      PubData::addAttributes(EVENT_RESOURCE_STATUS_ATTR_TABLE, EVENT_RESOURCE_STATUS_ATTR_TABLE_SIZE, row, event, 1);
      if (std::strlen(event) >= PUB_TEXT_SIZE - 1) __builtin_trap();
    }
  }
  PubData::deleteDVSTableRow(row);
  item.deleteDVSAccess();
  return 0;
}
