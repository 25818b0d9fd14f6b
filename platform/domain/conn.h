// One connection of the domain process: who is at the other end (after its hello), the I/O
// thread's input buffer, and a bounded queue of outgoing frames.
//
// Sending never blocks: send() writes what the socket takes at once and queues the rest, which
// the I/O thread writes when the socket is writable (flush). Frames leave in the order send()
// accepted them. A peer that stops reading while the frames queued behind the one being written
// pass kMaxQueuedBytes is dropped (a single frame, up to the frame bound, is always taken):
// the connection is shut down (the I/O thread then closes it) and dropReason() says why, with
// how many events were still queued.
//
// Threads: send(), close(), wantsWrite() and dropReason() from any thread; flush() and the fields
// marked "I/O thread" from the I/O thread only. writeMu guards fd and the queue; whoever closes
// the descriptor takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cu/env.h"

namespace zq::domain {

struct Conn {
  static constexpr size_t kMaxQueuedBytes = 8u << 20;

  uint64_t id = 0;
  int fd = -1;
  uint8_t role = 0;
  uint32_t node = 0;
  std::string program;
  uint32_t pid = 0;
  bool hello = false;          // I/O thread only
  bool control = false;        // a session of the domain tool's control requests (set at hello)
  std::string inbuf;           // I/O thread only
  env::MonoTime inputSince{};  // I/O thread only: when the unfinished frame in inbuf last grew
  std::atomic<uint32_t> tasks{0};  // requests of the connection queued or running on a worker
  std::atomic<bool> open{true};
  int wakeFd = -1;             // written when output is first queued, so the I/O thread polls for it
  std::mutex writeMu;

  // Sends one frame, queueing what the socket does not take now; false when the connection is
  // closed, broken, or was just dropped for a full queue.
  bool send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body);
  void close();
  // Writes queued frames while the socket takes them (I/O thread).
  void flush();
  bool wantsWrite() const { return iv_queued.load(); }
  std::string dropReason();
  // "client zqrmc (pid 12) on node 1", for the log.
  std::string describe() const;

 private:
  struct Out {
    std::string bytes;
    bool event = false;
  };
  // Writes from the front of the queue until the socket is full; false when the peer is gone.
  bool writeQueuedLocked();
  void shutdownLocked();

  std::deque<Out> iv_out;
  size_t iv_outBytes = 0;
  size_t iv_outEvents = 0;
  size_t iv_frontWritten = 0;  // bytes of iv_out.front() already sent
  std::atomic<bool> iv_queued{false};
  std::string iv_dropReason;
};
using ConnPtr = std::shared_ptr<Conn>;

}  // namespace zq::domain
