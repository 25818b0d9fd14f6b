// Regular expressions for the event filters: a compile-to-program backtracking matcher with
// branches (|), groups, * + ?, ^ $ . [...] and \ escapes, matched byte by byte, case-sensitive.
// A compiled pattern is one malloc'd block owned by the caller (release it with free()).
// krt_regcomp / krt_regexec may run on any thread; a compiled pattern holds the positions of its
// last match, so one pattern must not be matched on two threads at once.
// Matching cost is bounded: a (position, instruction) state that failed once is never tried
// again, so a match takes at most program length x text length steps. Where that record would
// exceed 8 MB (very long patterns on very long texts) a budget of 20 million steps applies
// instead, and a match not found within it counts as no match.
#pragma once

#include <cstdint>

constexpr int KRT_NSUBEXP = 10;
constexpr unsigned char KRT_MAGIC = 0x9C;

struct krt_regexp {
  const char* startp[KRT_NSUBEXP];  // last match: whole match and groups 1..9
  const char* endp[KRT_NSUBEXP];
  int regstart;                     // first byte of every match, or -1
  int reganch;                      // pattern anchored at the start of the text
  int regmust_off;                  // offset into program of the literal run every match holds
  int regmlen;                      // its length (0 = none)
  int proglen;                      // bytes of program
  unsigned char program[1];         // starts with KRT_MAGIC
};

// Compiled pattern, or null when the pattern is missing or rejected.
krt_regexp* krt_regcomp(const char* pattern);
// 1 when some part of text matches, else 0 (also for a missing argument or damaged program).
int krt_regexec(krt_regexp* prog, const char* text);

// Failure report; handed to the process-wide handler when one is installed (none by default).
typedef void (*krt_regerror_fn)(const char* text);
void regerror(const char* text);
krt_regerror_fn krt_set_regerror_handler(krt_regerror_fn fn);
