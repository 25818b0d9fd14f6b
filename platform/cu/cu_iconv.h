// Code-set conversion between the system code set and UTF-8, over the C library's iconv.
//
// Results: 0 success, 15 no memory, 16 system resource unavailable (too many open converters),
// 17 invalid arguments (also: no converter), 18 conversion not supported, 19 the input holds an
// invalid or incomplete character.
// Threads: a converter may be shared; conversions on it are serialised inside.
#pragma once

#include <cstddef>

struct cu_iconv_s;
typedef cu_iconv_s* cu_iconv_t;

constexpr unsigned CU_ICONV_SYS_TO_UTF8 = 4;
constexpr unsigned CU_ICONV_UTF8_TO_SYS = 5;

constexpr int CU_ICONV_OK = 0;
constexpr int CU_ICONV_NO_MEMORY = 15;
constexpr int CU_ICONV_NO_RESOURCE = 16;
constexpr int CU_ICONV_BAD_ARGUMENT = 17;
constexpr int CU_ICONV_NOT_SUPPORTED = 18;
constexpr int CU_ICONV_BAD_INPUT = 19;

// Opens a converter between codeset (the system code set; null or "" means the current
// locale's) and UTF-8, direction by flag (CU_ICONV_SYS_TO_UTF8 or CU_ICONV_UTF8_TO_SYS).
[[nodiscard]] int cu_iconv_open_1(const char* codeset, unsigned flag, cu_iconv_t* out);

// Converts in. *inLength 0 means the whole NUL-terminated text, else that many bytes; on
// success *inLength is the number of bytes read. *out receives a new NUL-terminated text
// (free() it), *outLength its length without the NUL. flags must be 0.
[[nodiscard]] int cu_iconv_str_1(cu_iconv_t h, unsigned flags, const char* in, size_t* inLength, char** out,
                   size_t* outLength);

int cu_iconv_close_1(cu_iconv_t h);
