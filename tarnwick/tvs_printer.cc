/*
 * Turns a parsed vector back into the text form, and separately lists its tables for reading.
 * Printer writes a record in structured form, compiles that text again and keeps it if the words
 * match; otherwise the record is written as raw numbers. printScopeBody and Printer::record call
 * each other for nested procedures, while tableStatement has a raw form of its own. printDeck puts
 * the pieces together and compiles the whole deck, first without and then with an explicit
 * dictionary, to learn whether it reproduces the original words. listTables stands apart: it
 * checks bounds but makes no such comparison.
 */
#include "tarnwick/tvs_printer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/dv/qel_data_vector.h"
#include "engine/pcode/qel_pcode.h"
#include "tarnwick/tvs_expr.h"
#include "tarnwick/tvs_lexer.h"
#include "tarnwick/tvs_schema.h"
#include "tarnwick/tvs_tables.h"

namespace tvs {

namespace {

// Values below 10 read the same in both bases, so they stay decimal; 10 becomes 0xA.
std::string num(std::uint32_t v) {
  char b[16];
  if (v < 10) std::snprintf(b, sizeof b, "%u", v);
  else std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Reads the word as two's complement, so 0xFFFFFFFF prints as -1.
std::string signedNum(std::uint32_t v) { return std::to_string(std::int32_t(v)); }

// Whether a dictionary string can stand unquoted as a label. It must have the shape of a name and
// must not collide with a word that has its own meaning in the text, such as a statement keyword,
// a constant or an instruction. Names that fail are quoted in a branch.
bool isLabelName(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A hyphen or dot may not come last: LOOP-1 passes, LOOP- does not.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
          ((c == '-' || c == '.') && i + 1 < s.size()))) {
      return false;
    }
  }
  if (s == "NULL" || s == "EXIT-PROCEDURE" || s == "main" || s == "procedure" || s == "table" ||
      s == "event-table" || s == "subvector" || s == "raw") {
    return false;
  }
  unsigned v;
  return !lookupConstant(nullptr, s, &v) && findInstructionNamed(s) == nullptr;
}

// Reads a record's parameter words in order; fails quietly past the end.
struct Cursor {
  const Words& w;
  std::size_t i;
  bool ok = true;
  // Past the end this returns 0 and clears ok, which stays cleared. As 0 is also a valid word,
  // callers must test ok before they trust what they printed.
  std::uint32_t next() {
    if (i >= w.size()) {
      ok = false;
      return 0;
    }
    return w[i++];
  }
  // The second test covers an index beyond the end, where the subtraction would wrap.
  bool has(std::size_t n) const { return w.size() - i >= n && i <= w.size(); }
};

// Prints the records of one scope against that scope's dictionary. Methods that take a Cursor
// append to out and return false when the words do not fit their form; out may then hold
// half-written text, which structured discards. The scope is held by reference and must outlive
// the printer.
class Printer {
 public:
  explicit Printer(const VScope& s) : iv_s(s), iv_checker(s.dict) {}

  bool str(std::uint32_t index, std::string* out) {
    if (index == 0) {
      *out += "NULL";
      return true;
    }
    // An index outside the dictionary has no text to show, so the record ends up raw. An empty
    // string at a nonzero index prints as a quoted empty string, distinct from NULL.
    if (index >= iv_s.dict.size()) return false;
    *out += quote(iv_s.dict[index]);
    return true;
  }

