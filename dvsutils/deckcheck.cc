// deckcheck: encodes each text deck named and prepares the vector with the engine's own reader,
// reporting every error (deckenc itself ends with 0 on an invalid deck). Exit code 1 when any
// deck fails.
#include <cstdio>
#include <string>

#include "tarnwick/tarnwick.h"

namespace {

bool check(const char* path) {
  qel_file_desc* in = qel_createFileDesc(path);
  if (!qel_openFileDesc(in, 5)) {
    std::fprintf(stderr, "%s: cannot be opened\n", path);
    qel_deleteFileDesc(in);
    return false;
  }
  qel_buffer* buffer = qel_read_buffer(in);
  qel_deleteFileDesc(in);
  if (buffer == nullptr) {
    std::fprintf(stderr, "%s: cannot be read\n", path);
    return false;
  }
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, 0);
  qel_stream* os = qel_new_instruction_stream(nullptr, trace);
  qel_encoding* encoding = qel_prepareEncoding(os, 1, path);
  bool ok = encoding != nullptr && qel_encodeBufferIH(encoding, buffer) != 0;
  if (ok && qel_verifyStream(os->start, unsigned(os->end - os->start), stderr) != 0) {
    std::fprintf(stderr, "%s: the engine refuses the encoded deck\n", path);
    ok = false;
  }
  std::fprintf(ok ? stdout : stderr, "%s: %s\n", path, ok ? "OK" : "FAILED");
  qel_deleteEncoding(encoding);
  qel_deleteStream(os);
  qel_deleteBuffer(buffer);
  qel_deleteTraceHandler(trace);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: deckcheck <file.tvs> ...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = check(argv[i]) && ok;
  return ok ? 0 : 1;
}
