#include "tarnwick/tvs_compiler.h"

#include <cctype>
#include <cstring>
#include <set>

#include "engine/dv/qel_data_vector.h"
#include "engine/pcode/qel_pcode.h"
#include "tarnwick/tvs_expr.h"
#include "tarnwick/tvs_lexer.h"
#include "tarnwick/tvs_schema.h"
#include "tarnwick/tvs_tables.h"

namespace tvs {

void Out::bytes(const std::string& data, char pad) {
  std::string padded = data;
  while (padded.size() % 4 != 0) padded += pad;
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, padded.data() + i, 4);
    w.push_back(v);
    text.push_back(true);
  }
}

void Out::append(const Out& other) {
  w.insert(w.end(), other.w.begin(), other.w.end());
  text.insert(text.end(), other.text.begin(), other.text.end());
}

unsigned Dict::intern(const std::string& text) {
  auto it = first.find(text);
  if (it != first.end()) return it->second;
  seed(text);
  return unsigned(texts.size() - 1);
}

void Dict::seed(const std::string& text) {
  texts.push_back(text);
  first.emplace(text, unsigned(texts.size() - 1));
}

void Dict::emit(Out& out) const {
  std::string area(1, '\0');
  Words entries{0, 0};
  for (std::size_t i = 1; i < texts.size(); ++i) {
    entries.push_back(std::uint32_t(area.size()));
    entries.push_back(std::uint32_t(texts[i].size()));
    area += texts[i];
    area += '\0';
  }
  const std::uint32_t n = std::uint32_t(texts.size());
  out.word(12 + 8 * n + std::uint32_t((area.size() + 3) / 4 * 4));
  out.word(QelDataVector::svDictionary);
  out.word(n);
  for (std::uint32_t e : entries) out.word(e);
  out.bytes(area, '\0');
}

void Diagnostics::error(const std::string& file, int line, const std::string& where,
                        const std::string& msg) {
  ++errors;
  lines.push_back(file + ":" + std::to_string(line) + ": " + (where.empty() ? "" : where + ": ") +
                  msg);
}

void Diagnostics::warning(const std::string& file, int line, const std::string& where,
                          const std::string& msg) {
  ++warnings;
  lines.push_back(file + ":" + std::to_string(line) + ": warning: " +
                  (where.empty() ? "" : where + ": ") + msg);
}

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          static const char hex[] = "0123456789ABCDEF";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------

namespace {

struct Scope {
  Dict dict;
  bool dictLast = false;
  bool instructions = true;
  std::string procId = "MAIN";
  bool procIdSet = false;
  unsigned procIdIndex = 0;
  std::vector<Out> partsBefore;  // tables and raw sub-vectors, in text order
  Out records;
  std::vector<int> recordLines;  // the source line of each record, in order
  std::map<std::string, int> labels;    // label -> line
  std::map<std::string, int> branches;  // label -> line of the first branch to it
  std::set<std::string> usedLabels;

  void startProcedure() {
    if (!procIdSet) {
      procIdIndex = dict.intern(procId);
      procIdSet = true;
    }
  }
  Out subVectors() {
    // A vector without instructions has no procedure id in its dictionary.
    if (instructions) startProcedure();
    Out out;
    if (!dictLast) dict.emit(out);
    for (const Out& p : partsBefore) out.append(p);
    if (instructions) {
      out.word(std::uint32_t(12 + 4 * records.size()));
      out.word(QelDataVector::svInstructions);
      out.word(procIdIndex);
      out.append(records);
    }
    if (dictLast) dict.emit(out);
    return out;
  }
};

struct Header {
  std::uint32_t major = QelDataVector::mvInconsistentWorkItem, version = 1, correlator = 0,
                flags = 0, retCode = 0, reason = 0, expDate = 0, expTime = 0;
  std::string language = "ENUS";
  Words reserved = Words(5, 0);
  Words extra;
  std::string signature;
  bool ebcdic = false, swapped = false;
};

}  // namespace

