// One link between the node processes of two hosts: frames (platform/rmc wire) over TCP inside
// TLS 1.3, both ends authenticated by the cluster key as an external pre-shared key. Nothing
// goes in the clear, and a peer that does not hold the key never gets past the handshake.
//
// After the handshake the link runs its own I/O thread: it reads frames and hands each to the
// frame handler (on that thread; the handler must not block), and writes what send() queued.
// send() never blocks: a peer whose queue passes kMaxQueuedBytes (it stopped reading) is dropped.
// While the owner counts kMaxTasks frames of the link in work (beginTask/endTask) the link reads
// no more, so a flood of requests is served in turn. An unfinished frame that does not grow for
// kFrameTimeout (of the environment's clock) ends the link. The close handler runs once, on the
// I/O thread, when the link ends for whatever reason.
//
// Threads: send(), close(), beginTask()/endTask() and describe() from any thread; the handlers on
// the link's I/O thread. The destructor closes and joins the I/O thread (never call it there).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cu/env.h"
#include "platform/rmc/wire.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zq::node {

// The cluster key as the links use it: the pre-shared key derived from the key file and the
// cluster name, and the identity both ends name.
struct ClusterKey {
  std::string identity;
  std::string psk;  // 48 bytes, for TLS_AES_256_GCM_SHA384
};

// Reads a key file (at least 16 bytes; readable by its owner only) and derives the link key.
bool loadClusterKey(const std::string& path, const std::string& cluster, ClusterKey* key, std::string* error);
// The link key for key bytes (no file); loadClusterKey uses it.
ClusterKey deriveClusterKey(const std::string& keyBytes, const std::string& cluster);

class TlsLink {
 public:
  static constexpr size_t kMaxQueuedBytes = 8u << 20;
  static constexpr uint32_t kMaxTasks = 256;
  static constexpr env::Duration kFrameTimeout = std::chrono::seconds(10);
  // The handshake's bound (real time: a socket option), so a silent peer cannot hold a thread.
  static constexpr int kHandshakeSeconds = 10;

  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // Runs the handshake on a connected socket (taken, closed on failure); null with *error (why
  // the peer was refused) when it fails. server: the accepting end.
  static std::unique_ptr<TlsLink> handshake(int fd, bool server, const ClusterKey& key, std::string* error);

  // Starts the I/O thread.
  void start(std::function<void(wire::Frame&)> onFrame, std::function<void(const std::string& why)> onClose);
  // Queues a frame; false when the link is closed or was just dropped for a full queue.
  bool send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body);
  void close(const std::string& why = "closed");
  bool isOpen() const { return iv_open; }
  void beginTask() { ++iv_tasks; }
  void endTask();
  // The peer's address, "ADDRESS:PORT".
  const std::string& peer() const { return iv_peer; }

 private:
  TlsLink(int fd, const ClusterKey& key);
  bool runHandshake(bool server, std::string* error);
  void ioLoop();
  // Reads what TLS has; false once the link must end (*why set).
  bool readSome(std::string* why);
  // Hands the whole frames read so far to the handler while fewer than kMaxTasks are in work.
  bool deliverBuffered(std::string* why);
  // Writes queued bytes while TLS takes them; false once the link must end.
  bool writeSome(std::string* why);
  bool frameStalled();
  void wake();

  ClusterKey iv_key;  // the handshake's callbacks read it
  int iv_fd = -1;
  int iv_wake[2] = {-1, -1};
  SSL_CTX* iv_ctx = nullptr;
  SSL* iv_ssl = nullptr;
  std::string iv_peer;
  std::atomic<bool> iv_open{true};
  std::atomic<uint32_t> iv_tasks{0};
  std::function<void(wire::Frame&)> iv_onFrame;
  std::function<void(const std::string&)> iv_onClose;
  std::thread iv_thread;
  std::string iv_inbuf;               // I/O thread
  env::MonoTime iv_inputSince{};      // I/O thread: when the unfinished frame last grew
  bool iv_wantWrite = false;          // I/O thread: TLS needs the socket writable to go on
  std::mutex iv_mu;                   // guards the queue and the close reason
  std::deque<std::string> iv_out;
  size_t iv_outBytes = 0;
  size_t iv_frontWritten = 0;
  std::string iv_closeWhy;
};

}  // namespace zq::node
