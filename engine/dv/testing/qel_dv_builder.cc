/*
 * Assembles data vectors word by word from chained setter calls. The setters only collect: str
 * gathers texts and hands out indexes, while tables, sub-vectors and instruction records queue up
 * in call order. build then writes the header, signature and sub-vectors, and fills in the total
 * length and the integrity word at the end. Byte order and character set are applied only at that
 * point, so one builder can be built several times with different options.
 */
#include "engine/dv/testing/qel_dv_builder.h"

#include <cstring>

#include "engine/dv/qel_data_vector.h"

namespace {

using Words = QelDvBuilder::Words;

// Applies to numeric words only. Text goes through appendBytes, which keeps its bytes in order
// whatever the byte order of the words.
std::uint32_t maybeSwap(std::uint32_t w, bool swapped) { return swapped ? __builtin_bswap32(w) : w; }

// Appends bytes (padded with `pad` to a multiple of 4) as words in memory order.
void appendBytes(Words& out, const std::string& bytes, char pad) {
  std::string padded = bytes;
  while (padded.size() % 4) padded += pad;
  const std::size_t at = out.size();
  out.resize(at + padded.size() / 4);
  std::memcpy(out.data() + at, padded.data(), padded.size());
}

std::string toCharset(std::string text, bool ebcdic) {
  if (ebcdic) QelDataVector::translate(text.data(), unsigned(text.size()), 0x2100);
  return text;
}

}  // namespace

// Index 0 is reserved for "no text", so the first text added gets index 1.
QelDvBuilder::QelDvBuilder() : iv_texts(1) {}

// Returns the existing index for a text already seen, so repeated names share one dictionary
// entry. Null gives the reserved 0.
std::uint32_t QelDvBuilder::str(const char* text) {
  if (!text) return 0;
  for (std::size_t i = 1; i < iv_texts.size(); ++i) {
    if (iv_texts[i] == text) return std::uint32_t(i);
  }
  iv_texts.emplace_back(text);
  return std::uint32_t(iv_texts.size() - 1);
}

QelDvBuilder& QelDvBuilder::majorVector(std::uint32_t value) { iv_uMajor = value; return *this; }
// Copies exactly four bytes, so the argument must point to at least four characters.
QelDvBuilder& QelDvBuilder::language(const char* four) {
  std::memcpy(iv_language, four, 4);
  return *this;
}
QelDvBuilder& QelDvBuilder::headerExtra(std::uint32_t bytes) { iv_uHeaderExtra = bytes; return *this; }
QelDvBuilder& QelDvBuilder::signature(const std::string& text) { iv_signature = text; return *this; }
QelDvBuilder& QelDvBuilder::correlator(std::uint32_t value) { iv_uCorrelator = value; return *this; }
QelDvBuilder& QelDvBuilder::withDictionary(bool on) { iv_fDictionary = on; return *this; }
QelDvBuilder& QelDvBuilder::withInstructions(bool on) { iv_fInstructions = on; return *this; }
QelDvBuilder& QelDvBuilder::dictionaryLast(bool on) { iv_fDictionaryLast = on; return *this; }
QelDvBuilder& QelDvBuilder::procedure(const char* id) { iv_uProcedureId = str(id); return *this; }
// Sets the index directly, without adding a text, so it may also name an entry that the dictionary
// does not have.
QelDvBuilder& QelDvBuilder::procedureIdIndex(std::uint32_t index) {
  iv_uProcedureId = index;
  return *this;
}

QelDvBuilder& QelDvBuilder::record(std::uint32_t code, std::initializer_list<std::uint32_t> params) {
  return record(code, std::vector<std::uint32_t>(params));
}

QelDvBuilder& QelDvBuilder::record(std::uint32_t code, const std::vector<std::uint32_t>& params) {
  iv_records.push_back(Rec{0, code, params, {}});
  return *this;
}

// The embedded builder is copied here, so later changes to it do not show up in this record.
QelDvBuilder& QelDvBuilder::recordWithEmbedded(std::uint32_t code, std::vector<std::uint32_t> params,
                                               const QelDvBuilder& embedded) {
  iv_records.push_back(Rec{0, code, std::move(params), {embedded}});
  return *this;
}

// A nonzero length is written as given, even if it disagrees with the words that follow; 0 lets
// emitInstructions compute it.
QelDvBuilder& QelDvBuilder::rawRecord(std::uint32_t length, std::uint32_t code,
                                      std::vector<std::uint32_t> params) {
  iv_records.push_back(Rec{length, code, std::move(params), {}});
  return *this;
}