struct Compiler::Impl {
  Diagnostics& diag;
  std::map<std::string, unsigned>* defs;
  Header header;
  bool signatureFromTool = false;
  std::vector<std::unique_ptr<Scope>> scopes;
  bool mainOpened = false;
  Lexer* lex = nullptr;
  std::string file;
  std::string where;  // the statement being compiled, for messages
  int statementLine = 0;  // where it began
  std::map<std::string, std::vector<int>> procedureLines;  // record lines of closed procedures
  bool definitionsOnly = false;

  Impl(Diagnostics& d, std::map<std::string, unsigned>* u) : diag(d), defs(u) {
    scopes.push_back(std::make_unique<Scope>());
  }
  Scope& scope() { return *scopes.back(); }
  int recordLine(const std::string& procId, unsigned number) const {
    auto it = procedureLines.find(procId);
    const std::vector<int>* lines = it != procedureLines.end() ? &it->second : nullptr;
    if (lines == nullptr && scopes.front()->procId == procId) lines = &scopes.front()->recordLines;
    return lines != nullptr && number >= 1 && number <= lines->size() ? (*lines)[number - 1] : 0;
  }
  bool topLevel() const { return scopes.size() == 1; }

  [[noreturn]] void fail(const std::string& msg) { throw ParseError{lex->peek().line, msg}; }
  [[noreturn]] void failAt(int line, const std::string& msg) { throw ParseError{line, msg}; }

  void expect(const char* punct) {
    if (!lex->acceptPunct(punct)) fail(std::string("expected '") + punct + "'");
  }
  void endStatement() { expect(";"); }

  // ---- values ----
  std::uint32_t number(const Token& t) {
    std::uint32_t v;
    if (!parseNumber(t.text, &v)) failAt(t.line, "invalid number '" + t.text + "'");
    return v;
  }
  std::uint32_t constant(const Token& t, const Keyword* keys) {
    unsigned v;
    if (keys != nullptr && keywordValue(keys, t.text, &v)) return v;
    if (lookupConstant(defs, t.text, &v)) return v;
    failAt(t.line, "unknown name '" + t.text + "'");
  }
  // term { "|" term }
  std::uint32_t value(const Keyword* keys = nullptr) {
    std::uint32_t v = term(keys);
    while (lex->acceptPunct("|")) v |= term(keys);
    return v;
  }
  std::uint32_t term(const Keyword* keys) {
    Token t = lex->next();
    if (t.kind == Token::NUMBER) return number(t);
    if (t.kind == Token::IDENT) return constant(t, keys);
    if (t.kind == Token::PUNCT && t.text == "(") {
      std::uint32_t v = value(keys);
      expect(")");
      return v;
    }
    failAt(t.line, "expected a number or a name, found '" + t.text + "'");
  }
  // A string: a literal or NULL (labels may be bare names).
  bool stringLiteral(std::string* text, bool nameAllowed = false) {
    Token t = lex->next();
    if (t.kind == Token::STRING) {
      *text = t.text;
      return true;
    }
    if (t.kind == Token::IDENT && t.text == "NULL") return false;
    if (nameAllowed && t.kind == Token::IDENT) {
      *text = t.text;
      return true;
    }
    failAt(t.line, "expected a string or NULL, found '" + t.text + "'");
  }
  std::uint32_t str(bool nameAllowed = false) {
    std::string text;
    if (!stringLiteral(&text, nameAllowed)) return 0;
    return scope().dict.intern(text);
  }
  // A cell or word that may be a string (text column) or a number.
  std::uint32_t strOrIndex() {
    if (lex->peek().kind == Token::NUMBER) return number(lex->next());
    return str();
  }

