// What the object-model tests share: a simulated engine clock, a captured trace and a counting
// procedure action. Test code only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/qel_clock.h"
#include "engine/dv/qel_trace.h"
#include "engine/model/qel_trigger.h"

namespace model_test {

// 2026-01-01 00:00:00.000 UTC, and its date word.
constexpr std::int64_t kBase = 1767225600000;
constexpr unsigned kDate = (2026u << 16) | (1u << 8) | 1u;
inline unsigned tod(unsigned h, unsigned m, unsigned s, unsigned ms = 0) {
  return (h << 24) | (m << 16) | (s * 1000 + ms);
}

// Installs the simulated clock (at kBase) and the trace capture while it lives.
class SimulatedEngine {
 public:
  SimulatedEngine() {
    nowMS() = kBase;
    trace().clear();
    QelClock::install([] { return nowMS(); });
    qelInstallTraceSink([](IString*, unsigned, unsigned, const char* text) { trace() += std::string(text) + "\n"; });
  }
  ~SimulatedEngine() {
    qelInstallTraceSink(nullptr);
    QelClock::install(nullptr);
  }
  static std::int64_t& nowMS() {
    static std::int64_t now = kBase;
    return now;
  }
  static std::string& trace() {
    static std::string text;
    return text;
  }
};

struct CountingAction : QelTrigger::Action {
  void addForEvaluation(QelResource*) override { ++queued; }
  int removeFromEvaluation(QelResource*, int) override { return 0; }
  int queued = 0;
};

}  // namespace model_test
