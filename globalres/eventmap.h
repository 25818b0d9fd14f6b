// eventmap: one event text in the line form "class;key=value;...;terminator" turned into an
// ordered map from attribute name to value.
//
// The first item is stored under "event"; the items between it and the last become key=value
// entries (split at the first "="; an item without "=" is both key and value); the last item is
// the terminator and never stored. Empty items are dropped. A double quote groups a run (";"
// included) and every double quote is removed, except that of two in a row the second stays.
// The first occurrence of a key wins; nothing is trimmed. A text with no item gives an empty
// map. The parser takes outside text: it never fails and holds only the map.
// Threads: an eventmap is a plain value; one thread at a time.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>

class eventmap : public std::map<std::string, std::string> {
 public:
  explicit eventmap(const char* text);
  explicit eventmap(std::string_view text);
};

// One line "key=value" per entry in key order, each flushed.
std::ostream& operator<<(std::ostream& os, const eventmap& map);
