// The encoder library's C interface (`qel_*`): variable strings, trace and crash handlers, file
// descriptors, buffers and streams, decoding and walking data vectors, encoding the text form of
// a logic deck (".tvs", docs/logic_deck_text_form.md) and the decoder's name tables.
//
// Threads: every function may be called concurrently on distinct objects; an object is used by
// one thread at a time. The only shared state is the four name tables (var_htab, var_htab_l,
// inst_htab, inst_htab_l), which only the deck tools replace, before any other call.
// Invariants: a stream's bytes run from `start` to `end`; a variable string's text is always
// NUL-terminated inside its capacity, and its length is recomputed from the NUL by every call
// (callers write `value` directly).
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {

// ---- set-up ----
void qel_init(void);
void qel_destroy(void);

// ---- variable strings ----
// The record layout is shared with callers: they read, empty and write `value` directly, set
// `max_len` and clear bit 28 of `type`.
struct qel_varstring {
  unsigned type;  // library tag; bit 28: the last operation failed
  unsigned ref;   // users sharing the record
  union {
    unsigned long long capacity;  // characters `value` can hold, without its NUL
    void* reserved;
  } u;
  unsigned len;      // a hint only: recomputed from the NUL
  unsigned max_len;  // the longest text allowed; longer additions are cut there
  char value[8];     // NUL-terminated, `capacity` + 1 bytes in all
};
constexpr unsigned QEL_VARSTRING_FAILED = 0x10000000;

qel_varstring* qel_createVarString(unsigned capacity);
qel_varstring* qel_createVarStringFromString(const char* text);
void qel_deleteVarString(qel_varstring* v);
int qel_checkVarString(const qel_varstring* v);
unsigned qel_strlen(const char* text);
qel_varstring* qel_addString2VarString(qel_varstring* v, const char* text);
qel_varstring* qel_addStringN2VarString(qel_varstring* v, const char* text, unsigned n);
qel_varstring* qel_addChar2VarString(qel_varstring* v, char c);
// With v null: a new string holding the number (high:low) in the radix (2 to 36).
qel_varstring* qel_addLong2VarString(qel_varstring* v, unsigned low, unsigned high, unsigned radix);
qel_varstring* qel_breakRefVarString(qel_varstring* v);
qel_varstring* qel_changeVarString(qel_varstring* v, unsigned n);
// Inserts at the 0-based position (past the end: appends).
qel_varstring* qel_insertInVarString(qel_varstring* v, const char* text, unsigned position);
int qel_cmpVarString(const qel_varstring* v, const char* text);
int qel_cmpVarVarString(const qel_varstring* v, const qel_varstring* w);
qel_varstring* qel_VarStringToLower(qel_varstring* v);
qel_varstring* qel_VarStringToUpper(qel_varstring* v);
// Right-justifies in `width`, padding on the left; a longer text is left as it is.
qel_varstring* qel_VarStringJustify(qel_varstring* v, unsigned width, char pad);
qel_varstring* qel_VarStringStripLeading(qel_varstring* v);
qel_varstring* qel_VarStringStripTrailing(qel_varstring* v);
int qel_VarStringIndexOf(const qel_varstring* v, const char* text, unsigned from);
int qel_VarStringLastIndexOf(const qel_varstring* v, const char* text, unsigned from);
qel_varstring* qel_VarStringRemove(qel_varstring* v, unsigned position, unsigned count);
qel_varstring* qel_VarStringSubstitute(qel_varstring* v, const char* from, const char* to,
                                       unsigned reserved);

// ---- trace handler and crash handler ----
constexpr unsigned QEL_TRACE_UNBUFFERED = 0x1000000;  // debug flag: write at once to stderr
constexpr unsigned QEL_TERSE = 1;                     // terse bit: shorter dumps
constexpr unsigned QEL_TERSE_SOURCE = 2;              // terse bit: dumps in the text form
struct qel_trace_handler;
qel_trace_handler* qel_createTraceHandler(int reserved1, int reserved2, unsigned flags,
                                          unsigned terse);
void qel_deleteTraceHandler(qel_trace_handler* handler);
unsigned qel_traceHandlerFlags(const qel_trace_handler* handler);
unsigned qel_traceHandlerTerse(const qel_trace_handler* handler);
// Adds a line (a line end is appended) to the handler's collected output.
void qel_traceHandlerAdd(qel_trace_handler* handler, const char* line);
// Writes the collected output to standard error and empties it.
void qel_TraceHandlerShow(qel_trace_handler* handler);
// While set up on a thread, a fatal signal on that thread writes the handler's collected output
// to standard error before the process ends. Calls nest; restore undoes the last set-up.
void qel_setupCrashHandler(qel_trace_handler* handler);
void qel_restoreCrashHandler(qel_trace_handler* handler);

// ---- file descriptors, buffers, streams ----
struct qel_file_desc {
  char* name;   // owned; null for the standard streams
  FILE* fp;     // null: standard input for reading, standard output for writing
  int mode;     // 0 until opened
};
qel_file_desc* qel_createFileDesc(const char* name);
// Sets (copies) the name a later qel_openFileDesc opens.
void qel_setFileDescName(qel_file_desc* desc, const char* name);
// Modes 1 and 5 read, 2 writes (truncating). 1 on success, 0 on failure.
int qel_openFileDesc(qel_file_desc* desc, int mode);
void qel_deleteFileDesc(qel_file_desc* desc);

struct qel_buffer {
  char* start;
  unsigned length;
  unsigned flags;  // the debug flags of the tool that read it
};
// The whole input of the descriptor; null when it cannot be read.
qel_buffer* qel_read_buffer(qel_file_desc* desc);
void qel_deleteBuffer(qel_buffer* buffer);

struct qel_stream {
  char* start;
  char* end;    // one past the last byte
  char* limit;  // end of the allocation (write streams)
  int swap;     // decode words in the other byte order
  int owned;    // start belongs to the stream
  qel_trace_handler* trace;
  char* signature;  // an instruction stream's signature (owned), or null
};
qel_stream* qel_createStream(unsigned size);
// A read stream over the caller's bytes (not copied).
qel_stream* qel_createStreamFromBuffer(const char* buffer, unsigned length);
// A read stream over a copy of the bytes.
qel_stream* qel_allocateStreamFromBuffer(const char* buffer, unsigned length);
// The total length a data vector's prefix declares (either byte order); 0 when it is none.
unsigned qel_get_dvs_size(const char* buffer);
// Decodes in the byte order declared by the encoding word at `offset`; 0 when it is valid.
int qel_decByteOrder(qel_stream* stream, unsigned offset);
// The word at byte `offset` in the stream's byte order; 0 when it lies outside the stream.
unsigned qel_decIntA(const qel_stream* stream, unsigned offset);
// Appends bytes to a write stream; 0 on success.
int qel_streamWrite(qel_stream* stream, const void* bytes, unsigned length);
// Writes the stream's bytes to the descriptor (standard output when not opened); 0 on success.
int qel_sendStream(const qel_stream* stream, qel_file_desc* desc);
void qel_deleteStream(qel_stream* stream);
// Releases a stream of this library, or memory the library handed out (names).
void qel_free(void* p);

// ---- decoding and walking ----
struct qel_cstream_impl;
struct qel_cstream {
  int nTables;
  int nProcedures;
  qel_trace_handler* traceHandler;
  qel_cstream_impl* impl;
};
// None for bytes that are no well-formed data vector.
qel_cstream* qel_preprocessStream(const char* start, unsigned length, qel_trace_handler* trace);
void qel_deleteCStream(qel_cstream* decoded);
// Dumps the tables to `out`, or standard output when null; with the trace handler's terse bit 2
// the text form. Event tables are dumped only when `eventTables` is not 0. 0 on success.
int qel_walk_through(qel_cstream* decoded, qel_stream* out, unsigned eventTables, int nTables);
// Dumps the procedures (text form with terse bit 2). 0 on success.
int qel_walk_throughI(qel_cstream* decoded, qel_stream* out);
// Prepares the vector with the engine's own reader; writes each refusal and warning as a line
// to `report` (may be null). Returns the number of refusals (0: the engine accepts it).
// This and qel_walk_throughI without the source bit run the engine's reader on engine parts
// of their own: for the deck tools, never inside a process whose engine runs.
int qel_verifyStream(const char* start, unsigned length, FILE* report);

// ---- encoding ----
constexpr unsigned QEL_ENC_USER_VARIABLE = 0x20000000;
struct qel_encoding_impl;
struct qel_encoding {
  unsigned flags;
  int nErrors;
  qel_stream* os;
  qel_encoding_impl* impl;
};
struct qel_token;
qel_stream* qel_new_instruction_stream(const char* signature, qel_trace_handler* trace);
// An encoding of text decks into `os`; kind 1 is a logic deck. Null when none can be made.
qel_encoding* qel_prepareEncoding(qel_stream* os, int kind, const char* inputName);
void qel_deleteEncoding(qel_encoding* encoding);
// The first token of the text (the stream's bytes); released by qel_encodeInstruction.
qel_token* qel_NextToken(qel_stream* text, qel_encoding* encoding, int reserved1, int reserved2);
// Encodes one statement of the text that begins with `token` (a definition while
// QEL_ENC_USER_VARIABLE is set). Non-zero on success.
int qel_encodeInstruction(qel_stream* text, qel_encoding* encoding, qel_token* token);
// Encodes the whole deck and writes the vector into the encoding's stream. Non-zero when the
// stream is valid.
int qel_encodeBufferIH(qel_encoding* encoding, qel_buffer* input);
// The source line of record `number` (from 1) of procedure `procedureId` of what the encoding
// compiled; 0 when unknown. For messages about an encoded record.
int qel_encodingRecordLine(const qel_encoding* encoding, const char* procedureId, unsigned number);

// ---- decoder name tables ----
struct qel_hash;
// A table of "name = value" definitions read from a file; null when it cannot be read.
qel_hash* qel_create_varpool(const char* path);
// The instruction name table (instdesc) and the branch condition names (cinstdesc); either
// path may be null. Null when nothing could be read.
qel_hash* qel_create_instpool(const char* instPath, const char* condPath);
void qel_hash_destroy(qel_hash* table);
// Built-in pairs: constants and reason names; instruction and condition names. The tools may
// replace them (destroying the old ones first); a null table is skipped.
extern qel_hash* var_htab;
extern qel_hash* var_htab_l;
extern qel_hash* inst_htab;
extern qel_hash* inst_htab_l;

// ---- names ----
// The display form of an engine resource name: a copy, freed with qel_free.
char* qel_translate_engine_resname(const char* name);
// The engine's form of a daemon resource name: a copy, freed with qel_free.
char* qel_translate_droma_resname(const char* name);
}

#include "tarnwick/qel_evt.h"
