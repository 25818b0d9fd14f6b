// Formatting of catalog texts: only "%s", "%i", "%d" (also with a "N$" position) and "%%" are
// conversions; anything else is copied as it stands, so a catalog text can never make the
// formatter read arguments that are not there. The result is cut to fit the buffer.
// Threads: plain function.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <variant>

using PubTextArg = std::variant<const char*, int>;

// Formats into out (size bytes, NUL-terminated); returns the length written.
std::size_t pubFormat(char* out, std::size_t size, const char* format, std::initializer_list<PubTextArg> args);
std::string pubFormat(const char* format, std::initializer_list<PubTextArg> args);