std::vector<std::uint32_t> QelDvBuilder::tableWords(std::uint32_t id, std::uint32_t scope,
                                                    const std::vector<std::uint32_t>& fixedWords,
                                                    const std::vector<std::uint32_t>& block,
                                                    const std::vector<Row>& rows) {
  // fixedWords holds pairs of column id and qualifier index, hence the division by 2.
  const std::uint32_t nF = std::uint32_t(fixedWords.size() / 2), nB = std::uint32_t(block.size());
  // The first word is the size of the description alone, without the rows: six single words plus
  // the column lists. Two fixed columns and one block column give 24 + 16 + 4 = 44. Row and block
  // widths are not compared with these counts.
  std::vector<std::uint32_t> w{24 + 8 * nF + 4 * nB, id, scope, std::uint32_t(rows.size()), nF};
  w.insert(w.end(), fixedWords.begin(), fixedWords.end());
  w.push_back(nB);
  w.insert(w.end(), block.begin(), block.end());
  for (const Row& r : rows) {
    w.insert(w.end(), r.fixed.begin(), r.fixed.end());
    // Without block columns a row has no count word, and any blocks given for it are left out.
    if (!nB) continue;
    w.push_back(std::uint32_t(r.blocks.size()));
    for (const auto& b : r.blocks) w.insert(w.end(), b.begin(), b.end());
  }
  return w;
}

QelDvBuilder& QelDvBuilder::table(std::uint32_t id, std::uint32_t scope, std::vector<Column> fixed,
                                  std::vector<std::uint32_t> block, std::vector<Row> rows) {
  std::vector<std::uint32_t> fixedWords;
  for (const Column& c : fixed) {
    fixedWords.push_back(c.id);
    fixedWords.push_back(str(c.qualifier));
  }
  iv_parts.push_back(Part{Part::WORDS, tableWords(id, scope, fixedWords, block, rows), 0x30001});
  return *this;
}

QelDvBuilder& QelDvBuilder::eventTable(const char* clusterName, std::uint32_t id,
                                       std::uint32_t scope, std::vector<Column> fixed,
                                       std::vector<std::uint32_t> block, std::vector<Row> rows) {
  std::vector<std::uint32_t> fixedWords;
  const std::uint32_t cluster = str(clusterName);
  for (const Column& c : fixed) {
    fixedWords.push_back(c.id);
    fixedWords.push_back(str(c.qualifier));
  }
  // An event table is an ordinary table with two words in front, the cluster name index and a
  // zero.
  std::vector<std::uint32_t> w{cluster, 0};
  auto t = tableWords(id, scope, fixedWords, block, rows);
  w.insert(w.end(), t.begin(), t.end());
  iv_parts.push_back(Part{Part::WORDS, std::move(w), 0x50001});
  return *this;
}

QelDvBuilder& QelDvBuilder::subVector(std::uint32_t vectorId, std::vector<std::uint32_t> words) {
  iv_parts.push_back(Part{Part::WORDS, std::move(words), vectorId});
  return *this;
}

// Writes the count, one offset and length pair per text, and then the texts. Offsets count from
// the start of the text area, and lengths leave out the closing zero byte. For "AB" and "CDE" the
// pairs are 0/0, 1/2 and 4/3, the area takes 8 bytes, and the total is 12 + 24 + 8 = 44.
void QelDvBuilder::emitDictionary(Words& out, Options o) const {
  const std::uint32_t n = std::uint32_t(iv_texts.size());
  std::string area(1, '\0');
  std::vector<std::uint32_t> entries{0, 0};
  for (std::uint32_t i = 1; i < n; ++i) {
    entries.push_back(std::uint32_t(area.size()));
    entries.push_back(std::uint32_t(iv_texts[i].size()));
    area += toCharset(iv_texts[i], o.ebcdic);
    area += '\0';
  }
  const std::uint32_t length = 12 + 8 * n + std::uint32_t((area.size() + 3) / 4 * 4);
  out.push_back(maybeSwap(length, o.swapped));
  out.push_back(maybeSwap(0x20001, o.swapped));
  out.push_back(maybeSwap(n, o.swapped));
  for (std::uint32_t w : entries) out.push_back(maybeSwap(w, o.swapped));
  appendBytes(out, area, '\0');
}

