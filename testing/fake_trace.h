// A trace component for unit tests: settable levels, keeps every admitted entry.
// Threads: safe for concurrent record calls.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cu/trace_component.h"

namespace zq::testing {

// Collects trace entries in memory for a test to inspect, and answers level queries from a
// per-category map that falls back to one default. Levels and entries share one mutex; the name
// and the default level are set at construction and do not change, so they need no guarding.
class FakeTrace : public qopl_trace::TraceComponent {
 public:
  struct Entry {
    int category;
    int level;
    int id;
    std::string text;
  };

  explicit FakeTrace(std::string name = "_TST", int defaultLevel = 255)
      : name_(std::move(name)), defaultLevel_(defaultLevel) {}

  const char* getName() const override { return name_.c_str(); }
  int getLevel(int category) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = levels_.find(category);
    return it == levels_.end() ? defaultLevel_ : it->second;
  }
  // Stores unconditionally: no level is compared here. The text is copied because the view may not
  // outlive the call.
  void recordEntry(int category, int level, int id, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back({category, level, id, std::string(text)});
  }

  void setLevel(int category, int level) {
    std::lock_guard<std::mutex> lock(mu_);
    levels_[category] = level;
  }
  // Returns a copy, so the caller can walk it while other threads keep recording.
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  std::string name_;
  int defaultLevel_;
  mutable std::mutex mu_;
  std::map<int, int> levels_;
  std::vector<Entry> entries_;
};

}  // namespace zq::testing