  // Prints a counted list, with elem consuming the words of each element. The words 2, 5, 12 under
  // the head uInt give uInt[ 2 ]={ 5, 0xC }.
  template <class Elem>
  bool array(Cursor& c, const char* head, std::string* out, Elem elem) {
    const std::uint32_t n = c.next();
    // Refusing an impossible count here stops a corrupt word from driving the loop and its output
    // far past the record.
    if (!c.ok || !c.has(n)) return false;  // each element has at least one word
    *out += std::string(head) + "[ " + std::to_string(n) + " ]";
    if (n == 0) return true;
    *out += "={ ";
    for (std::uint32_t k = 0; k < n; ++k) {
      if (k) *out += ", ";
      if (!elem(c, out) || !c.ok) return false;
    }
    *out += " }";
    return true;
  }
  // Each letter in fields takes one word: s is a dictionary index, any other letter a number. So
  // "sws" reads a string, a number and a string.
  bool tuple(Cursor& c, const char* fields, std::string* out) {
    *out += "( ";
    for (const char* f = fields; *f; ++f) {
      if (f != fields) *out += ", ";
      const std::uint32_t v = c.next();
      if (*f == 's') {
        if (!str(v, out)) return false;
      } else {
        *out += num(v);
      }
    }
    *out += " )";
    return c.ok;
  }
  bool relSpec(Cursor& c, std::string* out) {
    *out += "( ";
    if (!str(c.next(), out)) return false;
    const std::uint32_t dir = c.next();
    // Bit 0 gives the direction and bit 1 the NO-SUB-RELS option, so 3 prints NO-SUB-RELS,
    // BACKWARD. A value with higher bits is kept whole as a number, so that none are lost.
    if (dir <= 3) {
      if (dir & 2) *out += ", NO-SUB-RELS";
      *out += (dir & 1) ? ", BACKWARD" : ", FORWARD";
    } else {
      *out += ", " + num(dir);
    }
    *out += " )";
    return c.ok;
  }
  // Takes 13 words: one leading number, then for UP and for DN a number and five time slots.
  bool interval(Cursor& c, std::string* out) {
    *out += "( " + num(c.next());
    for (const char* head : {"UP", "DN"}) {
      *out += ", " + num(c.next()) + ", " + head + "( ";
      for (int k = 0; k < 5; ++k) {
        const std::uint32_t t = c.next();
        if (k) *out += ", ";
        *out += t == QelDvIntervalSlot::cuEmptyTime ? "EMPTY" : num(t);
      }
      *out += " )";
    }
    *out += " )";
    return c.ok;
  }
  // Two zero words mean NEVER. The date 0x07D60C1F with the time 0x0D2E138F prints as 2006-12-31,
  // 13:46:05.0007: the low half of the time is 5007 milliseconds, split into 5 seconds and 7.
  static std::string timeout(std::uint32_t date, std::uint32_t time) {
    if (date == 0 && time == 0) return "NEVER";
    // Words that are no date or time of the calendar are written as the numbers they are.
    if (!validDate(date) || !validTime(time)) return num(date) + ", " + num(time);
    char b[64];
    const unsigned ms = time & 0xFFFF;
    std::snprintf(b, sizeof b, "%u-%02u-%02u, %02u:%02u:%02u.%04u", date >> 16, (date >> 8) & 0xFF,
                  date & 0xFF, time >> 24, (time >> 16) & 0xFF, ms / 1000, ms % 1000);
    return b;
  }
  bool operators(Cursor& c, std::string* out) {
    const std::uint32_t n = c.next();
    // Widened before multiplying, so a large count cannot wrap to a small one and pass.
    if (!c.ok || !c.has(std::size_t(n) * 4)) return false;
    std::vector<QelDvOperatorWords> ops(n);
    // Initializers in braces are evaluated left to right, so the four words arrive in record
    // order; ordinary call arguments would not guarantee that.
    for (auto& o : ops) o = {c.next(), c.next(), c.next(), c.next()};
    // Kept apart from out, so a failed attempt leaves nothing behind in the result.
    std::string text;
    auto lookup = [this](std::uint32_t i) -> const std::string* {
      return i < iv_s.dict.size() ? &iv_s.dict[i] : nullptr;
    };
    if (decompileOperators(ops, lookup, &text)) {
      *out += text;
      return true;
    }
    // Steps back over the count and 4 words per operator, since array reads the count itself.
    c.i -= 4 * std::size_t(n) + 1;
    return array(c, "operator", out, [this](Cursor& k, std::string* o) { return tuple(k, "wssw", o); });
  }
  // Prints a table descriptor used as a query. The length and the row word are not written out; if
  // compiling the text yields other values for them, sameRecord sees the difference and the record
  // is printed raw.
  bool query(Cursor& c, std::string* out) {
    c.next();  // descriptor length (checked by the compile check)
    const std::uint32_t id = c.next();
    const std::uint32_t scope = c.next();
    *out += num(id) + ", " + num(scope);
    const std::uint32_t rows = c.next();
    *out += ", ";
    if (!array(c, "fixedCol", out, [this](Cursor& k, std::string* o) { return tuple(k, "ws", o); })) {
      return false;
    }
    *out += ", ";
    if (!array(c, "blockCol", out, [](Cursor& k, std::string* o) {
          *o += num(k.next());
          return k.ok;
        })) {
      return false;
    }
    // The filter flag in the row word says whether a list of strings follows the columns.
    if (rows & QelDataVector::TableDescriptor::cuFiltersFlag) {
      *out += ", ";
      return array(c, "string", out, [this](Cursor& k, std::string* o) { return str(k.next(), o); });
    }
    return c.ok;
  }
  // Prints one parameter according to its form, taking as many words as that form needs.
  // structured calls it once per parameter in declared order, so a form that takes too few or too
  // many words shifts all that follow.
  bool param(Cursor& c, const Param& p, std::string* out) {
    auto strs = [this](Cursor& k, std::string* o) { return str(k.next(), o); };
    auto nums = [](Cursor& k, std::string* o) {
      *o += num(k.next());
      return k.ok;
    };
    switch (p.form) {
      // str alone is not enough: a read past the end returns 0 and would print as NULL.
      case Form::STR: return str(c.next(), out) && c.ok;
      case Form::WORD: *out += num(c.next()); return c.ok;
      case Form::INT: *out += signedNum(c.next()); return c.ok;
      case Form::KEY: {
        const std::uint32_t v = c.next();
        // A value without a keyword is still printable as a number.
        const char* k = keywordName(p.keys, v);
        *out += k != nullptr ? std::string(k) : num(v);
        return c.ok;
      }
      case Form::TIMEOUT: {
        const std::uint32_t d = c.next(), t = c.next();
        *out += timeout(d, t);
        return c.ok;
      }
      case Form::STOPTIME: {
        // First words below 3 are written as two plain numbers, so 0, 0 stays 0, 0 here instead of
        // becoming NEVER.
        const std::uint32_t d = c.next(), t = c.next();
        *out += d < 3 ? num(d) + ", " + num(t) : timeout(d, t);
        return c.ok;
      }
      case Form::STRINGS: return array(c, "string", out, strs);
      case Form::UINTS: return array(c, "uInt", out, nums);
      case Form::DATES: return array(c, "date", out, nums);
      case Form::VARS:
        return array(c, "var", out, [this](Cursor& k, std::string* o) { return tuple(k, "sws", o); });
      case Form::NUMVARS:
        return array(c, "numVar", out, [this](Cursor& k, std::string* o) { return tuple(k, "sw", o); });
      case Form::TXTVARS:
        return array(c, "txtVar", out, [this](Cursor& k, std::string* o) { return tuple(k, "ss", o); });
      case Form::COPYVARS:
        return array(c, "copyVarSpec", out,
                     [this](Cursor& k, std::string* o) { return tuple(k, "ss", o); });
      case Form::HISTMSGS:
        return array(c, "varHistoryMsg", out,
                     [this](Cursor& k, std::string* o) { return tuple(k, "ws", o); });
      case Form::EVENTDESCRS:
        return array(c, "eventDataDescr", out,
                     [this](Cursor& k, std::string* o) { return tuple(k, "ws", o); });
      case Form::RELSPECS:
      case Form::RELSPECS_SUB:
        return array(c, "relSpec", out, [this](Cursor& k, std::string* o) { return relSpec(k, o); });
      case Form::OPERATORS: return operators(c, out);
      case Form::INTERVALS:
        return array(c, "interval", out, [this](Cursor& k, std::string* o) { return interval(k, o); });
      case Form::QUERY: return query(c, out);
      case Form::BRANCH: {
        const std::uint32_t cond = c.next(), label = c.next(), off = c.next(), ins = c.next();
        const char* k = keywordName(p.keys, cond);
        *out += (k != nullptr ? std::string(k) : num(cond)) + ", ";
        // Label 0 has its own word, a label that passes isLabelName is written bare, and other
        // dictionary strings are quoted.
        if (label == 0) {
          *out += "EXIT-PROCEDURE";
        } else if (label < iv_s.dict.size() && isLabelName(iv_s.dict[label])) {
          *out += iv_s.dict[label];
        } else if (!str(label, out)) {
          return false;
        }
        // These two words are written when either is nonzero, so an ordinary branch stays short.
        if (off != 0 || ins != 0) *out += " target " + num(off) + ", " + num(ins);
        return c.ok;
      }
      // The text fills the rest of the record, up to its NUL. Its bytes can be taken directly from
      // the words because parsing marked them as characters and left them in native form.
      case Form::FOOTPRINT: {
        const std::uint32_t length = c.next();
        if (!c.ok) return false;
        const std::size_t bytes = 4 * (c.w.size() - c.i);
        std::string raw(reinterpret_cast<const char*>(c.w.data() + c.i), bytes);
        const std::size_t nul = raw.find('\0');
        if (nul == std::string::npos) return false;
        raw.resize(nul);
        *out += quote(raw);
        // The stated length normally includes the NUL, so ABC has 4; any other value has to be
        // spelled out.
        if (length != raw.size() + 1) *out += " length " + num(length);
        // Takes the padding too, as structured requires all words to be used. Padding that
        // compiles differently is caught by sameRecord.
        c.i = c.w.size();
        return true;
      }
      // Procedures are printed by record, from the nested scope; reaching this case makes the
      // record raw.
      case Form::PROCEDURE: return false;
    }
    return false;
  }

