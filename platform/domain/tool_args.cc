/*
 * Walks the arguments once, sorting each into a plain word or an option looked up by name in the
 * caller's table. The row's value kind decides whether the next argument is consumed too, and the
 * row's setter then stores the value or refuses it. Setters run as their options are met, so a
 * failure further on leaves earlier targets and words already changed.
 */
#include "platform/domain/tool_args.h"

#include <cctype>

namespace zq::domain {

namespace {

bool isNumber(const std::string& s, size_t from) {
  if (s.size() <= from) return false;
  for (size_t k = from; k < s.size(); ++k) {
    // isdigit is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  return true;
}

bool looksLikeOption(const std::string& w) { return w.size() > 1 && w[0] == '-' && !isNumber(w, 1); }

const ToolOption* find(const std::vector<ToolOption>& table, const std::string& name) {
  for (const ToolOption& o : table) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

}  // namespace

bool parseToolNumber(const std::string& text, uint64_t min, uint64_t max, const std::string& what, uint64_t* out,
                     std::string* error) {
  uint64_t n = 0;
  // Nineteen digits at most, leading zeros included: 9999999999999999999 still fits in 64 bits, so
  // the loop below cannot overflow.
  bool ok = isNumber(text, 0) && text.size() <= 19;
  for (size_t k = 0; ok && k < text.size(); ++k) n = n * 10 + static_cast<uint64_t>(text[k] - '0');
  if (!ok || n < min || n > max) {
    *error = what + ": \"" + text + "\" is not a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  *out = n;
  return true;
}

bool parseToolInt(const std::string& text, int64_t min, int64_t max, const std::string& what, int64_t* out,
                  std::string* error) {
  bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  std::string digits = negative ? text.substr(1) : text;
  std::string ignored;
  // Capping the magnitude at INT64_MAX keeps the cast and the negation in range. The inner error
  // is dropped because it would quote the digits without their sign and name the wrong bounds.
  bool ok = !digits.empty() && parseToolNumber(digits, 0, uint64_t(INT64_MAX), what, &magnitude, &ignored);
  int64_t n = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (!ok || n < min || n > max) {
    *error = what + ": \"" + text + "\" is not a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  *out = n;
  return true;
}

bool parseToolOptions(const std::vector<std::string>& args, const std::vector<ToolOption>& table,
                      std::vector<std::string>* words, std::string* error) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (w == "--") {
      words->insert(words->end(), args.begin() + static_cast<long>(k) + 1, args.end());
      return true;
    }
    if (!looksLikeOption(w)) {
      words->push_back(w);
      continue;
    }
    // Only words with two dashes are split at '='; "-s=x" is looked up whole. With eq at npos,
    // substr takes the entire word as the name.
    size_t eq = w.rfind("--", 0) == 0 ? w.find('=') : std::string::npos;
    std::string name = w.substr(0, eq);
    const ToolOption* o = find(table, name);
    if (!o) {
      *error = "unknown option " + name;
      return false;
    }
    std::string value;
    bool given = eq != std::string::npos;
    if (given) value = w.substr(eq + 1);
    if (o->value == ToolOption::Value::NONE && given) {
      *error = name + " takes no value";
      return false;
    }
    if (o->value == ToolOption::Value::REQUIRED && !given) {
      if (k + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even "--" or another option's name.
      value = args[++k];
    }
    if (o->value == ToolOption::Value::OPTIONAL_NUMBER && !given && k + 1 < args.size() && isNumber(args[k + 1], 0)) {
      value = args[++k];
    }
    if (!o->set(value, error)) return false;
  }
  return true;
}

ToolOption flagOption(const char* name, bool* target) {
  // The assignment yields true, which also tells the parser that the option was accepted.
  return {name, ToolOption::Value::NONE, [target](const std::string&, std::string*) { return *target = true; }};
}

ToolOption textOption(const char* name, std::string* target) {
  return {name, ToolOption::Value::REQUIRED, [target](const std::string& v, std::string*) {
            *target = v;
            return true;
          }};
}

// Repeats add up here, where a repeated textOption keeps just the last value.
ToolOption listOption(const char* name, std::vector<std::string>* target) {
  return {name, ToolOption::Value::REQUIRED, [target](const std::string& v, std::string*) {
            target->push_back(v);
            return true;
          }};
}

}  // namespace zq::domain
