// Fuzz target: the publisher configuration file reader, in load mode (then the built-in
// publisher) and in check mode.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "event/publisher/pub_config.h"
#include "event/publisher/pub_error.h"
#include "event/publisher/tests/pub_test_support.h"

// Feeds one input to the reader as the whole configuration file and traps if load mode passes the
// publisher limit or check mode fills the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for the process, so inputs share one root and just the configuration file
  // changes.
  static zq::testing::TempRoot* root = [] {
    auto* r = new zq::testing::TempRoot;
    r->write("/etc/Brasko/mox/m.conf", "x\n");
    return r;
  }();
  pubtest::writeConfig(*root, std::string(reinterpret_cast<const char*>(data), size));
  pubtest::clearSysMsgs();
  PubConfig load;
  try {
    load.readFile(0, 0, nullptr);
    load.readFile(1, 0, nullptr);
  } catch (PubError&) {
  }
  try {
    // Has its own try, so it runs even when the reads above threw.
    load.addQuillon();
  } catch (PubError&) {
  }
  if (load.getNumberPublisher() > PubConfig::cv_maxPublishers) __builtin_trap();
  PubConfig check;
  PublisherList list;
  try {
    check.readFile(0, 1, &list);
  } catch (PubError&) {
  }
  if (check.getNumberPublisher() != 0) __builtin_trap();
  for (auto* s : list) delete s;
  return 0;
}
