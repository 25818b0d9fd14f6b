// The compiler of the text form (".tvs") of a logic deck into a data vector, and the pieces the
// printer shares with it: output words that remember which of them hold characters, the
// dictionary of a procedure, and the diagnostics (file:line: instruction: message).
// Threads: one compiler per thread; reads the shared name tables only.
// Invariants: the same text always gives the same bytes; the dictionary's entry 0 is the null
// string and a text keeps the index of its first entry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct qel_hash;

namespace tvs {

using Words = std::vector<std::uint32_t>;

// Words in native order; `text` marks the words that hold character bytes (converted, never
// byte-reversed, when the vector is written in EBCDIC or in the other byte order).
struct Out {
  Words w;
  std::vector<bool> text;
  void word(std::uint32_t value) {
    w.push_back(value);
    text.push_back(false);
  }
  // Bytes padded with `pad` to whole words.
  void bytes(const std::string& data, char pad);
  void append(const Out& other);
  std::size_t size() const { return w.size(); }
};

struct Dict {
  std::vector<std::string> texts{std::string()};
  std::map<std::string, unsigned> first;
  unsigned intern(const std::string& text);
  void seed(const std::string& text);  // adds an entry even when the text is known
  void emit(Out& out) const;
};

struct Diagnostics {
  std::vector<std::string> lines;
  int errors = 0;
  int warnings = 0;
  void error(const std::string& file, int line, const std::string& where, const std::string& msg);
  void warning(const std::string& file, int line, const std::string& where,
               const std::string& msg);
};

class Compiler {
 public:
  Compiler(Diagnostics& diagnostics, std::map<std::string, unsigned>* definitions);
  ~Compiler();

  // Compiles the statements of a deck (or of a definition text) named `file` in messages.
  void compile(const std::string& text, const std::string& file);
  // Definitions only ("name = value;" statements), into `table`.
  static bool compileDefinitions(const std::string& text, const std::string& file,
                                 std::map<std::string, unsigned>& table, Diagnostics& diag);
  // The signature given on the command line replaces any in the deck.
  void setSignature(const std::string& signature);
  // The whole vector, in its byte order and character set, integrity word set.
  Words finish();
  // The line where record `number` (from 1, labels included) of the procedure `procedureId`
  // began; 0 when there is no such record.
  int recordLine(const std::string& procedureId, unsigned number) const;
  struct Impl;

 private:
  friend class RecordChecker;
  std::unique_ptr<Impl> iv_pImpl;
};

// Compiles one record's text after another against one seeded dictionary (the printer's check
// of each record), without seeding the dictionary again for every record.
class RecordChecker {
 public:
  explicit RecordChecker(const std::vector<std::string>& dictionary);
  ~RecordChecker();
  // The record words of the text; false on an error.
  bool compile(const std::string& text, Words& records);

 private:
  Diagnostics iv_diag;
  std::map<std::string, unsigned> iv_defs;
  Compiler iv_compiler;
};

// Looks a constant up in the user definitions, then the shared tables.
bool lookupConstant(const std::map<std::string, unsigned>* user, const std::string& name,
                    unsigned* value);

// The text form of a string literal (quotes and escapes).
std::string quote(const std::string& text);

}  // namespace tvs
