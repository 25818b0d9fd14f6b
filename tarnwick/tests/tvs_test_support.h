// Helpers of the text-form tests: encoding a deck text and decoding a vector through the
// library's C interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/tarnwick.h"

namespace tvs_test {

struct Encoded {
  bool valid = false;
  std::vector<char> bytes;
  std::string messages;  // diagnostics written to standard error
};

inline Encoded encode(const std::string& text, const std::vector<std::string>& definitions = {},
                      const char* signature = nullptr, const char* name = "deck.tvs") {
  Encoded e;
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, 0);
  qel_stream* os = qel_new_instruction_stream(signature, trace);
  qel_encoding* enc = qel_prepareEncoding(os, 1, name);
  for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
    qel_stream* s = qel_createStreamFromBuffer(it->data(), unsigned(it->size()));
    qel_token* token = qel_NextToken(s, enc, 0, 0);
    enc->flags |= QEL_ENC_USER_VARIABLE;
    qel_encodeInstruction(s, enc, token);
    enc->flags &= ~QEL_ENC_USER_VARIABLE;
    qel_deleteStream(s);
  }
  std::string copy = text;
  qel_buffer buffer{copy.data(), unsigned(copy.size()), 0};
  e.valid = qel_encodeBufferIH(enc, &buffer) != 0;
  if (e.valid) e.bytes.assign(os->start, os->end);
  qel_deleteEncoding(enc);
  qel_deleteStream(os);
  qel_deleteTraceHandler(trace);
  return e;
}

// The text form of a vector (deckdec -s); empty when it does not decode.
inline std::string decode(const void* data, std::size_t size, bool* reproduces = nullptr) {
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, QEL_TERSE_SOURCE);
  qel_cstream* c = qel_preprocessStream(static_cast<const char*>(data), unsigned(size), trace);
  std::string text;
  if (c != nullptr) {
    qel_stream* out = qel_createStream(100);
    int rc = qel_walk_through(c, out, 0, c->nTables);
    rc = qel_walk_throughI(c, out);
    if (reproduces != nullptr) *reproduces = rc == 0;
    text.assign(out->start, out->end);
    qel_deleteStream(out);
    qel_deleteCStream(c);
  }
  qel_deleteTraceHandler(trace);
  return text;
}

}  // namespace tvs_test
