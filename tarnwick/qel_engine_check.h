// The engine's own reader and dumper run on a copy of a data vector: verification of what the
// engine will accept, and the dumper's listing of the procedures named in `listIds`.
// Threads: for the deck tools and tests, not for a process whose engine runs: the call makes
// engine parts of its own (a request part is process-wide current while it lives) and puts
// its own trace sink in place for the call. The p-code maps are set up once per process when
// the host has not done so.
#pragma once

#include <string>
#include <vector>

namespace tvs {

struct EngineCheck {
  bool accepted = false;
  std::vector<std::string> problems;  // refusal and warning texts, as the reader reports them
  std::string listing;                // the dumper's lines of every prepared procedure
};

EngineCheck engineCheck(const char* data, std::size_t length, const std::vector<std::string>* listIds);

}  // namespace tvs
