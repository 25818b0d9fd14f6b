// Decodes arbitrary bytes as a data vector and walks it in both dump forms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tarnwick/tarnwick.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs above 1 MiB are skipped to keep single runs short.
  if (size > (1u << 20)) return 0;
  std::vector<char> copy(data, data + size);
  for (unsigned terse : {0u, QEL_TERSE_SOURCE}) {
    // The decoded stream keeps a pointer to this handler, so the handler is deleted last. Bytes
    // that are refused give a null `decoded`, and then the handler is all there is to release.
    qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, terse);
    qel_cstream* decoded = qel_preprocessStream(copy.data(), unsigned(copy.size()), trace);
    if (decoded != nullptr) {
      qel_stream* out = qel_createStream(100);
      (void)qel_walk_through(decoded, out, 1, decoded->nTables);
      (void)qel_walk_throughI(decoded, out);
      qel_deleteStream(out);
      qel_deleteCStream(decoded);
    }
    qel_deleteTraceHandler(trace);
  }
  return 0;
}