  // The fallback that needs neither a known code nor a valid dictionary index. It names the code
  // and lists the words after it; the length word is left out.
  std::string rawRecord(const VRecord& r) {
    std::string out = "raw " + num(r.code) + " {";
    for (std::size_t i = 2; i < r.words.size(); ++i) out += (i > 2 ? ", " : " ") + num(r.words[i]);
    return out + (r.words.size() > 2 ? " };" : "};");
  }

  // The structured text of a record, or empty when it has none.
  std::string structured(const VRecord& r) {
    const Instruction* spec = findInstruction(r.code);
    // The parameters start at word 2, and the first word must agree with the actual size in bytes.
    if (spec == nullptr || r.words.size() < 2 || r.words[0] != 4 * r.words.size()) return {};
    // A label with a usable name takes the short form, as in LOOP-1: on its own. Otherwise it goes
    // through the general path like any instruction.
    if (spec->code == QelPCode::instBranchLabel && r.words.size() == 3 && r.words[2] != 0 &&
        r.words[2] < iv_s.dict.size() && isLabelName(iv_s.dict[r.words[2]])) {
      return iv_s.dict[r.words[2]] + ":";
    }
    Cursor c{r.words, 2};
    std::string out = instructionName(*spec);
    bool first = true;
    for (const Param& p : spec->params) {
      out += first ? " " : ", ";
      first = false;
      if (!param(c, p, &out)) return {};
    }
    // Words left over mean that the parameters do not describe this record, so the text would lose
    // data.
    if (!c.ok || c.i != r.words.size()) return {};
    return out + ";";
  }