  // ---- arrays: [head] ["[" count "]" "="] "{" elements "}" ----
  template <class Elem>
  void array(Out& out, const char* head, Elem elem) {
    if (lex->peek().kind == Token::IDENT && lex->peek().text == head) lex->next();
    int declared = -1;
    if (lex->acceptPunct("[")) {
      declared = int(number(lex->next()));
      expect("]");
      if (!lex->acceptPunct("=")) {
        if (declared != 0) fail(std::string(head) + " array of " + std::to_string(declared) +
                                " elements has no elements");
        out.word(0);
        return;
      }
    }
    expect("{");
    const std::size_t countAt = out.size();
    out.word(0);
    std::uint32_t count = 0;
    if (!lex->acceptPunct("}")) {
      do {
        elem(out);
        ++count;
      } while (lex->acceptPunct(","));
      expect("}");
    }
    if (declared >= 0 && std::uint32_t(declared) != count) {
      fail(std::string(head) + " array declares " + std::to_string(declared) + " elements, holds " +
           std::to_string(count));
    }
    out.w[countAt] = count;
  }
  void tuple(Out& out, std::initializer_list<char> fields) {
    expect("(");
    bool firstField = true;
    for (char f : fields) {
      if (!firstField) expect(",");
      firstField = false;
      if (f == 's') out.word(str());
      else out.word(value());
    }
    expect(")");
  }
  void relSpec(Out& out) {
    expect("(");
    out.word(str());
    static const Keyword dirs[] = {{"FORWARD", 0},           {"BACKWARD", 1},
                                   {"INCLUDING-SUB-RELS", 0}, {"NO-SUB-RELS", 2},
                                   {nullptr, 0}};
    std::uint32_t dir = 0;
    while (lex->acceptPunct(",")) dir |= value(dirs);
    out.word(dir);
    expect(")");
  }
  std::uint32_t slotTime() {
    if (lex->peek().kind == Token::IDENT && lex->peek().text == "EMPTY") {
      lex->next();
      return QelDvIntervalSlot::cuEmptyTime;
    }
    return value();
  }
  void interval(Out& out) {
    expect("(");
    out.word(value());
    for (const char* head : {"UP", "DN"}) {
      expect(",");
      out.word(value());
      expect(",");
      Token t = lex->next();
      if (t.kind != Token::IDENT || t.text != head) failAt(t.line, std::string("expected ") + head);
      expect("(");
      for (int k = 0; k < 5; ++k) {
        if (k) expect(",");
        out.word(slotTime());
      }
      expect(")");
    }
    expect(")");
  }
  void timeout(Out& out) {
    if (lex->peek().kind == Token::IDENT && lex->peek().text == "NEVER") {
      lex->next();
      out.word(0);
      out.word(0);
      return;
    }
    Token d = lex->next();
    std::uint32_t date, time;
    // A date is a number with "-" after its first character.
    if (d.kind == Token::NUMBER && d.text.find('-', 1) != std::string::npos) {
      if (!parseDate(d.text, &date)) failAt(d.line, "invalid date '" + d.text + "' (YYYY-MM-DD of the calendar)");
      expect(",");
      Token t = lex->next();
      if (t.kind != Token::NUMBER || !parseTime(t.text, &time)) {
        failAt(t.line, "invalid time '" + t.text + "' (HH:MM:SS.mmmm of the clock)");
      }
    } else {
      lex->pushBack(d);
      date = value();
      expect(",");
      time = value();
    }
    out.word(date);
    out.word(time);
  }
  void query(Out& out) {
    const std::size_t at = out.size();
    out.word(0);
    out.word(value());  // table id
    expect(",");
    out.word(value());  // scope
    out.word(0);        // row word
    expect(",");
    Out fixed;
    array(fixed, "fixedCol", [this](Out& o) { tuple(o, {'w', 's'}); });
    out.w.insert(out.w.end(), fixed.w.begin(), fixed.w.end());
    out.text.insert(out.text.end(), fixed.text.begin(), fixed.text.end());
    const std::uint32_t nF = fixed.w[0];
    expect(",");
    Out block;
    array(block, "blockCol", [this](Out& o) { o.word(value()); });
    out.append(block);
    const std::uint32_t nB = block.w[0];
    out.w[at] = QelDataVector::TableDescriptor::sizeFor(nF, nB);
    if (lex->acceptPunct(",")) {
      out.w[at + 3] |= QelDataVector::TableDescriptor::cuFiltersFlag;
      array(out, "string", [this](Out& o) { o.word(str()); });
    }
  }

