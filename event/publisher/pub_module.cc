#include "event/publisher/pub_module.h"

#include <cstring>

#include "event/publisher/pub_trace.h"

void PubModule::setPublisherName(const char* name) {
  iv_name = name ? name : "";
  iv_named = name != nullptr;
}

const char* PubModule::getPublisherName() const { return iv_named ? iv_name.c_str() : nullptr; }

void PubModule::addParam(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || *key == '\0' || *value == '\0') return;
  iv_params.emplace_back(key, value);
  publisher_trace(("PubModule::addParam() Name: " + iv_name + " Param: " + key + " : Value: " + value).c_str());
}

const char* PubModule::getParam(const char* key) const {
  for (const auto& [k, v] : iv_params) {
    if (key != nullptr && k == key) return v.c_str();
  }
  return nullptr;
}