  std::string record(const VRecord& r, const std::string& indent);

 private:
  // The rule behind all structured output: text counts as right when compiling it against the same
  // dictionary gives the record's words exactly. The printing methods may therefore leave out odd
  // values, as the record then falls back to raw.
  bool sameRecord(const std::string& text, const VRecord& r) {
    Words words;
    return iv_checker.compile(text, words) && words == r.words;
  }

  const VScope& iv_s;
  RecordChecker iv_checker;
};

// Declared ahead because it and Printer::record call each other.
std::string printScopeBody(const VScope& s, const std::string& indent, bool explicitDict);

// Chooses between procedure, structured and raw form. Unlike structured, the result carries its
// indentation and line end.
std::string Printer::record(const VRecord& r, const std::string& indent) {
  if (r.nested != nullptr && r.words.size() >= 6) {
    const VScope& inner = *r.nested;
    const std::uint32_t id = r.words[2];
    // The text states the name once, while the vector holds it in the outer dictionary and again
    // in the inner one. Unless both agree, the procedure form would drop one of them.
    if (id != 0 && id < iv_s.dict.size() && inner.hasCode && inner.procIdIndex < inner.dict.size() &&
        inner.dict[inner.procIdIndex] == iv_s.dict[id]) {
      // Tries the shorter text first, leaving the compiler to build the inner dictionary; the
      // explicit one is added if that does not give the same words.
      for (bool explicitDict : {false, true}) {
        std::string text = indent + "procedure " + quote(iv_s.dict[id]) + " rank " + num(r.words[3]);
        if (r.words[5] != 0) text += " mark " + num(r.words[5]);
        text += " {\n" + printScopeBody(inner, indent + "  ", explicitDict) + indent + "}\n";
        if (sameRecord(text, r)) return text;
      }
    }
    return indent + rawRecord(r) + "\n";
  }
  std::string text = structured(r);
  if (!text.empty() && sameRecord(text, r)) return indent + text + "\n";
  return indent + rawRecord(r) + "\n";
}