  // ---- one parameter ----
  void param(Out& out, const Param& p) {
    switch (p.form) {
      case Form::STR: out.word(str()); break;
      case Form::WORD: out.word(value()); break;
      case Form::INT: out.word(value()); break;
      case Form::KEY: out.word(value(p.keys)); break;
      case Form::TIMEOUT: timeout(out); break;
      case Form::STOPTIME: timeout(out); break;
      case Form::STRINGS: array(out, "string", [this](Out& o) { o.word(str()); }); break;
      case Form::UINTS: array(out, "uInt", [this](Out& o) { o.word(value()); }); break;
      case Form::DATES: array(out, "date", [this](Out& o) { o.word(value()); }); break;
      case Form::VARS: array(out, "var", [this](Out& o) { tuple(o, {'s', 'w', 's'}); }); break;
      case Form::NUMVARS: array(out, "numVar", [this](Out& o) { tuple(o, {'s', 'w'}); }); break;
      case Form::TXTVARS: array(out, "txtVar", [this](Out& o) { tuple(o, {'s', 's'}); }); break;
      case Form::COPYVARS:
        array(out, "copyVarSpec", [this](Out& o) { tuple(o, {'s', 's'}); });
        break;
      case Form::HISTMSGS:
        array(out, "varHistoryMsg", [this](Out& o) { tuple(o, {'w', 's'}); });
        break;
      case Form::EVENTDESCRS:
        array(out, "eventDataDescr", [this](Out& o) { tuple(o, {'w', 's'}); });
        break;
      case Form::RELSPECS:
      case Form::RELSPECS_SUB: array(out, "relSpec", [this](Out& o) { relSpec(o); }); break;
      case Form::OPERATORS: operators(out); break;
      case Form::INTERVALS: array(out, "interval", [this](Out& o) { interval(o); }); break;
      case Form::QUERY: query(out); break;
      case Form::BRANCH: branch(out, p.keys); break;
      case Form::FOOTPRINT: footprint(out); break;
      case Form::PROCEDURE: fail("AddGlobalProcedure is written as a procedure block");
    }
  }
  void operators(Out& out) {
    if (lex->peek().kind == Token::IDENT && lex->peek().text == "operator") {
      array(out, "operator", [this](Out& o) { tuple(o, {'w', 's', 's', 'w'}); });
      return;
    }
    expect("{");
    std::vector<QelDvOperatorWords> ops;
    ExprCompiler expr(*lex, [this](const std::string& t) { return scope().dict.intern(t); },
                      [this](const Token& t, unsigned* v) { return lookupConstant(defs, t.text, v); });
    if (!lex->acceptPunct("}")) {
      expr.compile(ops);
      expect("}");
    }
    out.word(std::uint32_t(ops.size()));
    for (const auto& op : ops) {
      out.word(op.attr);
      out.word(op.ls);
      out.word(op.rs);
      out.word(op.rsConst);
    }
  }
  void branch(Out& out, const Keyword* keys) {
    out.word(value(keys));
    expect(",");
    const Token& t = lex->peek();
    std::uint32_t label = 0;
    if (t.kind == Token::IDENT && t.text == "EXIT-PROCEDURE") {
      lex->next();
    } else {
      std::string text;
      const int line = t.line;
      if (stringLiteral(&text, true)) {
        label = scope().dict.intern(text);
        scope().branches.emplace(text, line);
      }
    }
    out.word(label);
    std::uint32_t target[2] = {0, 0};
    if (lex->peek().kind == Token::IDENT && lex->peek().text == "target") {
      lex->next();
      target[0] = value();
      expect(",");
      target[1] = value();
    }
    out.word(target[0]);
    out.word(target[1]);
  }
  void footprint(Out& out) {
    std::string text;
    if (!stringLiteral(&text)) fail("a footprint needs a text");
    std::uint32_t length = std::uint32_t(text.size() + 1);
    if (lex->peek().kind == Token::IDENT && lex->peek().text == "length") {
      lex->next();
      length = value();
    }
    out.word(length);
    std::string bytes = text;
    bytes += '\0';
    out.bytes(bytes, '\0');
  }