void QelDvBuilder::emitInstructions(Words& out, Options o) const {
  // Lengths are known only once the content is written, so a zero holds the place for the frame
  // and for each record. Positions are kept as indexes because push_back may move the storage.
  const std::size_t frameAt = out.size();
  out.push_back(0);
  out.push_back(maybeSwap(0x10001, o.swapped));
  out.push_back(maybeSwap(iv_uProcedureId, o.swapped));
  for (const Rec& r : iv_records) {
    const std::size_t at = out.size();
    out.push_back(0);
    out.push_back(maybeSwap(r.code, o.swapped));
    for (std::uint32_t w : r.params) out.push_back(maybeSwap(w, o.swapped));
    if (!r.embeddedCopy.empty()) {
      // The nested vector brings its own dictionary but no header. It uses the same options, and
      // its words count towards the length of the enclosing record.
      Words nested = r.embeddedCopy.front().buildSubVectors(o);
      out.insert(out.end(), nested.begin(), nested.end());
    }
    const std::uint32_t length = r.length ? r.length : std::uint32_t(4 * (out.size() - at));
    out[at] = maybeSwap(length, o.swapped);
  }
  out[frameAt] = maybeSwap(std::uint32_t(4 * (out.size() - frameAt)), o.swapped);
}

// Part lengths include their own two leading words, so three content words give 20. All texts were
// collected beforehand, so the dictionary is complete even when it is written first.
QelDvBuilder::Words QelDvBuilder::buildSubVectors(Options o) const {
  Words out;
  if (iv_fDictionary && !iv_fDictionaryLast) emitDictionary(out, o);
  for (const Part& p : iv_parts) {
    out.push_back(maybeSwap(std::uint32_t(8 + 4 * p.words.size()), o.swapped));
    out.push_back(maybeSwap(p.id, o.swapped));
    for (std::uint32_t w : p.words) out.push_back(maybeSwap(w, o.swapped));
  }
  if (iv_fInstructions) emitInstructions(out, o);
  if (iv_fDictionary && iv_fDictionaryLast) emitDictionary(out, o);
  return out;
}

QelDvBuilder::Words QelDvBuilder::build(Options o) const {
  Words out{maybeSwap(0x12345678, o.swapped), maybeSwap(o.ebcdic ? 0x1100 : 0x2100, o.swapped), 0,
            maybeSwap(iv_uMajor, o.swapped)};
  // Counted from this word on, so the four words before it are not included. The words up to the
  // signature come to 22, and (22 - 4) * 4 is 72. The extra bytes have to be a multiple of 4, as
  // they are added below as whole words.
  const std::uint32_t headerLength = 72 + iv_uHeaderExtra;
  out.push_back(maybeSwap(headerLength, o.swapped));
  appendBytes(out, toCharset("QELDVECT", o.ebcdic), ' ');
  out.push_back(0);  // integrity word
  out.push_back(maybeSwap(1, o.swapped));
  out.push_back(maybeSwap(iv_uCorrelator, o.swapped));
  appendBytes(out, toCharset(std::string(iv_language, 4), o.ebcdic), ' ');
  for (int i = 0; i < 3; ++i) out.push_back(0);  // flags, return code, reason
  out.push_back(maybeSwap(sigBytes(), o.swapped));
  out.resize(out.size() + 2 + 5 + iv_uHeaderExtra / 4, 0);
  // Padded before the conversion so that the spaces are converted with the text; padding added by
  // appendBytes would keep its original code.
  std::string sig = iv_signature;
  while (sig.size() % 4) sig += ' ';
  appendBytes(out, toCharset(sig, o.ebcdic), ' ');
  Words subs = buildSubVectors(o);
  out.insert(out.end(), subs.begin(), subs.end());
  // The total length has to be in place before fixIntegrity, which computes its word over the
  // whole vector.
  out[2] = maybeSwap(std::uint32_t(4 * out.size()), o.swapped);
  fixIntegrity(out);
  return out;
}

QelDvBuilder::Words QelDvBuilder::build(bool swapped, bool ebcdic) const {
  Options o;
  o.swapped = swapped;
  o.ebcdic = ebcdic;
  return build(o);
}

// Clears the old value first so that it does not enter the new one, which also allows a second
// call after a word was changed. The result comes from the words as stored, so it is not passed
// through maybeSwap. The vector must have at least eight words.
void QelDvBuilder::fixIntegrity(Words& words) {
  words[7] = 0;
  words[7] = QelDataVector::xorWords(words.data(), words.size());
}
