// One publisher entry of the publisher agent: its name and its parameters (key/value pairs in
// the order added). So far only the naming and parameter operations; loading and running the
// plug-in library come with the publisher agent.
// Threads: filled on one thread, read afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

class PubModule {
 public:
  PubModule() = default;
  virtual ~PubModule() = default;

  // A module is named once, right after construction.
  void setPublisherName(const char* name);
  // The name, or null before it was set.
  const char* getPublisherName() const;
  // Adds a copy of both texts; an empty or null key or value adds nothing.
  void addParam(const char* key, const char* value);
  // The value of the first parameter with exactly this key, or null.
  const char* getParam(const char* key) const;

 private:
  std::string iv_name;
  bool iv_named = false;
  std::vector<std::pair<std::string, std::string>> iv_params;
};