std::string dictionaryStatement(const VScope& s, const std::string& indent) {
  std::string out = indent + "dictionary {";
  // Starts at 1 because entry 0, the null string, is implied. The order matters, since records
  // refer to strings by position.
  for (std::size_t i = 1; i < s.dict.size(); ++i) {
    out += (i > 1 ? ",\n" : "\n") + indent + "  " + quote(s.dict[i]);
  }
  return out + (s.dict.size() > 1 ? "\n" + indent + "};\n" : "};\n");
}

// Prints a table or event table as rows and columns. Whenever a count, length or index does not
// fit, the partial text is dropped and the whole part is written as numbers by raw, so no words
// are lost.
std::string tableStatement(const VScope& s, const VPart& part, const std::string& indent) {
  const Words& w = part.words;
  std::size_t i = 0;
  auto raw = [&] {
    std::string out = indent + "subvector " + num(part.id) + " {";
    for (std::size_t k = 0; k < w.size(); ++k) out += (k ? ", " : " ") + num(w[k]);
    return out + (w.empty() ? "};\n" : " };\n");
  };
  auto text = [&](std::uint32_t index, std::string* out) {
    if (index == 0) *out += "NULL";
    else if (index < s.dict.size()) *out += quote(s.dict[index]);
    else return false;
    return true;
  };
  const bool event = part.id == QelDataVector::svEventTable;
  if (part.id != QelDataVector::svTable && !event) return raw();
  std::string out = indent + (event ? "event-table " : "table ");
  if (event) {
    // An event table has two words before the descriptor: the index of its text and a word that
    // must be 0, as the statement has no place for another value.
    if (w.size() < 2 || w[1] != 0 || !text(w[0], &out)) return raw();
    out += " ";
    i = 2;
  }
  if (w.size() < i + 6) return raw();
  const std::uint32_t len = w[i], id = w[i + 1], scope = w[i + 2], rows = w[i + 3], nF = w[i + 4];
  if (std::size_t(nF) > (w.size() - i - 5) / 2) return raw();
  // Fixed columns take two words each and the block count follows them. With i = 0, nF = 2 and nB
  // = 1 the count is at word 9, the block column at 10 and the rows start at 11.
  std::size_t p = i + 5 + 2 * std::size_t(nF);
  if (p >= w.size()) return raw();
  const std::uint32_t nB = w[p++];
  // The stated length is not printed, so it must be the one that follows from the column counts.
  if (nB > w.size() - p || len != QelDataVector::TableDescriptor::sizeFor(nF, nB)) return raw();
  out += num(id) + " scope " + num(scope) + " {\n";
  if (nF != 0) {
    out += indent + "  fixed";
    for (std::uint32_t c = 0; c < nF; ++c) {
      out += (c ? ", " : " ") + num(w[i + 5 + 2 * c]);
      // The second word of a fixed column is an optional string index; 0 means there is none.
      const std::uint32_t q = w[i + 6 + 2 * c];
      if (q != 0) {
        out += " ";
        if (!text(q, &out)) return raw();
      }
    }
    out += ";\n";
  }
  const std::size_t blockAt = p;
  if (nB != 0) {
    out += indent + "  block";
    for (std::uint32_t c = 0; c < nB; ++c) out += (c ? ", " : " ") + num(w[p + c]);
    out += ";\n";
  }
  p += nB;
  // Odd column words mark string columns, whose values are dictionary indexes. An index outside
  // the dictionary is printed as a number instead of failing the table.
  auto cell = [&](std::uint32_t column, std::uint32_t value, std::string* o) {
    if ((column & 1) && value != 0 && value < s.dict.size()) *o += quote(s.dict[value]);
    else if (column & 1 && value == 0) *o += "NULL";
    else *o += num(value);
  };
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (w.size() - p < nF) return raw();
    std::string line = indent + "  row";
    for (std::uint32_t c = 0; c < nF; ++c) {
      line += c ? ", " : " ";
      cell(w[i + 5 + 2 * c], w[p++], &line);
    }
    if (nB != 0) {
      if (p >= w.size()) return raw();
      const std::uint32_t blocks = w[p++];
      // Dividing keeps blocks times nB from overflowing; nB is not 0 in this branch.
      if (blocks > (w.size() - p) / nB) return raw();
      for (std::uint32_t b = 0; b < blocks; ++b) {
        line += " {";
        for (std::uint32_t c = 0; c < nB; ++c) {
          line += c ? ", " : " ";
          cell(w[blockAt + c], w[p++], &line);
        }
        line += " }";
      }
    }
    out += line + ";\n";
  }
  // Words after the last row would be lost in this form.
  if (p != w.size()) return raw();
  return out + indent + "}\n";
}

