// Shared fixture of the data vector tests: a test engine, a context and one input message.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/dv/testing/qel_dv_test_support.h"

using DV = QelDataVector;
using Words = QelDvBuilder::Words;

class DvTest : public ::testing::Test {
 protected:
  int read(Words& words, unsigned length = ~0u) {
    return iv_input->preprocess(&iv_context, words.data(),
                                length == ~0u ? unsigned(4 * words.size()) : length,
                                "BIN-WORKITEM");
  }
  // The answer to the input read back.
  QelDvParsedVector answer() {
    Words w = qelDvExternalize(iv_input->getOutMsg());
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }
  // The text cells (0xB071) of the return-code rows.
  std::vector<std::string> retCodeTexts() {
    std::vector<std::string> out;
    QelDvParsedVector a = answer();
    if (const auto* t = a.table(0x80000401)) {
      for (const auto& r : t->rows) out.push_back(a.text(r.cells[7]));
    }
    return out;
  }
  static QelDvBuilder vector() {
    QelDvBuilder b;
    b.procedure("MAIN");
    return b;
  }

  QelDvTestEngine iv_engine;
  QelDvContext iv_context;
  std::unique_ptr<DV::InpMsg> iv_input = iv_engine.newInpMsg();
};
