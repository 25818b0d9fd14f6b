/*
 * Packs messages into length-prefixed little-endian frames and moves them over a socket. Writer
 * appends fields to a buffer, and Reader takes them back in the same order; after one failed read
 * the later ones fail too, so a decoder can test the state once at the end. decodeFrame works on
 * bytes the caller has gathered, while readFrame pulls them from a descriptor. Both check the
 * length against the same limits before using it.
 */
#include "platform/rmc/wire.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace zq::wire {

namespace {
// Length 4, family 2, type 2, sequence number 4. The length field counts only what follows it, so
// it equals the body size plus 8 and is never below 8.
constexpr size_t HEADER = 12;

uint32_t load32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
// A u32 length and that many bytes; refused past limit.
std::string_view lengthPrefixed(Reader& r, uint32_t limit) {
  uint32_t n = r.u32();
  std::string_view s;
  if (n > limit || !r.take(n, &s)) {
    r.fail();
    return {};
  }
  return s;
}
uint16_t load16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
}  // namespace

std::string formatHandle(const HandleBytes& h) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header[0], h.header[1],
                h.word[0], h.word[1], h.word[2], h.word[3]);
  return buf;
}

void Writer::u16(uint16_t v) {
  out_.push_back(static_cast<char>(v & 0xFF));
  out_.push_back(static_cast<char>(v >> 8));
}
void Writer::u32(uint32_t v) {
  for (int k = 0; k < 4; ++k) out_.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void Writer::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v));
  u32(static_cast<uint32_t>(v >> 32));
}
void Writer::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  out_.append(s);
}
void Writer::handle(const HandleBytes& h) {
  u16(h.header[0]);
  u16(h.header[1]);
  for (uint32_t w : h.word) u32(w);
}

bool Reader::take(size_t n, std::string_view* out) {
  if (!ok_ || n > in_.size() - pos_) {
    fail();
    return false;
  }
  *out = in_.substr(pos_, n);
  pos_ += n;
  return true;
}
uint8_t Reader::u8() {
  std::string_view s;
  return take(1, &s) ? static_cast<uint8_t>(s[0]) : 0;
}
uint16_t Reader::u16() {
  std::string_view s;
  return take(2, &s) ? load16(s.data()) : 0;
}
uint32_t Reader::u32() {
  std::string_view s;
  return take(4, &s) ? load32(s.data()) : 0;
}
uint64_t Reader::u64() {
  uint64_t lo = u32();
  uint64_t hi = u32();
  return lo | hi << 32;
}
std::string_view Reader::strView() { return lengthPrefixed(*this, MAX_TEXT); }
std::string Reader::str() { return std::string(strView()); }
std::string Reader::bytes() { return std::string(lengthPrefixed(*this, MAX_FRAME)); }
HandleBytes Reader::handle() {
  HandleBytes h;
  h.header[0] = u16();
  h.header[1] = u16();
  for (uint32_t& w : h.word) w = u32();
  return h;
}
uint32_t Reader::count(size_t minElementSize) {
  uint32_t n = u32();
  // Dividing instead of multiplying avoids overflow. With 100 bytes left and a minimum of 20 per
  // element, a count of 5 passes and 6 fails, so a caller can size a container from the result.
  if (!ok_ || n > MAX_COUNT || (minElementSize && n > remaining() / minElementSize)) {
    fail();
    return 0;
  }
  return n;
}

// The caller must keep the body size plus 8 within MAX_FRAME, because decodeFrame and readFrame
// refuse anything longer.
std::string encodeFrame(const Frame& frame) {
  Writer w;
  w.u32(static_cast<uint32_t>(frame.body.size() + HEADER - 4));
  w.u16(frame.family);
  w.u16(frame.type);
  w.u32(frame.seq);
  w.raw(frame.body);
  return w.take();
}

// Returns 1 for a whole frame, 0 when more bytes are needed and -1 for a bad length. *frame and
// *used are set only on 1; the next frame then starts *used bytes further on.
int decodeFrame(std::string_view buffer, Frame* frame, size_t* used, std::string* error) {
  if (buffer.size() < 4) return 0;
  uint32_t length = load32(buffer.data());
  if (length < HEADER - 4 || length > MAX_FRAME) {
    *error = "bad frame length " + std::to_string(length);
    return -1;
  }
  if (buffer.size() < 4 + size_t(length)) return 0;
  frame->family = load16(buffer.data() + 4);
  frame->type = load16(buffer.data() + 6);
  frame->seq = load32(buffer.data() + 8);
  frame->body.assign(buffer.data() + HEADER, length - (HEADER - 4));
  *used = 4 + size_t(length);
  return 1;
}

// One frame may take several sends, so threads sharing a descriptor must take turns. After false,
// part of the data may already be out, and the stream cannot be continued with another frame.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool writeFrame(int fd, const Frame& frame) { return writeAll(fd, encodeFrame(frame)); }

namespace {
// 1 read all, 0 clean end of stream before any byte, -1 error or end in the middle.
int readAll(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got == 0 && r == 0 ? 0 : -1;
    got += static_cast<size_t>(r);
  }
  return 1;
}
}  // namespace

bool readFrame(int fd, Frame* frame, std::string* error) {
  // False with an empty error means the peer closed between two frames; once any byte of a frame
  // has arrived, an end of stream counts as a broken connection.
  error->clear();
  char head[HEADER];
  int r = readAll(fd, head, 4);
  if (r <= 0) {
    if (r < 0) *error = "connection broken";
    return false;
  }
  uint32_t length = load32(head);
  if (length < HEADER - 4 || length > MAX_FRAME) {
    *error = "bad frame length " + std::to_string(length);
    return false;
  }
  if (readAll(fd, head + 4, HEADER - 4) != 1) {
    *error = "connection broken";
    return false;
  }
  frame->family = load16(head + 4);
  frame->type = load16(head + 6);
  frame->seq = load32(head + 8);
  frame->body.resize(length - (HEADER - 4));
  if (!frame->body.empty() && readAll(fd, frame->body.data(), frame->body.size()) != 1) {
    *error = "connection broken";
    return false;
  }
  return true;
}

}  // namespace zq::wire