  // ---- statements ----
  // A record of the statement that began on `line` (-1: the current statement).
  void record(std::uint32_t code, const Out& params, int line = -1) {
    // A vector without instructions has nowhere to put a record.
    if (!scope().instructions) {
      failAt(lex->lastLine(), "instructions are off: no record can be written");
    }
    scope().recordLines.push_back(line < 0 ? statementLine : line);
    Out& r = scope().records;
    r.word(std::uint32_t(8 + 4 * params.size()));
    r.word(code);
    r.append(params);
  }
  void label(const std::string& name, int line) {
    scope().startProcedure();
    if (!scope().labels.emplace(name, line).second) {
      failAt(line, "label '" + name + "' is defined twice in this procedure");
    }
    Out p;
    p.word(scope().dict.intern(name));
    record(QelPCode::instBranchLabel, p);
  }
  void instruction(const Instruction& spec) {
    scope().startProcedure();
    Out params;
    bool first = true;
    for (const Param& p : spec.params) {
      if (!first) expect(",");
      first = false;
      param(params, p);
    }
    endStatement();
    record(spec.code, params);
    if (spec.code == QelPCode::instBranchLabel) {
      const std::string& name = scope().dict.texts[params.w[0]];
      if (!scope().labels.emplace(name, lex->lastLine()).second) {
        failAt(lex->lastLine(), "label '" + name + "' is defined twice in this procedure");
      }
    }
  }
  void rawRecord() {
    scope().startProcedure();
    std::uint32_t code = value();
    Out params;
    expect("{");
    if (!lex->acceptPunct("}")) {
      do params.word(value()); while (lex->acceptPunct(","));
      expect("}");
    }
    endStatement();
    record(code, params);
  }
  void rawSubVector() {
    std::uint32_t id = value();
    Out part;
    part.word(0);
    part.word(id);
    expect("{");
    if (!lex->acceptPunct("}")) {
      do part.word(value()); while (lex->acceptPunct(","));
      expect("}");
    }
    endStatement();
    part.w[0] = std::uint32_t(4 * part.size());
    scope().partsBefore.push_back(part);
  }
  void table(bool event) {
    Out part;
    part.word(0);
    part.word(event ? QelDataVector::svEventTable : QelDataVector::svTable);
    if (event) {
      part.word(str());
      part.word(0);
    }
    const std::size_t at = part.size();
    part.word(0);
    part.word(value());
    Token s = lex->next();
    if (s.kind != Token::IDENT || s.text != "scope") failAt(s.line, "expected 'scope'");
    part.word(value());
    part.word(0);  // rows
    expect("{");
    std::vector<std::uint32_t> fixed, block;
    Out descr, rows;
    std::uint32_t nRows = 0;
    while (!lex->acceptPunct("}")) {
      Token t = lex->next();
      if (t.kind == Token::IDENT && t.text == "fixed") {
        if (!fixed.empty() || nRows) failAt(t.line, "fixed columns come once, before the rows");
        do {
          std::uint32_t id = value();
          fixed.push_back(id);
          descr.word(id);
          std::uint32_t q = 0;
          if (lex->peek().kind == Token::STRING || (lex->peek().kind == Token::IDENT &&
                                                    lex->peek().text == "NULL")) {
            q = str();
          }
          descr.word(q);
        } while (lex->acceptPunct(","));
        endStatement();
      } else if (t.kind == Token::IDENT && t.text == "block") {
        if (!block.empty() || nRows) failAt(t.line, "block columns come once, before the rows");
        do block.push_back(value()); while (lex->acceptPunct(","));
        endStatement();
      } else if (t.kind == Token::IDENT && t.text == "row") {
        ++nRows;
        for (std::size_t c = 0; c < fixed.size(); ++c) {
          if (c) expect(",");
          rows.word((fixed[c] & 1) ? strOrIndex() : value());
        }
        const std::size_t countAt = rows.size();
        if (!block.empty()) rows.word(0);
        while (lex->acceptPunct("{")) {
          if (block.empty()) fail("the table has no block columns");
          for (std::size_t c = 0; c < block.size(); ++c) {
            if (c) expect(",");
            rows.word((block[c] & 1) ? strOrIndex() : value());
          }
          expect("}");
          ++rows.w[countAt];
        }
        endStatement();
      } else {
        failAt(t.line, "expected fixed, block or row, found '" + t.text + "'");
      }
    }
    lex->acceptPunct(";");
    part.word(std::uint32_t(fixed.size()));
    part.append(descr);
    part.word(std::uint32_t(block.size()));
    for (std::uint32_t b : block) part.word(b);
    part.w[at] = QelDataVector::TableDescriptor::sizeFor(std::uint32_t(fixed.size()),
                                                         std::uint32_t(block.size()));
    part.w[at + 3] = nRows;
    part.append(rows);
    part.w[0] = std::uint32_t(4 * part.size());
    scope().partsBefore.push_back(part);
  }
  void block(const std::string& procId, bool global, std::uint32_t rank, std::uint32_t mark,
             int line) {
    if (global) {
      scope().startProcedure();
    }
    const std::uint32_t outerId = global ? scope().dict.intern(procId) : 0;
    if (global) {
      scopes.push_back(std::make_unique<Scope>());
      scope().procId = procId;
    } else {
      if (mainOpened || scope().procIdSet) failAt(line, "the outer procedure is already open");
      mainOpened = true;
      scope().procId = procId;
    }
    expect("{");
    while (!lex->acceptPunct("}")) {
      if (lex->peek().kind == Token::END) fail("missing '}' of procedure '" + procId + "'");
      safeStatement();
    }
    lex->acceptPunct(";");
    if (!global) return;
    closeLabels(scope());
    Out nested = scope().subVectors();
    procedureLines[scope().procId] = scope().recordLines;
    scopes.pop_back();
    Out p;
    p.word(outerId);
    p.word(rank);
    p.word(std::uint32_t(8 + 4 * nested.size()));
    p.word(mark);
    p.append(nested);
    record(QelPCode::instAddGlobalProcedure, p, line);
  }
  void closeLabels(Scope& s) {
    for (const auto& [label, line] : s.branches) {
      if (!s.labels.count(label)) {
        diag.error(file, line, "Branch", "label '" + label + "' is not defined in procedure '" +
                                             s.procId + "'");
      }
    }
  }

