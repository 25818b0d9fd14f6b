/*
 * Supplies simple preprocessing steps and procedures for the data vector reader, and decodes
 * emitted vectors without using that reader. QelDvTestEngine installs its map and local factory in
 * static settings of InpMsg; locate then finds the entry for an instruction code, and the entry's
 * step prepares the record's parameters through the input message. The factories make procedures
 * that release their own resources when destroyed. For output, qelDvExternalize turns a message
 * into words, and QelDvParsedVector::parse takes such words apart. Input messages hold pointers
 * into the engine, so they must be destroyed before it.
 */
#include "engine/dv/testing/qel_dv_test_support.h"

#include <cstring>
#include <map>

namespace {

using DV = QelDataVector;
using InpMsg = DV::InpMsg;

// Adapts a plain function to the map's virtual entry interface. Captureless lambdas convert to
// Step, so a step gets what it works on from the message alone.
class StepEntry : public InpMsg::PreprocessorMap::Entry {
 public:
  using Step = void (*)(InpMsg*);
  StepEntry(Step step, bool allWords) : iv_step(step), iv_fAllWords(allWords) {}
  bool canTranslateAllWords() const override { return iv_fAllWords; }
  void preprocess(InpMsg* input) const override { iv_step(input); }

 private:
  Step iv_step;
  bool iv_fAllWords;
};

// The reference points into the record itself, so a step prepares the array where it lies.
template <class A>
A& arrayAt(InpMsg* m, unsigned offset) {
  return m->getParam<A>(offset);
}

void stepBranch(InpMsg* m) {
  // Bytes 0 to 7 are length and code, then come condition (8), label (12) and the target words (16
  // and 20). The last one ends at 24, so the size is required before any of them is touched.
  m->requireRecordBytes(24);
  auto& label = m->getParam<DV::String>(12);
  m->preprocessString("LABEL ID", label, -1, InpMsg::stmCouldBeNull);
  // Without a label there is no target to find; zeroing both target words keeps values sent in the
  // input from surviving there.
  if (label.isNull()) {
    m->getParam<unsigned>(16) = 0;
    m->getParam<unsigned>(20) = 0;
  } else {
    m->preprocessBranch(label.getText());
  }
}

void stepBranchLabel(InpMsg* m) {
  auto& label = m->getParam<DV::String>(8);
  m->preprocessString("LABEL ID", label, -1, InpMsg::stmNormal);
  m->preprocessBranchLabel(label.getText());
}

void stepGlobal(InpMsg* m) {
  // The embedded sub-vectors start after the length and code words and run to the end of the
  // record.
  char* ip = static_cast<char*>(m->getIP());
  m->preprocessProcedure(ip + 8, m->getRecordEnd());
}

}  // namespace

// std::map keeps its nodes in place, so entry pointers handed out by locate stay valid as long as
// this object lives.
struct QelDvTestPreprocessorMap::Impl {
  std::map<unsigned, StepEntry> entries;
};

QelDvTestPreprocessorMap::QelDvTestPreprocessorMap() : iv_pImpl(new Impl) {
  auto& e = iv_pImpl->entries;
  e.emplace(tcBranch, StepEntry(stepBranch, true));
  e.emplace(tcBranchLabel, StepEntry(stepBranchLabel, true));
  e.emplace(tcString, StepEntry([](InpMsg* m) {
              m->preprocessString("STRING", m->getParam<DV::String>(8), -1, InpMsg::stmNormal);
            }, true));
  e.emplace(tcRegExp, StepEntry([](InpMsg* m) {
              m->preprocessString("REGEXP", m->getParam<DV::String>(8), -1,
                                  InpMsg::stmCouldBeNull | InpMsg::stmRegExp);
            }, true));
  e.emplace(tcStrings, StepEntry([](InpMsg* m) {
              m->preprocessArray("STRINGS", arrayAt<DV::ArrayOfStrings>(m, 8), 0,
                                 InpMsg::stmNormal);
            }, true));
  e.emplace(tcVars, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfVars>(m, 8), 0, 1);
            }, true));
  e.emplace(tcTxtVars, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfTxtVars>(m, 8), 0, 0);
            }, true));
  e.emplace(tcOperators, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfOperators>(m, 8), 0);
            }, true));
  // Week days and calendar dates share one array type, so the dt tag, not the overload, tells the
  // two forms apart.
  e.emplace(tcWeekDays, StepEntry([](InpMsg* m) {
              m->preprocessArray(InpMsg::dtWeekDay, arrayAt<DV::ArrayOfDates>(m, 8), 0);
            }, true));
  e.emplace(tcDates, StepEntry([](InpMsg* m) {
              m->preprocessArray(InpMsg::dtCalendar, arrayAt<DV::ArrayOfDates>(m, 8), 0);
            }, true));
  e.emplace(tcIntervals, StepEntry([](InpMsg* m) {
              m->preprocessArray(InpMsg::dtWeekDay, arrayAt<DV::ArrayOfIntervals>(m, 8), 0);
            }, true));
  e.emplace(tcTimeout, StepEntry([](InpMsg* m) {
              m->preprocessTimeout("EXPIRATION", m->getParam<unsigned>(8),
                                   m->getParam<unsigned>(12));
            }, true));
  e.emplace(tcQuery, StepEntry([](InpMsg* m) {
              m->preprocessTableDescriptor(m->getParam<DV::TableDescriptor>(8), 1);
            }, true));
  e.emplace(tcRelSpecs, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfRelSpecs>(m, 8), 0, 1);
            }, true));
  e.emplace(tcEventDescrs, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfEventDataDescrs>(m, 8), 0);
            }, true));
  e.emplace(tcNumVars, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfNumVars>(m, 8), 0);
            }, true));
  e.emplace(tcCopyVarSpecs, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfCopyVarSpecs>(m, 8), 0);
            }, true));
  e.emplace(tcHistoryMsgs, StepEntry([](InpMsg* m) {
              m->preprocessArray(arrayAt<DV::ArrayOfVarHistoryMsgs>(m, 8), 0);
            }, true));
  // The one entry that answers false to canTranslateAllWords: its record holds whole sub-vectors
  // rather than a list of parameter words.
  e.emplace(tcGlobal, StepEntry(stepGlobal, false));
  // The empty step still needs its entry; without it locate would return null, as for an unknown
  // code.
  e.emplace(tcPlain, StepEntry([](InpMsg*) {}, true));
}