// The statement order matches printWith: dictionary settings, instructions off, tables, then
// records. One Printer serves all records, as they share the scope's dictionary.
std::string printScopeBody(const VScope& s, const std::string& indent, bool explicitDict) {
  std::string out;
  if (s.dictLast) out += indent + "dictionary last;\n";
  if (explicitDict) out += dictionaryStatement(s, indent);
  if (!s.hasCode) out += indent + "instructions off;\n";
  for (const VPart& part : s.parts) out += tableStatement(s, part, indent);
  Printer printer(s);
  for (const VRecord& r : s.records) out += printer.record(r, indent);
  return out;
}

// Writes just the header fields that differ from the values tested here, so an ordinary vector
// gets few or no statements. The expiry is written as two numbers and needs no valid date.
std::string headerStatements(const VVector& v) {
  std::string out;
  if (v.swapped) out += "byteorder reversed;\n";
  if (v.ebcdic) out += "charset ebcdic;\n";
  if (v.major != QelDataVector::mvInconsistentWorkItem) out += "vector " + num(v.major) + ";\n";
  if (v.language != "ENUS") out += "language " + quote(v.language) + ";\n";
  if (v.version != 1) out += "version " + num(v.version) + ";\n";
  if (v.correlator != 0) out += "correlator " + num(v.correlator) + ";\n";
  if (v.flags != 0) out += "flags " + num(v.flags) + ";\n";
  if (v.retCode != 0) out += "retcode " + num(v.retCode) + ";\n";
  if (v.reason != 0) out += "reason " + num(v.reason) + ";\n";
  if (v.expDate != 0 || v.expTime != 0) out += "expires " + num(v.expDate) + ", " + num(v.expTime) + ";\n";
  bool reserved = false;
  for (std::uint32_t r : v.reserved) reserved |= r != 0;
  if (reserved) {
    out += "reserved";
    for (std::size_t i = 0; i < v.reserved.size(); ++i) out += (i ? ", " : " ") + num(v.reserved[i]);
    out += ";\n";
  }
  if (!v.extra.empty()) {
    out += "header-extra";
    for (std::size_t i = 0; i < v.extra.size(); ++i) out += (i ? ", " : " ") + num(v.extra[i]);
    out += ";\n";
  }
  if (!v.signature.empty()) {
    std::string sig = v.signature;
    while (!sig.empty() && sig.back() == ' ') sig.pop_back();
    // Trailing spaces are dropped when padding to a multiple of 4 restores them: "ABC " prints as
    // ABC. Two letters with six spaces would come back as 4 characters, so that signature is
    // printed whole.
    std::string padded = sig;
    while (padded.size() % 4 != 0) padded += ' ';
    out += "signature " + quote(padded == v.signature ? sig : v.signature) + ";\n";
  }
  return out;
}

// Builds one candidate deck, with statements and tables in head and records in body. Nothing is
// verified for the deck as a whole here; printDeck does that.
PrintedDeck printWith(const VVector& v, bool explicitDict) {
  PrintedDeck d;
  const VScope& s = v.scope;
  d.head = headerStatements(v);
  if (s.dictLast) d.head += "dictionary last;\n";
  if (explicitDict) d.head += dictionaryStatement(s, "");
  if (!s.hasCode) d.head += "instructions off;\n";
  for (const VPart& part : s.parts) d.head += tableStatement(s, part, "");
  if (s.hasCode) {
    // An absent or invalid name index is treated like MAIN, whose records need no enclosing block.
    // If that does not match the vector, the comparison in printDeck shows it.
    const bool named = s.procIdIndex != 0 && s.procIdIndex < s.dict.size();
    const std::string id = named ? s.dict[s.procIdIndex] : "MAIN";
    Printer printer(s);
    std::string records;
    for (const VRecord& r : s.records) records += printer.record(r, id == "MAIN" ? "" : "  ");
    d.body = id == "MAIN" ? records : "main " + quote(id) + " {\n" + records + "}\n";
  }
  return d;
}

}  // namespace

