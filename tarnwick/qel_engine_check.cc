/*
 * Runs the engine's own reader over a private copy of a data vector and gathers its verdict, its
 * messages and, on request, a numbered listing of named procedures. engineCheck first makes sure
 * the p-code maps exist, then points a thread-local list at its own problem vector and installs
 * collect as the trace sink, which fills that list while the reader works. The reader makes its
 * global procedures through DeckGlobalProcedure's factory, so they release their blocks when the
 * input goes. The engine parts are torn down before the previous sink returns and the list pointer
 * is cleared.
 */
#include "tarnwick/qel_engine_check.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_trace.h"
#include "engine/pcode/qel_pcode.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

namespace tvs {

namespace {

// A logic deck runs in the updater, whose context knows the selection conditions too.
class DeckContext : public QelPCode::Interpreter::Context {
 public:
  explicit DeckContext(QelPCode::Interpreter* interpreter) : Context(interpreter) {}
  // Conditions 1 to 4 are accepted outright; others, such as 0 or 5, are left to the base context.
  bool isBranchConditionSupported(unsigned int uCondition) override {
    return (uCondition >= 1 && uCondition <= 4) || Context::isBranchConditionSupported(uCondition);
  }
};

// Global procedures stay with their input; one frees its private block when it goes. It adds
// no members, so the procedure pool's blocks fit it.
class DeckGlobalProcedure final : public QelPCode::Procedure {
 public:
  class Factory : public QelPCode::ProcedureFactory {
   public:
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* input,
                                                   QelDataVector::Code* code,
                                                   QelDataVector::Dictionary* dictionary) override {
      return new DeckGlobalProcedure(input, code, dictionary);
    }
  };
  static inline Factory cv_globalFactory;

  DeckGlobalProcedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                      QelDataVector::Dictionary* dictionary)
      : Procedure(input, code, dictionary) {}
  ~DeckGlobalProcedure() override {
    if (iv_pDictionary != nullptr) QelDataVector::cleanupGlobalDictionary(iv_pDictionary);
    QelDataVector::freeGlobalBlock(reinterpret_cast<char*>(iv_pCode));
  }
  // Names this class's factory, so a procedure asked for its factory leads back to this type and
  // not to the base's.
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() override {
    return &cv_globalFactory;
  }
};
static_assert(sizeof(DeckGlobalProcedure) == sizeof(QelPCode::Procedure));

// The sink is a plain function without state, so it finds its list here. Null outside engineCheck,
// and on other threads, where messages are then dropped.
thread_local std::vector<std::string>* tlProblems = nullptr;

// Keeps only texts that start with the prefix and stores what follows the first " -- ": "ZOLME-1
// -- bad" gives "bad". Without that separator the whole text is kept.
void collect(IString*, unsigned, unsigned, const char* text) {
  if (tlProblems == nullptr || text == nullptr) return;
  static const char prefix[] = "ZOLME-";
  if (std::strncmp(text, prefix, sizeof prefix - 1) != 0) return;
  const char* sep = std::strstr(text, " -- ");
  tlProblems->push_back(sep != nullptr ? sep + 4 : text);
}

void setupMaps() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QelPCode::cv_pPreprocessor == nullptr) QelPCode::setupPreprocessor();
    if (QelPCode::cv_pExecutive == nullptr) QelPCode::setupExecutive();
    if (QelPCode::cv_pDumper == nullptr) QelPCode::setupDumper();
  });
}

}  // namespace

EngineCheck engineCheck(const char* data, std::size_t length, const std::vector<std::string>* listIds) {
  EngineCheck result;
  setupMaps();
  // A word-aligned private copy: the reader converts and rewrites it in place.
  std::vector<std::uint32_t> copy((length + 3) / 4 + 1, 0);
  // Length 5 gives (5+3)/4+1 = 3 words, so the bytes behind the data are zero.
  if (length != 0) std::memcpy(copy.data(), data, length);
  std::vector<std::string> problems;
  tlProblems = &problems;
  const QelTraceFunc previousSink = qelInstalledTraceSink();
  qelInstallTraceSink(&collect);
  {
    auto structure = std::make_unique<QelPart::Structure>();
    auto request = std::make_unique<QelPart::Request>();
    QelPCode::Interpreter base;
    DeckContext context(&base);
    auto input = std::make_unique<QelDataVector::InpMsg>(request.get(), structure.get(),
                                                        &DeckGlobalProcedure::cv_globalFactory);
    result.accepted = input->preprocess(&context, copy.data(), unsigned(length), "DECK") != 0 &&
                      context.getRetCode() < QelDataVector::rcInstructionError;
    if (result.accepted && listIds != nullptr) {
      for (const std::string& id : *listIds) {
        auto* p = static_cast<QelPCode::Procedure*>(input->locateProcedure(id.c_str()));
        if (p == nullptr) continue;
        result.listing += "PROCEDURE " + id + "\n";
        unsigned n = 0;
        for (const IString& line : context.dumpProcedureLines(p)) {
          result.listing += "  " + std::to_string(++n) + ": " + line.c_str() + "\n";
        }
      }
    }
    input.reset();
  }
  // Restored only after the block above has ended, so messages from the teardown still reach
  // collect.
  qelInstallTraceSink(previousSink);
  tlProblems = nullptr;
  result.problems = std::move(problems);
  return result;
}

}  // namespace tvs
