/*
 * Judges an encoded work item by wrapping the caller's bytes in a stream for the length of one
 * call, reading the declared total through it and folding the words into one value. Past creation
 * of the stream there is a single exit, which frees it.
 */
#include "daemon/bridge/workitem_check.h"

#include <cstdint>
#include <cstring>

#include "tarnwick/tarnwick.h"

namespace {

constexpr long kPrefixBytes = 28;
constexpr unsigned kTotalLengthOffset = 8;

}  // namespace

WorkitemCheck checkWorkitem(const void* buffer, long length) {
  if (buffer == nullptr || length < kPrefixBytes || length > 0x7FFFFFFFL) return WorkitemCheck::Invalid;
  const char* bytes = static_cast<const char*>(buffer);
  // The bound of 0x7FFFFFFF above makes this cast lossless.
  qel_stream* stream = qel_createStreamFromBuffer(bytes, static_cast<unsigned>(length));
  if (stream == nullptr) return WorkitemCheck::Invalid;
  qel_decByteOrder(stream, 0);
  const unsigned total = qel_decIntA(stream, kTotalLengthOffset);
  WorkitemCheck result = WorkitemCheck::Ok;
  // Tested first, so with a length of 40 a total of 42 is Short, while 30 and 24 are BadLength.
  if (total > static_cast<unsigned long>(length)) {
    result = WorkitemCheck::Short;
  } else if (total < kPrefixBytes || total % 4 != 0) {
    result = WorkitemCheck::BadLength;
  } else {
    // A word's byte order does not change whether the words cancel out.
    uint32_t sum = 0;
    const char* end = stream->start + total;
    if (end > stream->end) end = stream->end;
    for (const char* p = stream->start; p + 4 <= end; p += 4) {
      uint32_t word;
      // Copied because the caller's buffer need not be aligned for a 32-bit read.
      std::memcpy(&word, p, sizeof(word));
      sum ^= word;
    }
    if (sum != 0) result = WorkitemCheck::BadSum;
  }
  qel_free(stream);
  return result;
}

const char* workitemCheckText(WorkitemCheck result) {
  switch (result) {
    case WorkitemCheck::Ok: return "ExecuteWorkitem: Workitem accepted";
    case WorkitemCheck::Invalid: return "ExecuteWorkitem: Invalid workitem";
    case WorkitemCheck::Short: return "ExecuteWorkitem: Short workitem";
    case WorkitemCheck::BadLength: return "ExecuteWorkitem: Bad workitem length";
    case WorkitemCheck::BadSum: return "ExecuteWorkitem: Bad crc sum";
  }
  return "ExecuteWorkitem: Invalid workitem";
}
