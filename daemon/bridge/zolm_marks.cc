// Small pieces the bridge's parts share: the batch's marks of disconnected resources, the bit
// position of a status value, and the group's health and quorum as the engine derives them.
#include <algorithm>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/resource_group.h"

bool DROMA_ZOLM::isDisconnected(ResBase* res) const {
  return std::find(disconnectedResources.begin(), disconnectedResources.end(), res) != disconnectedResources.end();
}

int32_t DROMA_ZOLM::bitmapping(long value) {
  if (value == 0) return 0;
  // Values above 2^31 (and negative ones, read as unsigned) have no bit of a 32-bit status:
  // they get the index after the last one rather than an endless doubling.
  const unsigned long wanted = static_cast<unsigned long>(value);
  if (wanted > 0x80000000ul) return 33;
  uint32_t power = 1;
  int32_t j = 1;
  while (power < wanted) {
    power <<= 1;
    ++j;
  }
  return j;
}