  bool headerStatement(const Token& t) {
    const std::string& k = t.text;
    auto needTop = [&] {
      if (!topLevel()) failAt(t.line, "'" + k + "' belongs to the top level of a deck");
    };
    if (k == "vector") { needTop(); header.major = value(); }
    else if (k == "version") { needTop(); header.version = value(); }
    else if (k == "correlator") { needTop(); header.correlator = value(); }
    else if (k == "flags") { needTop(); header.flags = value(); }
    else if (k == "retcode") { needTop(); header.retCode = value(); }
    else if (k == "reason") { needTop(); header.reason = value(); }
    else if (k == "expires") { needTop(); header.expDate = value(); expect(","); header.expTime = value(); }
    else if (k == "reserved") {
      needTop();
      for (int i = 0; i < 5; ++i) { if (i) expect(","); header.reserved[i] = value(); }
    } else if (k == "header-extra") {
      needTop();
      header.extra.clear();
      do header.extra.push_back(value()); while (lex->acceptPunct(","));
    } else if (k == "language") {
      needTop();
      std::string l;
      if (!stringLiteral(&l) || l.size() != 4) failAt(t.line, "a language is four characters");
      header.language = l;
    } else if (k == "charset") {
      needTop();
      Token v = lex->next();
      if (v.text == "native") header.ebcdic = false;
      else if (v.text == "ebcdic") header.ebcdic = true;
      else failAt(v.line, "charset is native or ebcdic");
    } else if (k == "byteorder") {
      needTop();
      Token v = lex->next();
      if (v.text == "native") header.swapped = false;
      else if (v.text == "reversed") header.swapped = true;
      else failAt(v.line, "byteorder is native or reversed");
    } else if (k == "signature") {
      needTop();
      std::string s;
      if (stringLiteral(&s) && !signatureFromTool) header.signature = s;
    } else if (k == "instructions") {
      Token v = lex->next();
      if (v.text != "off") failAt(v.line, "expected 'instructions off'");
      if (scope().records.size() != 0) failAt(v.line, "instructions off after records");
      scope().instructions = false;
    } else if (k == "dictionary") {
      if (lex->peek().kind == Token::IDENT && lex->peek().text == "last") {
        lex->next();
        scope().dictLast = true;
      } else {
        if (scope().dict.texts.size() > 1) failAt(t.line, "the dictionary comes before any string");
        expect("{");
        if (!lex->acceptPunct("}")) {
          do {
            std::string s;
            if (!stringLiteral(&s)) failAt(t.line, "entry 0 is the only null entry");
            scope().dict.seed(s);
          } while (lex->acceptPunct(","));
          expect("}");
        }
      }
    } else {
      return false;
    }
    endStatement();
    return true;
  }

