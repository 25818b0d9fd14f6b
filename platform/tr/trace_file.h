// A size-bounded plain-text trace file.
//
// Lines are appended with one write each (O_APPEND), or, buffered, gathered in memory and written
// in one call per block: when the block reaches kBlock bytes, before a rotation and on flush().
// The bytes on disk are the same either way, only later. When a line would take the file past its
// limit, the file is renamed to "<path>.1" (replacing the older one) and a new file begins, so
// the trace keeps the newest entries and uses at most twice the limit on disk. A line longer
// than the limit is cut to it. Parent folders are created on first use; a file that cannot be
// opened drops its lines (counted).
// Threads: callers serialise access (the trace manager holds a lock per file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qopl_trace {

class TraceFile {
 public:
  static constexpr size_t kMinLimit = 256;

  TraceFile(std::string path, size_t limit);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  const std::string& path() const { return its_path; }
  size_t limit() const { return its_limit; }
  void setLimit(size_t limit);
  void append(std::string_view line);
  // Buffered: lines wait in memory until a block is full, a rotation or flush(). Switching it off
  // writes what waits.
  void setBuffered(bool buffered);
  bool buffered() const { return its_buffered; }
  // Writes the lines that wait (none unbuffered).
  void flush();
  // flush() for a signal handler: plain write calls, no allocation.
  void flushFromSignal();
  // Forgets the lines that wait (a forked child's copy of them).
  void dropPending();
  uint64_t dropped() const { return its_dropped; }

  static constexpr size_t kBlock = 64 * 1024;

 private:
  bool ensureOpen();
  void rotate();
  void writeOut(const char* data, size_t size);

  std::string its_path;
  size_t its_limit;
  int its_fd = -1;
  size_t its_size = 0;
  uint64_t its_dropped = 0;
  bool its_buffered = false;
  std::string its_pending;  // buffered lines not yet written (counted in its_size)
};

}  // namespace qopl_trace
