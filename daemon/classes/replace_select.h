// How a selection string is read for the staged definitions of a whole-policy replacement: the
// values it compares one attribute with. The search text is the attribute's name followed by
// "=="; from each occurrence on, the character after the search text (the opening quote) is
// skipped and the value runs up to the next single or double quote or the end of the string;
// the next search starts after that closing quote. Nothing is read past the end of the string:
// a string that ends right after the search text gives no value, one without a closing quote a
// value that runs to its end.
// Threads: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// every false: only the first occurrence is read.
std::vector<std::string> replaceSelectValues(std::string_view select, std::string_view attribute, bool every);