  void definition(const std::string& name) {
    (*defs)[name] = value();
    endStatement();
  }

  void statement() {
    Token t = lex->next();
    statementLine = t.line;
    where.clear();
    if (t.kind == Token::IDENT && lex->peek().kind == Token::PUNCT && lex->peek().text == "=") {
      lex->next();
      where = t.text;
      definition(t.text);
      return;
    }
    if (definitionsOnly) failAt(t.line, "expected a definition 'name = value;'");
    if (t.kind == Token::PUNCT && t.text == ";") return;
    if (t.kind != Token::IDENT) failAt(t.line, "expected a statement, found '" + t.text + "'");
    if (lex->peek().kind == Token::PUNCT && lex->peek().text == ":") {
      lex->next();
      where = "BranchLabel";
      label(t.text, t.line);
      return;
    }
    if (t.text == "main") {
      std::string id = "MAIN";
      if (lex->peek().kind == Token::STRING) id = lex->next().text;
      if (!topLevel()) failAt(t.line, "'main' belongs to the top level of a deck");
      block(id, false, 0, 0, t.line);
      return;
    }
    if (t.text == "procedure") {
      where = "AddGlobalProcedure";
      std::string id;
      if (!stringLiteral(&id)) failAt(t.line, "a procedure needs an id");
      Token r = lex->next();
      if (r.text != "rank") failAt(r.line, "expected 'rank'");
      std::uint32_t rank = value();
      std::uint32_t mark = 0;
      if (lex->peek().kind == Token::IDENT && lex->peek().text == "mark") {
        lex->next();
        mark = value();
      }
      block(id, true, rank, mark, t.line);
      return;
    }
    if (t.text == "table" || t.text == "event-table") { table(t.text == "event-table"); return; }
    if (t.text == "subvector") { rawSubVector(); return; }
    if (t.text == "raw") { where = "raw"; rawRecord(); return; }
    if (headerStatement(t)) return;
    const Instruction* spec = findInstructionNamed(t.text);
    if (spec == nullptr) failAt(t.line, "unknown instruction '" + t.text + "'");
    where = spec->name;
    instruction(*spec);
  }

  void safeStatement() {
    try {
      statement();
    } catch (const ParseError& e) {
      diag.error(file, e.line, where, e.message);
      recover();
    }
  }

  // Skips to the end of the failed statement.
  void recover() {
    int depth = 0;
    for (;;) {
      Token t = lex->nextRaw();
      if (t.kind == Token::END) return;
      if (t.kind != Token::PUNCT) continue;
      if (t.text == "{") ++depth;
      if (t.text == "}" && --depth <= 0) {
        if (depth < 0) lex->pushBack(t);
        return;
      }
      if (t.text == ";" && depth == 0) return;
    }
  }

