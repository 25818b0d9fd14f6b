// One connection to the domain process: connect to the domain folder's socket, say hello, then
// either exchange frames synchronously (tools) or run a reader thread that hands every frame to
// a handler (RMC sessions, resource managers).
//
// Threads: send() may be called from any thread (serialised inside); the handler and the close
// handler run on the reader thread; close() may be called from any thread but the reader's own
// and joins the reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rmc/protocol.h"

namespace zq::wire {

class DomainLink {
 public:
  DomainLink() = default;
  ~DomainLink();
  DomainLink(const DomainLink&) = delete;
  DomainLink& operator=(const DomainLink&) = delete;

  // dir "" = $ZQ_DOMAIN. False with *error when the domain process cannot be reached or refuses.
  bool open(const std::string& dir, uint16_t family, const Hello& hello, HelloAck* ack, std::string* error);
  // Connects without a hello (a probe whether the domain process listens).
  bool connectOnly(const std::string& dir, std::string* error);
  // Connects and opens a session for the domain's control requests (the domain tool's).
  bool openControl(const std::string& dir, const std::string& program, std::string* error);
  void startReader(std::function<void(Frame&)> onFrame, std::function<void()> onClose);
  bool send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body);
  // Sends and reads frames until one with the same sequence number arrives (no reader thread);
  // with a limit (real time, > 0), false once it passed without the reply.
  bool call(uint16_t family, uint16_t type, uint32_t seq, const std::string& body, Frame* reply,
            std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  // Reads the next frame (no reader thread); false at the end of the connection.
  bool readNext(Frame* frame);
  bool isOpen() const { return iv_open; }
  void close();

 private:
  int iv_fd = -1;
  std::atomic<bool> iv_open{false};
  std::mutex iv_writeMu;
  std::thread iv_reader;
};

// The socket path of a domain folder ("" = $ZQ_DOMAIN).
std::string domainSocketPath(const std::string& dir);

}  // namespace zq::wire
