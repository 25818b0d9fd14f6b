// deckcheck: encodes each text deck named and prepares the vector with the engine's own reader,
// reporting every error (deckenc itself ends with 0 on an invalid deck), each engine message
// with the file and the line of the record it names. Exit code 1 when any deck fails.
#include <cctype>
#include <cstdio>
#include <string>

#include "tarnwick/qel_engine_check.h"
#include "tarnwick/tarnwick.h"

namespace {

// The engine names a record "<input>: <procedure>.<number>( <code> ): <text>", the record of a
// global procedure after the record that adds it; the message is given the deck's file and the
// line of the innermost record instead of the input's name.
std::string located(const char* path, const qel_encoding* encoding, const std::string& problem) {
  static const std::string input = "DECK: ";
  std::string text = problem.compare(0, input.size(), input) == 0 ? problem.substr(input.size()) : problem;
  int line = 0;
  for (size_t from = 0, open; (open = text.find("( ", from)) != std::string::npos; from = open + 2) {
    size_t start = from, dot = text.rfind('.', open);
    if (dot == std::string::npos || dot < start || dot + 1 >= open) break;
    std::string number = text.substr(dot + 1, open - dot - 1);
    bool digits = number.size() <= 9;
    for (char c : number) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) break;
    int at = qel_encodingRecordLine(encoding, text.substr(start, dot - start).c_str(), unsigned(std::stoul(number)));
    if (at > 0) line = at;
    size_t next = text.find("): ", open);
    if (next == std::string::npos) break;
    open = next + 1;  // the next segment starts after "): "
  }
  return std::string(path) + (line > 0 ? ":" + std::to_string(line) : "") + ": " + text;
}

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
  if (ok) {
    tvs::EngineCheck engine = tvs::engineCheck(os->start, size_t(os->end - os->start), nullptr);
    for (const std::string& p : engine.problems) std::fprintf(stderr, "%s\n", located(path, encoding, p).c_str());
    if (!engine.accepted) {
      std::fprintf(stderr, "%s: the engine refuses the encoded deck\n", path);
      ok = false;
    }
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
