// Test-vector builder for engine tests: composes a data vector (prefix, header, dictionary,
// instruction records, tables, raw sub-vectors) and emits it in either byte order and either
// character set with a correct integrity word; helpers mutate emitted vectors (fix the integrity
// word, reverse words) to build rejection cases. Test code only; production never links it.
// Threads: plain values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class QelDvBuilder {
 public:
  struct Options {
    bool swapped = false;  // words in the other byte order
    bool ebcdic = false;   // character data in EBCDIC
  };
  // Words of an emitted vector (a word buffer keeps it aligned for the reader).
  using Words = std::vector<std::uint32_t>;

  struct Column {
    std::uint32_t id;
    const char* qualifier = nullptr;
  };
  struct Row {
    std::vector<std::uint32_t> fixed;
    std::vector<std::vector<std::uint32_t>> blocks;
  };

  QelDvBuilder();

  // Dictionary index of a text (entered once; 0 for null).
  std::uint32_t str(const char* text);

  QelDvBuilder& majorVector(std::uint32_t value);
  QelDvBuilder& language(const char* four);
  QelDvBuilder& headerExtra(std::uint32_t bytes);   // uLength = 72 + bytes (a multiple of 4)
  QelDvBuilder& signature(const std::string& text);  // padded with blanks to a multiple of 4
  QelDvBuilder& correlator(std::uint32_t value);
  // Which sub-vectors are written: dictionary and instructions are on by default.
  QelDvBuilder& withDictionary(bool on);
  QelDvBuilder& withInstructions(bool on);
  QelDvBuilder& dictionaryLast(bool on);

  QelDvBuilder& procedure(const char* id);
  QelDvBuilder& procedureIdIndex(std::uint32_t index);
  // A record: code, then the parameter words.
  QelDvBuilder& record(std::uint32_t code, std::initializer_list<std::uint32_t> params);
  QelDvBuilder& record(std::uint32_t code, const std::vector<std::uint32_t>& params);
  // A record whose words are followed by an embedded run of sub-vectors (a global procedure),
  // emitted with the same options.
  QelDvBuilder& recordWithEmbedded(std::uint32_t code, std::vector<std::uint32_t> params,
                                   const QelDvBuilder& embedded);
  // A record with a length word of its own choosing (for malformed cases).
  QelDvBuilder& rawRecord(std::uint32_t length, std::uint32_t code,
                          std::vector<std::uint32_t> params);

  QelDvBuilder& table(std::uint32_t id, std::uint32_t scope, std::vector<Column> fixed,
                      std::vector<std::uint32_t> block, std::vector<Row> rows);
  QelDvBuilder& eventTable(const char* clusterName, std::uint32_t id, std::uint32_t scope,
                           std::vector<Column> fixed, std::vector<std::uint32_t> block,
                           std::vector<Row> rows);
  // A sub-vector of raw words after its frame (frame length = 8 + 4 * words).
  QelDvBuilder& subVector(std::uint32_t vectorId, std::vector<std::uint32_t> words);

  // The whole vector, integrity word fixed.
  Words build(Options options) const;
  Words build(bool swapped = false, bool ebcdic = false) const;
  // Only the run of sub-vectors (for an embedded global procedure).
  Words buildSubVectors(Options options) const;

  // Mutations on emitted vectors.
  static void fixIntegrity(Words& words);
  static void reverseWord(std::uint32_t& word) { word = __builtin_bswap32(word); }
  // Byte offset of the first sub-vector in an emitted native vector of this builder.
  std::uint32_t subVectorsOffset() const { return 16 + 72 + iv_uHeaderExtra + sigBytes(); }

 private:
  struct Part {
    enum Kind { WORDS, TABLE } kind;
    std::vector<std::uint32_t> words;  // all words after the frame, native
    std::uint32_t id;
  };
  struct Rec {
    std::uint32_t length;  // 0: computed
    std::uint32_t code;
    std::vector<std::uint32_t> params;
    std::vector<QelDvBuilder> embeddedCopy;
  };

  std::uint32_t sigBytes() const { return std::uint32_t((iv_signature.size() + 3) / 4 * 4); }
  void emitDictionary(Words& out, Options o) const;
  void emitInstructions(Words& out, Options o) const;
  static std::vector<std::uint32_t> tableWords(std::uint32_t id, std::uint32_t scope,
                                               const std::vector<std::uint32_t>& fixedWords,
                                               const std::vector<std::uint32_t>& block,
                                               const std::vector<Row>& rows);

  std::vector<std::string> iv_texts;  // [0] is the null entry
  std::uint32_t iv_uMajor = 0x10001;
  char iv_language[4] = {'E', 'N', 'U', 'S'};
  std::uint32_t iv_uHeaderExtra = 0;
  std::string iv_signature;
  std::uint32_t iv_uCorrelator = 0;
  bool iv_fDictionary = true, iv_fInstructions = true, iv_fDictionaryLast = false;
  std::uint32_t iv_uProcedureId = 0;
  std::vector<Rec> iv_records;
  std::vector<Part> iv_parts;
};
