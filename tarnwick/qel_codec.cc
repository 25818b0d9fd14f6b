// The C interface of decoding, walking, verifying and encoding.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tarnwick/qel_cstream_impl.h"
#include "tarnwick/qel_engine_check.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick/tvs_compiler.h"
#include "tarnwick/tvs_lexer.h"
#include "tarnwick/tvs_model.h"
#include "tarnwick/tvs_printer.h"


// State behind one encoding. The compiler is given diag and the address of definitions, so it is
// declared last: members are destroyed in reverse order, and both must still exist when it goes.
struct qel_encoding_impl {
  std::string name;
  tvs::Diagnostics diag;
  std::map<std::string, unsigned> definitions;
  std::unique_ptr<tvs::Compiler> compiler;
};

// Owns a copy of its text, so it does not depend on the lexer or the string that qel_NextToken()
// read it from.
struct qel_token {
  std::string text;
  int line;
};

namespace {

void emit(qel_stream* out, const std::string& text) {
  if (out != nullptr) {
    qel_streamWrite(out, text.data(), unsigned(text.size()));
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

// Prints the deck on the first request and keeps it, so the head and the body written by separate
// calls come from the same printing. The reference is good as long as impl lives.
const tvs::PrintedDeck& deckOf(qel_cstream_impl* impl) {
  if (!impl->printed) {
    impl->deck = tvs::printDeck(impl->vector, impl->words);
    impl->printed = true;
  }
  return impl->deck;
}

// Collects names outermost first, then those of nested scopes in record order. Index 0 counts as
// no name, and an index past the dictionary is passed over.
void procedureIds(const tvs::VScope& s, std::vector<std::string>* ids) {
  if (s.hasCode && s.procIdIndex != 0 && s.procIdIndex < s.dict.size()) {
    ids->push_back(s.dict[s.procIdIndex]);
  }
  for (const tvs::VRecord& r : s.records) {
    if (r.nested != nullptr) procedureIds(*r.nested, ids);
  }
}

// Counts this scope too if it has code: an outer scope with code and two such nested ones give 3.
// Scopes without a name count here, although procedureIds() leaves them out.
int countProcedures(const tvs::VScope& s) {
  int n = s.hasCode ? 1 : 0;
  for (const tvs::VRecord& r : s.records) {
    if (r.nested != nullptr) n += countProcedures(*r.nested);
  }
  return n;
}

// The diagnostics pile up over the life of the encoding, so callers note the number of lines
// before they compile and pass it as from. With 3 lines before and 5 after, only the lines at
// index 3 and 4 are written.
void report(qel_encoding* e, int from) {
  for (std::size_t i = std::size_t(from); i < e->impl->diag.lines.size(); ++i) {
    const std::string& line = e->impl->diag.lines[i];
    std::fprintf(stderr, "%s\n", line.c_str());
    if (e->os != nullptr) qel_traceHandlerAdd(e->os->trace, line.c_str());
  }
}

}  // namespace

extern "C" {

qel_cstream* qel_preprocessStream(const char* start, unsigned length, qel_trace_handler* trace) {
  auto impl = std::make_unique<qel_cstream_impl>();
  std::string error;
  if (!tvs::parseVector(start, length, &impl->vector, &error)) {
    qel_traceHandlerAdd(trace, ("not a data vector: " + error).c_str());
    return nullptr;
  }
  // qel_walk_throughI() hands this copy to the engine check, so that step does not read the
  // caller's buffer.
  impl->words.resize(impl->vector.total / 4);
  std::memcpy(impl->words.data(), start, impl->vector.total);
  auto* c = new (std::nothrow) qel_cstream{0, 0, trace, nullptr};
  if (c == nullptr) return nullptr;
  for (const tvs::VPart& p : impl->vector.scope.parts) {
    // Each matching part adds 1. Only the outermost scope's parts are looked at, whereas the
    // procedure count below descends into nested scopes.
    c->nTables += p.id == 0x30001 || p.id == 0x50001;
  }
  c->nProcedures = countProcedures(impl->vector.scope);
  // Ownership passes only here; until then an early return frees impl.
  c->impl = impl.release();
  return c;
}

void qel_deleteCStream(qel_cstream* decoded) {
  if (decoded == nullptr) return;
  delete decoded->impl;
  delete decoded;
}

// In source mode this writes just the head of the deck and leaves the body to qel_walk_throughI().
// Otherwise it lists the tables.
int qel_walk_through(qel_cstream* decoded, qel_stream* out, unsigned eventTables, int) {
  if (decoded == nullptr || decoded->impl == nullptr) return 1;
  const unsigned terse = qel_traceHandlerTerse(decoded->traceHandler);
  qel_cstream_impl* impl = decoded->impl;
  if (terse & QEL_TERSE_SOURCE) {
    if (!impl->headWritten) emit(out, deckOf(impl).head);
    impl->headWritten = true;
    return 0;
  }
  emit(out, tvs::listTables(impl->vector, (terse & QEL_TERSE) != 0, eventTables != 0));
  return 0;
}

int qel_walk_throughI(qel_cstream* decoded, qel_stream* out) {
  if (decoded == nullptr || decoded->impl == nullptr) return 1;
  const unsigned terse = qel_traceHandlerTerse(decoded->traceHandler);
  qel_cstream_impl* impl = decoded->impl;
  if (terse & QEL_TERSE_SOURCE) {
    const tvs::PrintedDeck& deck = deckOf(impl);
    // headWritten is shared with qel_walk_through(), so the head comes out once whether or not
    // that was called first.
    if (!impl->headWritten) emit(out, deck.head);
    impl->headWritten = true;
    emit(out, deck.body);
    // The text has been written in full by now; the result of 1 only tells the caller that it is
    // not an exact source.
    if (!deck.reproduces) {
      emit(out, "# note: this text does not reproduce the vector byte for byte\n");
      return 1;
    }
    return 0;
  }
  std::vector<std::string> ids;
  procedureIds(impl->vector.scope, &ids);
  tvs::EngineCheck check = tvs::engineCheck(reinterpret_cast<const char*>(impl->words.data()),
                                            impl->words.size() * 4, &ids);
  for (const std::string& p : check.problems) emit(out, "ENGINE: " + p + "\n");
  emit(out, check.listing);
  return check.accepted ? 0 : 1;
}

// Returns 0 when the check accepts the data, otherwise the number of problems but at least 1, so a
// refusal without a message cannot look like success. Problems are written to report even when the
// data is accepted.
int qel_verifyStream(const char* start, unsigned length, FILE* report) {
  tvs::EngineCheck check = tvs::engineCheck(start, length, nullptr);
  if (report != nullptr) {
    for (const std::string& p : check.problems) std::fprintf(report, "%s\n", p.c_str());
  }
  if (check.accepted) return 0;
  return check.problems.empty() ? 1 : int(check.problems.size());
}

qel_stream* qel_new_instruction_stream(const char* signature, qel_trace_handler* trace) {
  qel_stream* s = qel_createStream(4096);
  if (s == nullptr) return nullptr;
  s->trace = trace;
  // The stream gets its own copy, so the caller's string need not outlive this call.
  if (signature != nullptr) s->signature = strdup(signature);
  return s;
}

// Returns null for a null stream or a kind other than 1. The encoding keeps os without owning it:
// qel_deleteEncoding() leaves the stream alone, and qel_encodeBufferIH() writes to it, so it must
// still exist then.
qel_encoding* qel_prepareEncoding(qel_stream* os, int kind, const char* inputName) {
  if (os == nullptr || kind != 1) return nullptr;
  auto* e = new (std::nothrow) qel_encoding{0, 0, os, nullptr};
  if (e == nullptr) return nullptr;
  e->impl = new (std::nothrow) qel_encoding_impl;
  if (e->impl == nullptr) {
    delete e;
    return nullptr;
  }
  e->impl->name = inputName != nullptr ? inputName : "<stdin>";
  e->impl->compiler = std::make_unique<tvs::Compiler>(e->impl->diag, &e->impl->definitions);
  if (os->signature != nullptr) e->impl->compiler->setSignature(os->signature);
  return e;
}

void qel_deleteEncoding(qel_encoding* encoding) {
  if (encoding == nullptr) return;
  delete encoding->impl;
  delete encoding;
}

// Lexes from text->start on each call and does not move the stream, so the result is the first
// token of the text. The token belongs to the caller until it is passed to
// qel_encodeInstruction().
qel_token* qel_NextToken(qel_stream* text, qel_encoding* encoding, int, int) {
  if (text == nullptr || encoding == nullptr) return nullptr;
  std::string s(text->start, std::size_t(text->end - text->start));
  tvs::Lexer lex(s);
  tvs::Token t = lex.next();
  return new (std::nothrow) qel_token{t.text, t.line};
}

int qel_encodeInstruction(qel_stream* text, qel_encoding* encoding, qel_token* token) {
  // Takes the token over before the null checks, so it is freed on each way out and the caller
  // must not use it again.
  std::unique_ptr<qel_token> owned(token);
  if (text == nullptr || encoding == nullptr) return 0;
  const std::string s(text->start, std::size_t(text->end - text->start));
  qel_encoding_impl* impl = encoding->impl;
  // Errors accumulate over calls, so success means that this call added none: with 2 errors before
  // and 2 after, the result is 1 although nErrors is 2.
  const int before = impl->diag.errors;
  const int lines = int(impl->diag.lines.size());
  // With this flag set the text only adds to definitions, which the compiler was given when the
  // encoding was prepared.
  if (encoding->flags & QEL_ENC_USER_VARIABLE) {
    tvs::Compiler::compileDefinitions(s, "-S", impl->definitions, impl->diag);
  } else {
    impl->compiler->compile(s, impl->name);
  }
  report(encoding, lines);
  encoding->nErrors = impl->diag.errors;
  return impl->diag.errors == before;
}

int qel_encodingRecordLine(const qel_encoding* encoding, const char* procedureId, unsigned number) {
  if (encoding == nullptr || encoding->impl == nullptr || !encoding->impl->compiler || procedureId == nullptr) return 0;
  return encoding->impl->compiler->recordLine(procedureId, number);
}

int qel_encodeBufferIH(qel_encoding* encoding, qel_buffer* input) {
  if (encoding == nullptr || input == nullptr) return 0;
  qel_encoding_impl* impl = encoding->impl;
  const int lines = int(impl->diag.lines.size());
  impl->compiler->compile(std::string(input->start, input->length), impl->name);
  // Finishing comes before report() so that messages it adds are reported as well.
  tvs::Words words = impl->compiler->finish();
  report(encoding, lines);
  encoding->nErrors = impl->diag.errors;
  // Unlike qel_encodeInstruction(), this looks at the total: an error from an earlier call on the
  // same encoding also holds back the output.
  if (impl->diag.errors != 0) return 0;
  qel_stream* os = encoding->os;
  // Rewinds the stream so that the finished words replace its contents instead of following them.
  // On an error the function has already returned, and the old contents stay.
  os->end = os->start;
  return qel_streamWrite(os, words.data(), unsigned(words.size() * 4)) == 0;
}

}  // extern "C"