QelDvTestPreprocessorMap::~QelDvTestPreprocessorMap() = default;

const InpMsg::PreprocessorMap::Entry* QelDvTestPreprocessorMap::locate(unsigned code) const {
  auto it = iv_pImpl->entries.find(code);
  return it == iv_pImpl->entries.end() ? nullptr : &it->second;
}

// Passes itself on, so that getProcedureFactory later leads to the deleteProcedure that matches
// this new.
InpMsg::Procedure* QelDvTestProcedure::Factory::newProcedure(InpMsg* input, DV::Code* code,
                                                             DV::Dictionary* dictionary) {
  return new QelDvTestProcedure(input, code, dictionary, this);
}

void QelDvTestProcedure::Factory::deleteProcedure(Procedure* procedure) { delete procedure; }

QelDvTestProcedure::QelDvTestProcedure(InpMsg* input, DV::Code* code, DV::Dictionary* dictionary,
                                       Factory* factory)
    : iv_strId(code->dvsProcedureId.getText(), input->getRequestPart()),
      iv_pInpMsg(input), iv_pCode(code), iv_pDictionary(dictionary), iv_pFactory(factory) {}

// A non-null dictionary marks a global procedure. Its dictionary lies in the block that starts at
// the code, so it is cleaned up before that block is freed. A local procedure instead takes itself
// off its input message, which must therefore still exist.
QelDvTestProcedure::~QelDvTestProcedure() {
  if (iv_pDictionary) {
    DV::cleanupGlobalDictionary(iv_pDictionary);
    DV::freeGlobalBlock(reinterpret_cast<char*>(iv_pCode));
  } else {
    iv_pInpMsg->removeProcedure(this);
  }
}

// Adds one row with the id in column 0x12011 and a single block whose column 0x12041 holds the
// constant text "dump".
void QelDvTestProcedure::queryDump(DV::OutMsgTable* table, QelDvContext*) {
  table->addRow();
  table->setData(0x12011, nullptr, iv_strId.getHandle());
  table->addBlock(0x12041, nullptr);
  table->setData(0x12041, nullptr, "dump");
}

// The map and local factory settings are static, so a second engine alive at the same time would
// replace them, and whichever engine is destroyed first clears them for both.
QelDvTestEngine::QelDvTestEngine()
    : iv_pStructure(new QelPart::Structure), iv_pRequest(new QelPart::Request) {
  iv_pStructure->enableUsageTracking(1);
  InpMsg::setPreprocessorMap(&iv_map);
  InpMsg::setLocalProcedureFactory(&iv_localFactory);
}

// The static pointers are cleared before the members they point to go away. Resetting the parts
// here, request before structure, also destroys them while the map and factories still exist; by
// declaration order alone those would go first.
QelDvTestEngine::~QelDvTestEngine() {
  InpMsg::setPreprocessorMap(nullptr);
  InpMsg::setLocalProcedureFactory(nullptr);
  iv_pRequest.reset();
  iv_pStructure.reset();
}

std::unique_ptr<InpMsg> QelDvTestEngine::newInpMsg(bool withGlobalFactory) {
  return std::make_unique<InpMsg>(iv_pRequest.get(), iv_pStructure.get(),
                                  withGlobalFactory ? &iv_globalFactory : nullptr);
}

