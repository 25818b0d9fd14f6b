#include "globalres/eventmap.h"

#include <vector>

namespace {

// Every double quote goes; the character after one is copied unexamined, so of "" the second
// stays.
std::string unquote(const std::string& item) {
  std::string out;
  out.reserve(item.size());
  for (size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '"') {
      if (++i >= item.size()) break;
    }
    out.push_back(item[i]);
  }
  return out;
}

std::vector<std::string> splitItems(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string item;
    while (pos < text.size() && text[pos] != ';') {
      if (text[pos] == '"') {
        size_t close = text.find('"', pos + 1);
        size_t end = close == std::string_view::npos ? text.size() : close;
        item.append(text.substr(pos, end - pos));
        pos = end;
        if (close != std::string_view::npos) item.push_back(text[pos++]);
      } else {
        item.push_back(text[pos++]);
      }
    }
    if (!item.empty()) items.push_back(unquote(item));
    if (pos < text.size()) ++pos;  // the ";"
  }
  return items;
}

}  // namespace

eventmap::eventmap(const char* text) : eventmap(std::string_view(text ? text : "")) {}

eventmap::eventmap(std::string_view text) {
  std::vector<std::string> items = splitItems(text);
  if (items.empty()) return;
  emplace("event", items.front());
  for (size_t k = 1; k + 1 < items.size(); ++k) {
    const std::string& item = items[k];
    size_t eq = item.find('=');
    if (eq == std::string::npos)
      emplace(item, item);
    else
      emplace(item.substr(0, eq), item.substr(eq + 1));
  }
}

std::ostream& operator<<(std::ostream& os, const eventmap& map) {
  for (const auto& [key, value] : map) os << key << '=' << value << std::endl;
  return os;
}