  void compile(const std::string& text, const std::string& name) {
    Lexer lexer(text);
    lex = &lexer;
    file = name;
    while (lexer.peek().kind != Token::END) {
      const std::size_t depth = scopes.size();
      safeStatement();
      // A block cut short by the end of the text leaves its scope behind.
      while (scopes.size() > depth) scopes.pop_back();
    }
    lex = nullptr;
  }

  Words finish() {
    closeLabels(scope());
    Out out;
    out.word(QelDataVector::cuEncodingId);
    out.word(header.ebcdic ? QelDataVector::cuCharEncodingEbcdic
                           : QelDataVector::cuCharEncodingNative);
    out.word(0);
    out.word(header.major);
    std::string sig = header.signature;
    while (sig.size() % 4 != 0) sig += ' ';
    out.word(std::uint32_t(72 + 4 * header.extra.size()));
    out.bytes("QELDVECT", ' ');
    out.word(0);
    out.word(header.version);
    out.word(header.correlator);
    out.bytes(header.language, ' ');
    out.word(header.flags);
    out.word(header.retCode);
    out.word(header.reason);
    out.word(std::uint32_t(sig.size()));
    out.word(header.expDate);
    out.word(header.expTime);
    for (std::uint32_t r : header.reserved) out.word(r);
    for (std::uint32_t e : header.extra) out.word(e);
    out.bytes(sig, ' ');
    out.append(scope().subVectors());
    out.w[2] = std::uint32_t(4 * out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out.text[i]) {
        if (header.ebcdic) {
          QelDataVector::translate(reinterpret_cast<char*>(&out.w[i]), 4,
                                   QelDataVector::cuCharEncodingNative);
        }
      } else if (header.swapped) {
        out.w[i] = __builtin_bswap32(out.w[i]);
      }
    }
    out.w[7] = QelDataVector::xorWords(out.w.data(), out.w.size());
    return out.w;
  }
};

Compiler::Compiler(Diagnostics& diagnostics, std::map<std::string, unsigned>* definitions)
    : iv_pImpl(std::make_unique<Impl>(diagnostics, definitions)) {}
Compiler::~Compiler() = default;

void Compiler::compile(const std::string& text, const std::string& file) {
  iv_pImpl->compile(text, file);
}

void Compiler::setSignature(const std::string& signature) {
  iv_pImpl->header.signature = signature;
  iv_pImpl->signatureFromTool = true;
}

Words Compiler::finish() { return iv_pImpl->finish(); }

int Compiler::recordLine(const std::string& procedureId, unsigned number) const {
  return iv_pImpl->recordLine(procedureId, number);
}

bool Compiler::compileDefinitions(const std::string& text, const std::string& file,
                                  std::map<std::string, unsigned>& table, Diagnostics& diag) {
  const int before = diag.errors;
  Compiler c(diag, &table);
  c.iv_pImpl->definitionsOnly = true;
  c.compile(text, file);
  return diag.errors == before;
}

RecordChecker::RecordChecker(const std::vector<std::string>& dictionary)
    : iv_compiler(iv_diag, &iv_defs) {
  Compiler::Impl& impl = *iv_compiler.iv_pImpl;
  for (std::size_t i = 1; i < dictionary.size(); ++i) impl.scope().dict.seed(dictionary[i]);
  impl.scope().procIdSet = true;
}

RecordChecker::~RecordChecker() = default;

bool RecordChecker::compile(const std::string& text, Words& records) {
  Compiler::Impl& impl = *iv_compiler.iv_pImpl;
  impl.scope().records = Out();
  impl.scope().labels.clear();
  impl.scope().branches.clear();
  iv_diag.errors = 0;
  iv_diag.lines.clear();
  impl.compile(text, "check");
  if (iv_diag.errors != 0) return false;
  records = impl.scope().records.w;
  return true;
}

bool lookupConstant(const std::map<std::string, unsigned>* user, const std::string& name,
                    unsigned* value) {
  if (user != nullptr) {
    auto it = user->find(name);
    if (it != user->end()) {
      *value = it->second;
      return true;
    }
  }
  return lookupSharedConstant(name, value);
}

}  // namespace tvs
