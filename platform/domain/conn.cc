/*
 * Writes frames to a non-blocking peer and keeps in a queue what the socket does not take. send()
 * writes directly only while the queue is empty, so a new frame cannot overtake a queued one;
 * flush() later continues from the front. Both work under writeMu, and a broken peer ends in
 * shutdownLocked(), which discards the queue.
 */
#include "platform/domain/conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rmc/protocol.h"

namespace zq::domain {

namespace {
// Bytes the socket took (0 when full), or -1 when the peer is gone.
ssize_t sendSome(int fd, const char* data, size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return; without it SIGPIPE would
    // by default end the process.
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}
}  // namespace

bool Conn::send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body) {
  std::string bytes = wire::encodeFrame(wire::Frame{family, type, seq, body});
  std::lock_guard<std::mutex> lock(writeMu);
  if (!open || fd < 0) return false;
  size_t taken = 0;
  if (iv_out.empty()) {
    ssize_t n = sendSome(fd, bytes.data(), bytes.size());
    if (n < 0) {
      shutdownLocked();
      return false;
    }
    taken = static_cast<size_t>(n);
    if (taken == bytes.size()) return true;
  }
  bool event = family == wire::FAMILY_RMC && type == wire::MSG_EVENT;
  // The frame being written does not count: one answer may be larger than the bound (a copy of
  // a whole registry) without its reader having stopped.
  const size_t behind = iv_out.empty() ? 0 : iv_outBytes - iv_out.front().bytes.size();
  // With a large front frame half sent and 7 MiB behind it, a frame of 1 MiB still fits, since 8
  // MiB is not above the bound; one byte more drops the peer.
  if (!iv_out.empty() && behind + bytes.size() > kMaxQueuedBytes) {
    // Built before shutdownLocked(), which zeroes the counts used in this text.
    iv_dropReason = describe() + " dropped: it stopped reading with " + std::to_string(iv_outEvents + event) +
                    " events (" + std::to_string((iv_outBytes + bytes.size()) >> 10) + " KiB) queued";
    shutdownLocked();
    return false;
  }
  bool wasEmpty = iv_out.empty();
  // The whole frame is queued, with the sent part only noted: if 60 of 100 bytes were taken,
  // flush() resumes at byte 60.
  if (wasEmpty) iv_frontWritten = taken;
  iv_outBytes += bytes.size();
  iv_outEvents += event;
  iv_out.push_back(Out{std::move(bytes), event});
  if (wasEmpty) {
    iv_queued = true;
    if (wakeFd >= 0) (void)!::write(wakeFd, "w", 1);
  }
  return true;
}

void Conn::flush() {
  std::lock_guard<std::mutex> lock(writeMu);
  if (open && fd >= 0 && !writeQueuedLocked()) shutdownLocked();
}

bool Conn::writeQueuedLocked() {
  while (!iv_out.empty()) {
    const Out& front = iv_out.front();
    ssize_t n = sendSome(fd, front.bytes.data() + iv_frontWritten, front.bytes.size() - iv_frontWritten);
    if (n < 0) return false;
    if (n == 0) return true;
    iv_frontWritten += static_cast<size_t>(n);
    if (iv_frontWritten < front.bytes.size()) return true;
    iv_outBytes -= front.bytes.size();
    iv_outEvents -= front.event;
    iv_frontWritten = 0;
    iv_out.pop_front();
  }
  iv_queued = false;
  return true;
}

void Conn::shutdownLocked() {
  // The exchange lets just the first call shut the socket down. The descriptor stays open here, so
  // its number cannot be reused while another thread still polls it.
  if (open.exchange(false) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  iv_out.clear();
  iv_outBytes = iv_outEvents = iv_frontWritten = 0;
  iv_queued = false;
}

void Conn::close() {
  std::lock_guard<std::mutex> lock(writeMu);
  shutdownLocked();
}

std::string Conn::dropReason() {
  std::lock_guard<std::mutex> lock(writeMu);
  return iv_dropReason;
}

std::string Conn::describe() const {
  const char* kind = role == wire::ROLE_RM ? "resource manager " : role == wire::ROLE_TOOL ? "tool " : "client ";
  return kind + (program.empty() ? std::string("(no hello)") : program) + " (pid " + std::to_string(pid) +
         ") on node " + std::to_string(node);
}

}  // namespace zq::domain
