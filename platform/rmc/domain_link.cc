/*
 * Client end of the stream socket to the domain process. A link is connected, usually through
 * open(), which adds the hello exchange, and then used in one of two ways: call() and readNext()
 * read replies on the caller's thread, or startReader() gives all reading to a thread. Senders
 * share iv_writeMu, and iv_open going false is what tells both sides that the link has ended.
 */
#include "platform/rmc/domain_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cu/env.h"

namespace zq::wire {

std::string domainSocketPath(const std::string& dir) {
  const std::string d = dir.empty() ? zq::env::domainFolder() : dir;
  return d.empty() ? "" : d + "/zqdomaind.sock";
}

DomainLink::~DomainLink() { close(); }

bool DomainLink::connectOnly(const std::string& dir, std::string* error) {
  std::string path = domainSocketPath(dir);
  if (path.empty()) {
    *error = "no domain folder (set ZQ_DOMAIN or give -D DIR)";
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit as well: with the 108 bytes Linux gives sun_path, the longest
  // path accepted is 107 characters.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  iv_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (iv_fd < 0 || ::connect(iv_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot reach the domain process at " + path + ": " + std::strerror(errno);
    if (iv_fd >= 0) ::close(iv_fd);
    iv_fd = -1;
    return false;
  }
  iv_open = true;
  return true;
}

bool DomainLink::open(const std::string& dir, uint16_t family, const Hello& hello, HelloAck* ack, std::string* error) {
  if (!connectOnly(dir, error)) return false;
  Frame reply;
  if (!call(family, MSG_HELLO, 1, encode(hello), &reply) || reply.type != MSG_HELLO_ACK || !decode(reply.body, ack)) {
    *error = "the domain process did not answer the session request";
    close();
    return false;
  }
  // A refusal arrives as a well-formed ack, so the caller can still read errnum from *ack after
  // the link is closed.
  if (ack->errnum != 0) {
    *error = ack->errmsg;
    close();
    return false;
  }
  return true;
}

bool DomainLink::openControl(const std::string& dir, const std::string& program, std::string* error) {
  Hello h;
  h.role = ROLE_TOOL;
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = program;
  HelloAck ack;
  return open(dir, FAMILY_CTL, h, &ack, error);
}

void DomainLink::startReader(std::function<void(Frame&)> onFrame, std::function<void()> onClose) {
  iv_reader = std::thread([this, onFrame = std::move(onFrame), onClose = std::move(onClose)] {
    // The reader alone reads the socket from now on: it takes what has arrived in one read and
    // hands on every whole frame of it, instead of three reads for each frame.
    constexpr size_t kChunk = 64 << 10;
    std::string buffer;
    size_t start = 0;
    Frame f;
    std::string error;
    while (iv_open) {
      size_t used = 0;
      const int got = decodeFrame(std::string_view(buffer).substr(start), &f, &used, &error);
      if (got < 0) break;
      if (got > 0) {
        start += used;
        onFrame(f);
        continue;
      }
      // Consumed frames are erased once per read, not once per frame. If a read brought three
      // frames and half a fourth, start moves past the three and only the half is shifted to the
      // front.
      buffer.erase(0, start);
      start = 0;
      // What one large frame (a copy of a registry) took is not kept.
      if (buffer.empty() && buffer.capacity() > (1u << 20)) std::string().swap(buffer);
      const size_t have = buffer.size();
      buffer.resize(have + kChunk);
      ssize_t n = ::read(iv_fd, buffer.data() + have, kChunk);
      buffer.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    iv_open = false;
    onClose();
  });
}

bool DomainLink::send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body) {
  // Held for the whole frame so that frames from different threads do not interleave.
  std::lock_guard<std::mutex> lock(iv_writeMu);
  if (!iv_open) return false;
  // A failed write may have sent part of a frame, after which the peer could not find the next
  // one; the shutdown also wakes a reader blocked in read().
  if (!writeFrame(iv_fd, Frame{family, type, seq, body})) {
    iv_open = false;
    ::shutdown(iv_fd, SHUT_RDWR);
    return false;
  }
  return true;
}

bool DomainLink::call(uint16_t family, uint16_t type, uint32_t seq, const std::string& body, Frame* reply,
                      std::chrono::milliseconds limit) {
  if (!send(family, type, seq, body)) return false;
  if (limit.count() > 0) {
    // Tools wait for real processes in real time; a reply that starts in time is read whole.
    pollfd p{iv_fd, POLLIN, 0};
    // The link stays open after a timeout. The late reply is then skipped by the loop below in a
    // later call, provided that call uses another seq.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  }
  std::string error;
  while (readFrame(iv_fd, reply, &error)) {
    if (reply->seq == seq) return true;
  }
  return false;
}

bool DomainLink::readNext(Frame* frame) {
  std::string error;
  return iv_open && readFrame(iv_fd, frame, &error);
}

void DomainLink::close() {
  {
    std::lock_guard<std::mutex> lock(iv_writeMu);
    iv_open = false;
    // Shutdown ends a blocked read() while the descriptor stays allocated; closing it before the
    // join could let its number be reused under the reader.
    if (iv_fd >= 0) ::shutdown(iv_fd, SHUT_RDWR);
  }
  // The join waits for a running onFrame and for onClose, so the caller must not hold a lock they
  // need. A thread cannot join itself, so a close() from a handler detaches instead.
  if (iv_reader.joinable() && iv_reader.get_id() != std::this_thread::get_id()) iv_reader.join();
  if (iv_reader.joinable()) iv_reader.detach();
  if (iv_fd >= 0) {
    ::close(iv_fd);
    iv_fd = -1;
  }
}

}  // namespace zq::wire
