/*
 * String copies are built on ed_xmalloc, and a failed allocation ends in fatal_memory_error, so
 * callers need no null checks. ed_scan cuts events out of a buffer in place, while ed_scan_for_n
 * just measures them and ed_scan_get_n copies what was measured. The scanners keep no state: the
 * caller carries the offset from one call to the next.
 */
#include "event_delivery/lib/ed_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cu/env.h"

int mox_errno = 0;

void fatal_memory_error() {
  fputs("Memory allocation failure, exiting...\n", stderr);
  zq::env::exit(1);
}

// A zero size is raised to 1 because malloc(0) may return null, which would be taken for exhausted
// memory.
void* ed_xmalloc(size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) fatal_memory_error();
  return p;
}

void* ed_xcalloc(size_t count, size_t size) {
  void* p = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (p == nullptr) fatal_memory_error();
  return p;
}

char* ed_xstrdup(const char* text) {
  return ed_xstrndup(text ? text : "", text ? strlen(text) : 0);
}

char* ed_xstrndup(const char* text, size_t length) {
  char* p = static_cast<char*>(ed_xmalloc(length + 1));
  if (length > 0) memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

int ed_scan_n(const char* buffer, int count) {
  int n = 0;
  if (buffer == nullptr) return 0;
  for (int i = 0; i < count && buffer[i] != '\0'; ++i) {
    if (buffer[i] == ED_EVENT_DELIMITER) ++n;
  }
  return n;
}

int ed_scan(char* buffer, int end, int start, char** event, int* length, int* next) {
  // The byte at end - 1 is not searched. For "ab", 0x01, NUL with end 4, the event has length 2
  // and *next is 3, where a further call returns -1.
  if (buffer == nullptr || start < 0 || start >= end - 1) return -1;
  for (int i = start; i < end - 1; ++i) {
    if (buffer[i] != ED_EVENT_DELIMITER) continue;
    buffer[i] = '\0';
    *event = buffer + start;
    *length = i - start;
    *next = i + 1;
    return 0;
  }
  return -1;
}

int ed_scanner(char* buffer, int end, int start, char** event, int* length, int* next) {
  if (buffer == nullptr || memchr(buffer, ED_EVENT_DELIMITER, end > 0 ? end : 0) == nullptr) return -1;
  return ed_scan(buffer, end, start, event, length, next);
}

int ed_scan_for_n(const char* buffer, int count, int limit, int* start, int* length) {
  int ended = 0;
  int event_start = 0;
  *start = 0;
  *length = 0;
  if (buffer == nullptr) return 0;
  for (int i = 0; i < limit && buffer[i] != '\0' && ended < count; ++i) {
    if (buffer[i] != ED_EVENT_DELIMITER) continue;
    ++ended;
    *start = event_start;
    *length = i + 1 - event_start;
    event_start = i + 1;
  }
  return ended;
}

char* ed_scan_get_n(const char* buffer, int count, int limit, int* length) {
  int start = 0;
  ed_scan_for_n(buffer, count, limit, &start, length);
  if (*length == 0) return nullptr;
  char* copy = ed_xstrndup(buffer + start, *length);
  // *length still counts this byte, so the copied text is one character shorter than *length.
  copy[*length - 1] = '\0';
  return copy;
}
