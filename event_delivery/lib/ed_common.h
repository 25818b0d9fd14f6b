// Common pieces of the event console client library: the process-wide error number, the end of
// the process on allocation failure, allocation helpers that never return null, and the
// scanners that find 0x01-ended events in buffers.
// Any thread may call these; the scanners touch only the buffers they are given.
#pragma once

#include <cstddef>

// Process-wide error number of the client library.
extern int mox_errno;

// Writes "Memory allocation failure, exiting...\n" on standard error and exits with status 1.
[[noreturn]] void fatal_memory_error();

// malloc / calloc / strdup that end the process instead of returning null.
void* ed_xmalloc(size_t size);
void* ed_xcalloc(size_t count, size_t size);
char* ed_xstrdup(const char* text);
// A fresh NUL-ended copy of `length` bytes.
char* ed_xstrndup(const char* text, size_t length);

// Byte that ends every event in buffers, files and the cache.
constexpr char ED_EVENT_DELIMITER = 0x01;

// Number of 0x01 bytes among the first `count` bytes, stopping at a NUL.
int ed_scan_n(const char* buffer, int count);
// From `start`, finds the next 0x01 before end - 1, replaces it by NUL and returns the event's
// start and length; *next is the index after the 0x01. -1 when start >= end - 1 or none found.
int ed_scan(char* buffer, int end, int start, char** event, int* length, int* next);
// ed_scan after checking that the first `end` bytes hold at least one 0x01.
int ed_scanner(char* buffer, int end, int start, char** event, int* length, int* next);
// Walks at most `limit` bytes (stopping at a NUL) counting 0x01-ended events; returns how many
// ended (at most count); *start / *length give the count-th (or last ended) event, the length
// including its 0x01; with no ended event *length is 0.
int ed_scan_for_n(const char* buffer, int count, int limit, int* start, int* length);
// A fresh copy of that event with its 0x01 replaced by NUL; null when there is none.
char* ed_scan_get_n(const char* buffer, int count, int limit, int* length);