std::vector<std::uint32_t> qelDvExternalize(DV::OutMsg* out, unsigned rc, unsigned reason,
                                            unsigned cluster) {
  // externalize gets no buffer size, so the size must be asked for with the same cluster.
  std::vector<std::uint32_t> words(out->getExternalizedSize(cluster) / 4);
  out->externalize(words.data(), rc, reason, cluster);
  return words;
}

const QelDvParsedVector::Table* QelDvParsedVector::table(unsigned id) const {
  for (const Table& t : tables) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Reads header, dictionary and then tables. An early return leaves ok false with the fields read
// so far. The integrity result is stored, not judged: callers compare it with 0.
QelDvParsedVector QelDvParsedVector::parse(const void* data, std::size_t length) {
  QelDvParsedVector v;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // 88 is the 16-byte prefix plus the 72-byte header.
  if (length < 88 || length % 4) return v;
  std::vector<std::uint32_t> w(length / 4);
  std::memcpy(w.data(), bytes, length);
  // Taken over the words as stored; reversing every word only reverses the XOR, so 0 means intact
  // in either byte order.
  v.integrity = DV::xorWords(w.data(), w.size());
  v.swapped = w[0] == 0x78563412;
  auto word = [&](std::size_t i) { return v.swapped ? __builtin_bswap32(w.at(i)) : w.at(i); };
  auto chars = [&](std::size_t at, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes) + at, n);
    if (v.ebcdic) DV::translate(s.data(), unsigned(n), 0x1100);
    return s;
  };
  // Has to be set before the first chars call, which reads it to decide on translation.
  v.ebcdic = word(1) == 0x1100;
  v.total = word(2);
  v.major = word(3);
  v.headerLength = word(4);
  v.eyeCatcher = chars(20, 8);
  v.correlator = word(9);
  v.language = chars(40, 4);
  v.retCode = word(12);
  v.reason = word(13);
  // Word 14 counts the bytes between header and first sub-vector: with a 72-byte header and 8 such
  // bytes, at is (16 + 72 + 8) / 4 = 24.
  std::size_t at = (16 + v.headerLength + word(14)) / 4;
  std::vector<std::pair<std::size_t, std::size_t>> tableFrames;
  while (at + 2 <= w.size()) {
    const unsigned len = word(at), id = word(at + 1);
    // The length includes the 8-byte frame; a length of 0 would otherwise keep the loop in place
    // forever.
    if (len < 8 || len % 4 || at + len / 4 > w.size()) return v;
    if (id == 0x20001) {
      const unsigned n = word(at + 2);
      // Texts follow the frame (8), the count (4) and one offset and length pair per entry (8
      // each): 36 bytes in for three entries.
      const std::size_t area = 4 * at + 12 + 8 * std::size_t(n);
      for (unsigned i = 0; i < n; ++i) {
        const unsigned off = word(at + 3 + 2 * i), tl = word(at + 4 + 2 * i);
        v.texts.push_back(i == 0 ? std::string() : chars(area + off, tl));
      }
    } else if (id == 0x30001 || id == 0x50001) {
      // Only noted here, because the dictionary may come after the tables that refer to it.
      tableFrames.emplace_back(at, len);
    }
    at += len / 4;
  }
  for (auto [start, len] : tableFrames) {
    Table t;
    t.vectorId = word(start + 1);
    std::size_t p = start + 2;
    // An event table has two more words in front, so its id is at start + 5 instead of start + 3.
    if (t.vectorId == 0x50001) {
      t.clusterName = v.text(word(p));
      p += 2;
    }
    t.id = word(p + 1);
    t.scope = word(p + 2);
    const unsigned rows = word(p + 3), nF = word(p + 4);
    p += 5;
    for (unsigned i = 0; i < nF; ++i, p += 2) t.fixed.emplace_back(word(p), v.text(word(p + 1)));
    const unsigned nB = word(p++);
    for (unsigned j = 0; j < nB; ++j) t.block.push_back(word(p++));
    for (unsigned r = 0; r < rows; ++r) {
      Table::Row row;
      for (unsigned i = 0; i < nF; ++i) row.cells.push_back(word(p++));
      // The block count is present only if the table has block columns. Two fixed columns, one
      // block column and one block make a row of 2 + 1 + 1 = 4 words.
      if (nB) {
        const unsigned blocks = word(p++);
        for (unsigned b = 0; b < blocks; ++b) {
          std::vector<unsigned> cells;
          for (unsigned j = 0; j < nB; ++j) cells.push_back(word(p++));
          row.blocks.push_back(cells);
        }
      }
      t.rows.push_back(row);
    }
    v.tables.push_back(t);
  }
  v.ok = true;
  return v;
}
