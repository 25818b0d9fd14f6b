// Command-line options of the domain tools (zqdomain, zqrmc): each command describes its options
// in a table, and one parser takes them out of the arguments, leaving the other words in order.
// Numbers are parsed strictly: decimal digits only, within the bounds the option gives.
//
// An option is "--name" or "-x"; "--name=VALUE" works as "--name VALUE". A word starting with '-'
// that no row names is an error ("unknown option"), except a negative number and the single
// "-"; "--" ends the options. Errors name the option and the word that is wrong.
//
// Threads: plain functions over values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq::domain {

struct ToolOption {
  enum class Value { NONE, REQUIRED, OPTIONAL_NUMBER };
  const char* name;
  Value value = Value::NONE;
  // Called with the option's value ("" for a flag or an optional value not given); false with
  // *error to refuse it.
  std::function<bool(const std::string& value, std::string* error)> set;
};

// Takes the options of table out of args; the remaining words, in order, go to *words.
bool parseToolOptions(const std::vector<std::string>& args, const std::vector<ToolOption>& table,
                      std::vector<std::string>* words, std::string* error);

// A decimal number in [min, max]; what names it in the error ("the node number").
bool parseToolNumber(const std::string& text, uint64_t min, uint64_t max, const std::string& what, uint64_t* out,
                     std::string* error);
bool parseToolInt(const std::string& text, int64_t min, int64_t max, const std::string& what, int64_t* out,
                  std::string* error);

// Setters for the usual option kinds.
ToolOption flagOption(const char* name, bool* target);
ToolOption textOption(const char* name, std::string* target);
ToolOption listOption(const char* name, std::vector<std::string>* target);
template <class T>
ToolOption numberOption(const char* name, uint64_t min, uint64_t max, T* target) {
  return {name, ToolOption::Value::REQUIRED, [=](const std::string& v, std::string* error) {
            uint64_t n = 0;
            if (!parseToolNumber(v, min, max, std::string(name), &n, error)) return false;
            *target = static_cast<T>(n);
            return true;
          }};
}

}  // namespace zq::domain
