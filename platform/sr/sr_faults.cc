/*
 * Reads the test settings afresh from a small text file at each call and returns them as an
 * ApplyFault.
 */
#include "platform/sr/sr_faults.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zq::sr {

ApplyFault applyFaultFor(const std::string& dbPath) {
  ApplyFault fault;
  std::ifstream in(std::filesystem::path(dbPath).parent_path() / "faults");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what, how;
    words >> what >> how;
    if (what != "apply") continue;
    int seconds = 0;
    if (how == "fail") {
      fault.fail = true;
    } else if (how == "delay" && (words >> seconds) && seconds > 0 && seconds <= 3600) {
      // A later valid delay wins; 0, 3601 or a non-number leaves the earlier one standing.
      fault.delaySeconds = seconds;
    }
  }
  return fault;
}

}  // namespace zq::sr
