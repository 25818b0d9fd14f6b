// Test fixture of the engine core: a temporary install root, a captured engine trace, a
// simulated engine clock and one facade per test (the engine's singletons are process-wide).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_queue.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/base/qel_clock.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_history.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/qel_trace.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/dv/testing/qel_dv_test_support.h"
#include "engine/pcode/qel_pcode.h"
#include "engine/testing/qel_test_root.h"

class CoreTest : public ::testing::Test {
 protected:
  using DV = QelDataVector;
  using P = QelPCode;
  using B = QelDvBuilder;

  static inline std::vector<std::string> cv_traces;
  static inline std::int64_t cv_nowMS = 1798761600000;  // 2027-01-01 00:00:00 UTC
  static void capture(IString*, unsigned, unsigned, const char* text) { cv_traces.emplace_back(text); }
  static std::int64_t now() { return cv_nowMS; }

  CoreTest() {
    cv_traces.clear();
    cv_nowMS = 1798761600000;
    QelClock::install(&now);
    qelInstallTraceSink(&capture);
    engine = std::make_unique<Qel_ZOLME>();
  }
  ~CoreTest() override {
    engine.reset();
    qelInstallTraceSink(nullptr);
    QelClock::install(nullptr);
  }

  QelStructure* structure() const { return QelStructure::current; }
  QelResource* make(const char* id, QelConfig::Source* source = nullptr) {
    auto* r = new QelResourceInstance(source);
    EXPECT_EQ(structure()->addResource(r, id), 1) << id;
    return r;
  }
  // The text of a plain text parameter word run (Footprint): length word, then the text.
  static std::vector<std::uint32_t> textWords(const std::string& text) {
    std::vector<std::uint32_t> w(1 + (text.size() + 4) / 4, 0);
    w[0] = std::uint32_t(text.size() + 1);
    std::memcpy(&w[1], text.c_str(), text.size() + 1);
    return w;
  }
  // The words of a table descriptor parameter (columns without qualifiers).
  static std::vector<std::uint32_t> descriptor(unsigned tableId, unsigned scope, std::vector<unsigned> fixed,
                                               std::vector<unsigned> block) {
    std::vector<std::uint32_t> w = {0, tableId, scope, 0, std::uint32_t(fixed.size())};
    for (unsigned f : fixed) w.push_back(f), w.push_back(0);
    w.push_back(std::uint32_t(block.size()));
    for (unsigned b : block) w.push_back(b);
    w[0] = std::uint32_t(w.size() * 4);
    return w;
  }
  // Runs the vector as a work item; the response is parsed into `answer`.
  int run(const B& b) {
    words = b.build(false, false);
    char* response = nullptr;
    int length = 0;
    const int rc = engine->executeWorkitem(words.data(), int(words.size() * 4), &response, &length);
    answer = response ? QelDvParsedVector::parse(response, std::size_t(length)) : QelDvParsedVector();
    delete[] response;
    return rc;
  }
  // The rows of the answer's return-code table as "rc/reason/text" (text "" for none).
  std::vector<std::string> retCodeRows() const {
    std::vector<std::string> out;
    const auto* t = answer.table(DV::OutMsg::cuRetCodeTableId);
    if (!t) return out;
    for (const auto& row : t->rows) {
      std::string s = std::to_string(row.cells[0]) + "/" + hex(row.cells[1]);
      // The detail text is the last column.
      s += "/" + (row.cells.back() ? answer.text(row.cells.back()) : std::string());
      out.push_back(s);
    }
    return out;
  }
  // "role/order/resource/parm0 id=text" of every queued order (dequeued).
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (AgentOrder* o = engine->agentQueue().dequeueOrder()) {
      char id[16];
      std::snprintf(id, sizeof id, "%x", o->orderId);
      out.push_back(o->role + "/" + id + "/" + o->resourceName + "/" + o->strParmIds[0] + "=" + o->strParms[0]);
      delete o;
    }
    return out;
  }
  // The orders rows of the response: "agent resource role order" plus "[var=text]" per block.
  std::vector<std::string> orderRows() const {
    std::vector<std::string> out;
    const auto* t = answer.table(0x80000103);
    if (!t) return out;
    for (const auto& row : t->rows) {
      std::string s = answer.text(row.cells[0]) + " " + answer.text(row.cells[1]) + " " + answer.text(row.cells[2]) +
                      " " + std::to_string(row.cells[3]);
      for (const auto& b : row.blocks) s += " [" + answer.text(b[0]) + "=" + (b[2] ? answer.text(b[2]) : "") + "]";
      out.push_back(s);
    }
    return out;
  }

  // The bridge's request notification double: the object argument carries the "config/pointer"
  // text; each call is "text priority orderWord source reason".
  static inline std::vector<std::string> cv_requestNotifications;
  static void notifyRequestDouble(void* object, unsigned priority, unsigned orderWord, const char* sourceId, unsigned reason) {
    char b[64];
    std::snprintf(b, sizeof b, " %u %u %s %x", priority, orderWord, sourceId, reason);
    cv_requestNotifications.push_back(static_cast<const char*>(object) + std::string(b));
  }
  // A return-code row as retCodeRows writes it: the reason's code and description, then the detail.
  static std::string rowOf(unsigned rc, DV::RetCodeReason reason, const std::string& detail) {
    std::string text = DV::getReasonDescription(reason);
    if (!detail.empty()) text += (rc == 2 ? ", " : ", PROBLEM WITH: ") + detail;
    return std::to_string(rc) + "/" + hex(DV::getReasonCode(reason)) + "/" + text;
  }
  static std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
  }

  QelTestRoot root;
  std::unique_ptr<Qel_ZOLME> engine;
  std::vector<std::uint32_t> words;
  QelDvParsedVector answer;
};
