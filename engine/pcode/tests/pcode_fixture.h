// Test fixture of the p-code machine: maps, dumper, a request part, a structure dictionary, a
// captured trace, and helpers that read a one-procedure vector and dump or run its "MAIN".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_trace.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

// Creates the shared instruction maps once for a suite and fresh parts for each test, then turns a
// built vector into a context and an input message that a test can dump or run. read() has to come
// first, because main() and dump() work on the message and context it leaves in the members. Trace
// lines go to one static list, cleared before each test, which rejection() and
// tracesStartingWith() search by prefix.
class PCodeTest : public ::testing::Test {
 protected:
  using DV = QelDataVector;
  using Context = QelPCode::Interpreter::Context;

  static void SetUpTestSuite() {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    QelPCode::setupDumper();
  }
  static void TearDownTestSuite() {
    QelPCode::cleanupDumper();
    QelPCode::cleanupExecutive();
    QelPCode::cleanupPreprocessor();
  }

  void SetUp() override {
    cv_traces.clear();
    qelInstallTraceSink(&capture);
    iv_pStructure = std::make_unique<QelPart::Structure>();
    iv_pRequest = std::make_unique<QelPart::Request>();
  }
  void TearDown() override {
    // The message goes before the context and the parts it was created with. The sink is removed
    // last, so lines traced during the teardown are still captured.
    iv_pMsg.reset();
    iv_pContext.reset();
    iv_pRequest.reset();
    iv_pStructure.reset();
    qelInstallTraceSink(nullptr);
  }

  // Reads the vector for a context on `interpreter` (the base interpreter by default).
  int read(const QelDvBuilder& builder, bool swapped = false, Context* context = nullptr) {
    // Kept in a member so that the buffer passed to preprocess() outlives this call.
    iv_words = builder.build(swapped, false);
    iv_pMsg.reset();
    if (context == nullptr) {
      iv_pContext = std::make_unique<Context>(&iv_base);
      context = iv_pContext.get();
    }
    iv_pUsedContext = context;
    iv_pMsg = std::make_unique<DV::InpMsg>(iv_pRequest.get(), iv_pStructure.get(), nullptr);
    // The size is given in bytes, four for each word; the tests expect 1 for an accepted vector.
    return iv_pMsg->preprocess(context, iv_words.data(), unsigned(iv_words.size() * 4), "W1");
  }
  QelPCode::Procedure* main() {
    return static_cast<QelPCode::Procedure*>(iv_pMsg->locateProcedure("MAIN"));
  }
  std::vector<std::string> dump() {
    std::vector<std::string> out;
    for (const IString& line : iv_pUsedContext->dumpProcedureLines(main())) out.push_back(line.c_str());
    return out;
  }
  // The text of the reader's rejection, from its trace line.
  static std::string rejection() {
    for (const std::string& line : cv_traces) {
      if (line.rfind("ZOLME-DVECT-SETRETCODE", 0) == 0) return line.substr(line.find(" -- ") + 4);
    }
    return "";
  }
  static std::vector<std::string> tracesStartingWith(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& line : cv_traces) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  // Installed as a plain function without a fixture object, so the list it fills has to be static
  // too.
  static void capture(IString*, unsigned, unsigned, const char* text) {
    if (text != nullptr && *text != '\0') cv_traces.emplace_back(text);
  }

  static inline std::vector<std::string> cv_traces;
  QelPCode::Interpreter iv_base;
  std::unique_ptr<QelPart::Structure> iv_pStructure;
  std::unique_ptr<QelPart::Request> iv_pRequest;
  std::unique_ptr<Context> iv_pContext;
  // Not owned: either iv_pContext or the caller's own context, which must still exist when dump()
  // is called.
  Context* iv_pUsedContext = nullptr;
  std::unique_ptr<DV::InpMsg> iv_pMsg;
  QelDvBuilder::Words iv_words;
};
