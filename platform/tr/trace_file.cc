/*
 * Appends lines to one file and keeps it within a byte limit by renaming a full file and starting
 * a new one. append() opens the file on first use, rotates when a line would not fit, and then
 * writes the line at once or gathers it in its_pending. its_size drives the rotation: it counts
 * the bytes on disk plus those still waiting, so dropPending() and a short write take bytes off
 * again.
 */
#include "platform/tr/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace qopl_trace {

TraceFile::TraceFile(std::string path, size_t limit)
    : its_path(std::move(path)), its_limit(limit < kMinLimit ? kMinLimit : limit) {}

TraceFile::~TraceFile() {
  flush();
  if (its_fd >= 0) close(its_fd);
}

void TraceFile::setBuffered(bool buffered) {
  its_buffered = buffered;
  if (!buffered) flush();
}

void TraceFile::flush() {
  if (its_pending.empty()) return;
  writeOut(its_pending.data(), its_pending.size());
  its_pending.clear();
}

void TraceFile::flushFromSignal() {
  if (its_fd < 0 || its_pending.empty()) return;
  const char* p = its_pending.data();
  size_t left = its_pending.size();
  while (left > 0) {
    ssize_t n = write(its_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
  its_pending.clear();  // keeps its storage: no allocator call
}

void TraceFile::dropPending() {
  its_size -= its_pending.size();
  its_pending.clear();
}

void TraceFile::writeOut(const char* data, size_t size) {
  if (its_fd < 0) {
    ++its_dropped;
    return;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(its_fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ++its_dropped;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A short write leaves the file smaller than counted: count what is there.
  its_size -= size - done;
}

void TraceFile::setLimit(size_t limit) { its_limit = limit < kMinLimit ? kMinLimit : limit; }

bool TraceFile::ensureOpen() {
  if (its_fd >= 0) return true;
  std::error_code ignored;
  std::filesystem::path p(its_path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ignored);
  its_fd = open(its_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (its_fd < 0) return false;
  struct stat st;
  // Lines already in the file count towards the limit, so a restarted program carries on filling
  // it.
  its_size = fstat(its_fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  return true;
}

void TraceFile::rotate() {
  flush();  // the lines before the rotation belong to the older generation
  if (its_fd >= 0) close(its_fd);
  its_fd = -1;
  std::string older = its_path + ".1";
  std::rename(its_path.c_str(), older.c_str());
  // A file that could not be renamed is started over rather than grown past its limit.
  its_fd = open(its_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640);
  its_size = 0;
}

void TraceFile::append(std::string_view line) {
  if (!ensureOpen()) {
    ++its_dropped;
    return;
  }
  // Declared out here because line may view it until the end of the function. With a limit of 256,
  // 252 bytes of the line are kept and the 4-byte mark fills the rest.
  std::string cut;
  if (line.size() > its_limit) {
    static constexpr std::string_view kMark = "...\n";
    cut.assign(line.substr(0, its_limit - kMark.size()));
    cut += kMark;
    line = cut;
  }
  // At a limit of 256 with 200 bytes counted, a 56-byte line still fits and a 57-byte one rotates.
  // An empty file is never rotated, as that would replace the older generation with nothing.
  if (its_size + line.size() > its_limit && its_size > 0) rotate();
  if (its_fd < 0) {
    ++its_dropped;
    return;
  }
  // Counted before the write, because writeOut() subtracts whatever did not reach the file.
  its_size += line.size();
  if (!its_buffered) {
    writeOut(line.data(), line.size());
    return;
  }
  if (its_pending.capacity() < kBlock) its_pending.reserve(kBlock);
  its_pending.append(line);
  if (its_pending.size() >= kBlock) flush();
}

}  // namespace qopl_trace
