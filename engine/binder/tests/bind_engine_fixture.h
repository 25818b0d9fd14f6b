// Test fixture of the binder with an engine: the core fixture's facade and structure (so that
// the binder's lines reach a work-item history), the trace lines with their category and level,
// the history records that name no resource, and empty private memory around every test.
#pragma once

#include <string>
#include <vector>

#include "engine/binder/qel_bind_memory.h"
#include "engine/core/tests/core_fixture.h"

class BindEngineFixture : public CoreTest {
 protected:
  struct Line {
    unsigned category;
    unsigned level;
    std::string text;
  };
  static inline std::vector<Line> cv_lines;
  static void sink(IString*, unsigned category, unsigned level, const char* text) {
    cv_lines.push_back({category, level, text});
  }
  BindEngineFixture() {
    cv_lines.clear();
    qelInstallTraceSink(&sink);
    free_binder_mem();
  }
  ~BindEngineFixture() override {
    free_binder_mem();
    set_binder_mem_max_blocks(BINDER_DEFAULT_MAX_BLOCKS);
  }
  // The texts of the history records that name no resource, in recording order.
  std::vector<std::string> globalHistory() {
    std::vector<std::string> out;
    engine->forEachGlobalHistoryMsg(
        [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* msg, void* p) {
          static_cast<std::vector<std::string>*>(p)->push_back(msg);
          return 1;
        },
        &out);
    return out;
  }
  // The binder's lines of the history without their "BINDER: " prefix.
  std::vector<std::string> binderLines() {
    std::vector<std::string> out;
    for (const std::string& line : globalHistory()) {
      if (line.rfind("BINDER: ", 0) == 0) out.push_back(line.substr(8));
    }
    return out;
  }
};