// Returns the first candidate that compiles back to the original words. If neither does, the
// second one, with its explicit dictionary, is returned with reproduces false, so callers must
// look at that flag before relying on the text.
PrintedDeck printDeck(const VVector& v, const Words& original) {
  PrintedDeck last;
  for (bool explicitDict : {false, true}) {
    PrintedDeck d = printWith(v, explicitDict);
    Diagnostics diag;
    std::map<std::string, unsigned> defs;
    Compiler c(diag, &defs);
    c.compile(d.head + d.body, "check");
    // The error count is tested first, so finish is not called on a deck that failed to compile.
    d.reproduces = diag.errors == 0 && c.finish() == original;
    if (d.reproduces) return d;
    last = std::move(d);
  }
  return last;
}

// Lists tables for a reader instead of for the compiler. Malformed tables are skipped or cut
// short, and bad string indexes get a placeholder, so the listing may be incomplete without saying
// so. With terse it stops after each table's counts.
std::string listTables(const VVector& v, bool terse, bool eventTables) {
  std::string out;
  const VScope& s = v.scope;
  auto text = [&](std::uint32_t index) -> std::string {
    if (index == 0) return "< NULL STRING >";
    return index < s.dict.size() ? s.dict[index] : "< INVALID STRING >";
  };
  for (const VPart& part : s.parts) {
    const bool event = part.id == QelDataVector::svEventTable;
    if (part.id != QelDataVector::svTable && !event) continue;
    if (event && !eventTables) continue;
    const Words& w = part.words;
    std::size_t i = 0;
    if (event) {
      if (w.size() < 2) continue;
      out += "\nCLUSTER EVENTS FOR: " + text(w[0]);
      i = 2;
    }
    // The smallest descriptor has six words: length, id, scope, rows and the two column counts.
    if (w.size() < i + 6) continue;
    const std::uint32_t id = w[i + 1], scope = w[i + 2], rows = w[i + 3], nF = w[i + 4];
    if (std::size_t(nF) > (w.size() - i - 5) / 2) continue;
    std::size_t p = i + 5 + 2 * std::size_t(nF);
    if (p >= w.size()) continue;
    const std::uint32_t nB = w[p++];
    if (nB > w.size() - p) continue;
    const std::size_t blockAt = p;
    p += nB;
    out += "\nTABLE ID: " + std::to_string(id) + "\nSCOPE ID: " + std::to_string(scope) +
           "\nNUM ROWS: " + std::to_string(rows) + "\nNUM FX-C: " + std::to_string(nF) +
           "\nNUM BL-C: " + std::to_string(nB) + "\n";
    if (terse) continue;
    auto cell = [&](std::uint32_t column, std::uint32_t value) {
      if (column & 1) return text(value);
      char b[32];
      // Numbers appear in both bases: 10 becomes 0000000A 10.
      std::snprintf(b, sizeof b, "%08X %u", value, value);
      return std::string(b);
    };
    for (std::uint32_t r = 0; r < rows && p <= w.size(); ++r) {
      // A row count larger than the data ends the listing at the last complete set of fixed
      // columns.
      if (w.size() - p < nF) break;
      for (std::uint32_t c = 0; c < nF; ++c) {
        out += " DATA[ " + std::to_string(r) + ":" + std::to_string(c) + " ] = ";
        const std::uint32_t q = w[i + 6 + 2 * c];
        if (q != 0) out += text(q) + ": ";
        out += cell(w[i + 5 + 2 * c], w[p++]) + "\n";
      }
      if (nB == 0) continue;
      if (p >= w.size()) break;
      const std::uint32_t blocks = w[p++];
      out += " BLOCKS[ " + std::to_string(r) + " ] = " + std::to_string(blocks) + "\n";
      // Tests the remaining words before each block, so an overstated block count ends early and
      // cell is not given words past the end.
      for (std::uint32_t b = 0; b < blocks && w.size() - p >= nB; ++b) {
        for (std::uint32_t c = 0; c < nB; ++c) {
          out += "   BLOCK DATA[ " + std::to_string(r) + ":" + std::to_string(b) + ":" +
                 std::to_string(c) + " ] = " + cell(w[blockAt + c], w[p++]) + "\n";
        }
      }
    }
  }
  return out;
}

}  // namespace tvs
