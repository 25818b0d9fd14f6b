// Fuzzes the host configuration's parser: any text is taken or refused with a reason, and what
// it takes writes a text that parses to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/domain/host_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq::domain::HostConfig c;
  std::string error;
  if (!c.parse(std::string(reinterpret_cast<const char*>(data), size), &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  zq::domain::HostConfig again;
  if (!again.parse(c.text(), &error) || again.text() != c.text()) std::abort();
  (void)zq::domain::corosyncConf(c);
  return 0;
}
