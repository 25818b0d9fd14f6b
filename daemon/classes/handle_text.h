// A resource handle written as text by an administrator: up to six hexadecimal numbers separated
// by blanks (the header word's low and high halves, then the four id words); numbers not given
// count as 0, anything after the sixth is ignored. Only the first 127 characters are read.
// Threads: a pure function.
#pragma once

#include "platform/cu/cu_handle.h"

zq_resource_handle_t handleFromText(const char* text);
