#include "daemon/classes/replace_select.h"

std::vector<std::string> replaceSelectValues(std::string_view select, std::string_view attribute, bool every) {
  std::vector<std::string> values;
  const std::string search = std::string(attribute) + "==";
  size_t from = 0;
  while (from < select.size()) {
    size_t at = select.find(search, from);
    if (at == std::string_view::npos) break;
    size_t start = at + search.size() + 1;  // past the opening quote
    if (start > select.size()) break;
    size_t end = select.find_first_of("'\"", start);
    if (end == std::string_view::npos) end = select.size();
    values.emplace_back(select.substr(start, end - start));
    if (!every) break;
    from = end + 1;
  }
  return values;
}
