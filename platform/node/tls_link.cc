/*
 * Carries frames between two node processes over TLS 1.3, authenticated by a pre-shared key
 * derived from the cluster key file. handshake() runs blocking on the caller's thread and yields a
 * link only when that key was used; start() then hands the socket to one I/O thread. From then on
 * that thread alone reads and writes the TLS object, while send(), close() and endTask() change
 * shared state and wake it through a pipe. iv_mu guards the output queue and the close reason.
 * Received bytes gather in iv_inbuf until they make whole frames, and reading pauses while
 * kMaxTasks requests are in work.
 */
#include "platform/node/tls_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

namespace zq::node {

namespace {

constexpr size_t kMinKeyBytes = 16, kMaxKeyBytes = 4096;
// Must stay the suite that makeContext allows. Its hash is SHA-384, the one deriveClusterKey uses,
// so the key is 48 bytes long.
const unsigned char kCipherId[] = {0x13, 0x02};  // TLS_AES_256_GCM_SHA384

// Empties the calling thread's OpenSSL error queue, oldest entry first. A peer that just hangs up
// leaves no entry there, hence the fallback text.
std::string sslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += out.empty() ? buf : std::string("; ") + buf;
  }
  return out.empty() ? "the peer ended the connection" : out;
}

// Wraps the key in a made-up session, the form in which OpenSSL takes a TLS 1.3 pre-shared key.
// Key, suite and version must all be set. The caller owns the result; null means that a step
// failed.
SSL_SESSION* pskSession(SSL* ssl, const ClusterKey& key) {
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kCipherId);
  SSL_SESSION* s = SSL_SESSION_new();
  if (!cipher || !s || !SSL_SESSION_set1_master_key(s, reinterpret_cast<const unsigned char*>(key.psk.data()), key.psk.size()) ||
      !SSL_SESSION_set_cipher(s, cipher) || !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
    SSL_SESSION_free(s);
    return nullptr;
  }
  return s;
}

// Client side: offers the key and its identity. OpenSSL passes a null md for the first hello and a
// digest once the server has asked for another hello. Returning 0 aborts the handshake, while 1
// with a null session goes on without a key. The session passes to OpenSSL, but *id still points
// into the ClusterKey, which must outlive the call.
int useSession(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* idLen, SSL_SESSION** sess) {
  const auto* key = static_cast<const ClusterKey*>(SSL_get_app_data(ssl));
  SSL_SESSION* s = pskSession(ssl, *key);
  if (!s) return 0;
  if (md && md != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(s))) {
    // The server picked a suite our key does not fit: offer none rather than a wrong one.
    SSL_SESSION_free(s);
    *sess = nullptr;
    *id = nullptr;
    *idLen = 0;
    return 1;
  }
  *sess = s;
  *id = reinterpret_cast<const unsigned char*>(key->identity.data());
  *idLen = key->identity.size();
  return 1;
}

int findSession(SSL* ssl, const unsigned char* id, size_t idLen, SSL_SESSION** sess) {
  const auto* key = static_cast<const ClusterKey*>(SSL_get_app_data(ssl));
  *sess = nullptr;
  // Another identity (another cluster) finds no key: without a certificate the handshake fails.
  if (idLen != key->identity.size() || std::memcmp(id, key->identity.data(), idLen) != 0) return 1;
  *sess = pskSession(ssl, *key);
  // An identity that matched but gave no session is a local failure, so it aborts the handshake
  // instead of going on without a key.
  return *sess ? 1 : 0;
}

SSL_CTX* makeContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_256_GCM_SHA384");
  // Every link proves the key afresh: no tickets to resume with.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  // Partial writes let SSL_write return once part of a frame is out; writeSome keeps the offset
  // and goes on from there.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

std::string peerOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (a.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

void setTimeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Both ends must compute the same bytes, so a change to the label, the identity or the hash stops
// nodes from linking with those that still use the old form. The file's bytes are the HMAC key and
// the label is the message.
ClusterKey deriveClusterKey(const std::string& keyBytes, const std::string& cluster) {
  ClusterKey k;
  k.identity = "zq-node-link:" + cluster;
  // The key of one cluster's links is not the key file itself (Corosync uses that), and
  // differs from cluster to cluster.
  const std::string label = "zq node link key\n" + cluster;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha384(), keyBytes.data(), static_cast<int>(keyBytes.size()), reinterpret_cast<const unsigned char*>(label.data()),
       label.size(), out, &len);
  k.psk.assign(reinterpret_cast<const char*>(out), len);
  return k;
}

bool loadClusterKey(const std::string& path, const std::string& cluster, ClusterKey* key, std::string* error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "no cluster key at " + path;
    return false;
  }
  // Any group or other permission bit refuses the file: 0640 & 077 is 040, while 0600 and 0400
  // both give 0.
  if (st.st_mode & 077) {
    *error = "the cluster key " + path + " may be read by others than its owner (it must be 0600)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string k = bytes.str();
  // The bytes count as they are, so a newline at the end of the file is part of the key and must
  // be the same on every node. *key is written only once all checks have passed.
  if (k.size() < kMinKeyBytes || k.size() > kMaxKeyBytes) {
    *error = "the cluster key " + path + " holds " + std::to_string(k.size()) + " bytes, not 16 to 4096";
    return false;
  }
  *key = deriveClusterKey(k, cluster);
  return true;
}

TlsLink::TlsLink(int fd, const ClusterKey& key) : iv_key(key), iv_fd(fd), iv_peer(peerOf(fd)) {}

// The thread uses the TLS object and both descriptors, so it is joined before they are released. A
// link must therefore not be destroyed from its own handlers, which run on that thread.
TlsLink::~TlsLink() {
  close("link destroyed");
  if (iv_thread.joinable()) iv_thread.join();
  if (iv_ssl) SSL_free(iv_ssl);
  if (iv_ctx) SSL_CTX_free(iv_ctx);
  if (iv_fd >= 0) ::close(iv_fd);
  for (int fd : iv_wake) {
    if (fd >= 0) ::close(fd);
  }
}

// The link owns fd from here on: a failed handshake destroys the link, and that closes the
// descriptor.
std::unique_ptr<TlsLink> TlsLink::handshake(int fd, bool server, const ClusterKey& key, std::string* error) {
  std::unique_ptr<TlsLink> link(new TlsLink(fd, key));
  if (!link->runHandshake(server, error)) return nullptr;
  return link;
}

bool TlsLink::runHandshake(bool server, std::string* error) {
  iv_ctx = makeContext(server);
  iv_ssl = iv_ctx ? SSL_new(iv_ctx) : nullptr;
  if (!iv_ssl || ::pipe2(iv_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot set up TLS: " + sslErrors();
    return false;
  }
  // The key callbacks find the key through this pointer, so it is set before the handshake starts.
  SSL_set_app_data(iv_ssl, &iv_key);
  if (server) SSL_set_psk_find_session_callback(iv_ssl, findSession);
  else SSL_set_psk_use_session_callback(iv_ssl, useSession);
  SSL_set_fd(iv_ssl, iv_fd);
  // The socket still blocks here, so these limits keep a silent peer from holding the caller. They
  // are lifted after the handshake, when the socket turns non-blocking and poll does the waiting.
  setTimeouts(iv_fd, kHandshakeSeconds);
  ERR_clear_error();
  if ((server ? SSL_accept(iv_ssl) : SSL_connect(iv_ssl)) != 1) {
    *error = "the TLS handshake failed (not the cluster's key, or not a node link): " + sslErrors();
    return false;
  }
  // Only the pre-shared key authenticates a node: a session on any other terms is refused.
  if (SSL_version(iv_ssl) != TLS1_3_VERSION || !SSL_session_reused(iv_ssl)) {
    *error = "the peer did not authenticate with the cluster key";
    return false;
  }
  setTimeouts(iv_fd, 0);
  int one = 1;
  ::setsockopt(iv_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(iv_fd, F_SETFL, ::fcntl(iv_fd, F_GETFL) | O_NONBLOCK);
  return true;
}

// Call once, after the handshake. The handlers are stored before the thread exists, since it may
// call them at once.
void TlsLink::start(std::function<void(wire::Frame&)> onFrame, std::function<void(const std::string&)> onClose) {
  iv_onFrame = std::move(onFrame);
  iv_onClose = std::move(onClose);
  iv_thread = std::thread([this] { ioLoop(); });
}

// True means queued, not delivered. May be called from any thread, the handlers included.
bool TlsLink::send(uint16_t family, uint16_t type, uint32_t seq, const std::string& body) {
  wire::Frame f;
  f.family = family;
  f.type = type;
  f.seq = seq;
  f.body = body;
  std::string bytes = wire::encodeFrame(f);
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_open) return false;
    // Going over the bound ends the link, not just this frame; a single frame larger than the
    // bound does so even with an empty queue.
    if (iv_outBytes + bytes.size() > kMaxQueuedBytes) {
      iv_closeWhy = "it stopped reading with " + std::to_string(iv_outBytes / 1024) + " KiB queued";
      iv_open = false;
      wake();
      return false;
    }
    iv_outBytes += bytes.size();
    iv_out.push_back(std::move(bytes));
  }
  wake();
  return true;
}

void TlsLink::close(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // The first reason stays, so closing again, as the destructor does, does not hide why the link
    // ended.
    if (iv_open && iv_closeWhy.empty()) iv_closeWhy = why;
    iv_open = false;
  }
  wake();
}

void TlsLink::endTask() {
  // The count drops before the wake, so the woken thread sees the free place.
  --iv_tasks;
  wake();
}

void TlsLink::wake() {
  // The pipe does not block. If it is full, the write fails harmlessly, as the unread bytes
  // already wake the thread.
  if (iv_wake[1] >= 0) (void)!::write(iv_wake[1], "x", 1);
}

// An empty buffer never stalls, so an idle link stays up.
bool TlsLink::frameStalled() {
  return !iv_inbuf.empty() && env::monoNow() - iv_inputSince > kFrameTimeout;
}

void TlsLink::ioLoop() {
  std::string why;
  while (iv_open) {
    bool queued;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      queued = !iv_out.empty();
    }
    const bool read = iv_tasks.load() < kMaxTasks;
    // A frame the link does not read on is not the peer's delay.
    if (!read) iv_inputSince = env::monoNow();
    // POLLIN is left out while reading is paused; otherwise unread input would make poll return at
    // once, round after round.
    pollfd fds[2] = {{iv_fd, static_cast<short>((read ? POLLIN : 0) | (queued || iv_wantWrite ? POLLOUT : 0)), 0},
                     {iv_wake[0], POLLIN, 0}};
    // Woken now and then (real time) for the unfinished frame's deadline.
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) {
      why = std::string("poll: ") + std::strerror(errno);
      break;
    }
    if (fds[1].revents) {
      char buf[64];
      while (::read(iv_wake[0], buf, sizeof buf) > 0) {
      }
    }
    // TLS may hold decrypted bytes the socket no longer shows, so reading is tried each round.
    if ((read && !readSome(&why)) || !writeSome(&why)) break;
    if (frameStalled()) {
      why = "an unfinished frame of " + std::to_string(iv_inbuf.size()) + " bytes did not grow for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kFrameTimeout).count()) + " s";
      break;
    }
  }
  {
    // A reason set by send() or close() goes before the error the loop itself met. The lock is
    // released before iv_onClose runs, so that handler may call send(), which returns false by
    // then.
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_open = false;
    if (iv_closeWhy.empty()) iv_closeWhy = why;
    why = iv_closeWhy;
  }
  ::shutdown(iv_fd, SHUT_RDWR);
  if (iv_onClose) iv_onClose(why);
}

// Hands on each whole frame in order, with iv_mu not held, so the handler may send. With two
// frames of 30 bytes and 10 bytes of a third, pos ends at 60, one erase leaves the 10 bytes, and
// their time starts anew.
bool TlsLink::deliverBuffered(std::string* why) {
  size_t pos = 0;
  // Frames past the bound stay buffered until a task ends.
  while (pos < iv_inbuf.size() && iv_tasks.load() < kMaxTasks) {
    wire::Frame f;
    size_t used = 0;
    std::string error;
    int r = wire::decodeFrame(std::string_view(iv_inbuf).substr(pos), &f, &used, &error);
    if (r == 0) break;
    if (r < 0) {
      *why = "malformed frame: " + error;
      return false;
    }
    pos += used;
    iv_onFrame(f);
    // The handler may have closed the link; the frames behind this one are then dropped.
    if (!iv_open) return false;
  }
  iv_inbuf.erase(0, pos);
  if (pos) iv_inputSince = env::monoNow();
  return true;
}

bool TlsLink::readSome(std::string* why) {
  char buf[16384];
  // Frames held back at the task bound go first, which keeps the order and needs no new input from
  // the socket.
  if (!deliverBuffered(why)) return false;
  // At most 64 reads of 16 KiB, or 1 MiB, a call, so a busy peer cannot keep queued output
  // waiting.
  for (int rounds = 0; rounds < 64 && iv_tasks.load() < kMaxTasks; ++rounds) {
    // SSL_get_error also looks at the error queue, where an old entry would make a plain "try
    // again" look like a failure.
    ERR_clear_error();
    int n = SSL_read(iv_ssl, buf, sizeof buf);
    if (n <= 0) {
      int e = SSL_get_error(iv_ssl, n);
      if (e == SSL_ERROR_WANT_READ) return true;
      if (e == SSL_ERROR_WANT_WRITE) {
        iv_wantWrite = true;
        return true;
      }
      *why = e == SSL_ERROR_ZERO_RETURN ? "the peer closed the link" : "TLS: " + sslErrors();
      return false;
    }
    // Without this, the idle time before a frame's first byte would count against it.
    if (iv_inbuf.empty()) iv_inputSince = env::monoNow();
    iv_inbuf.append(buf, static_cast<size_t>(n));
    if (!deliverBuffered(why)) return false;
  }
  return true;
}

bool TlsLink::writeSome(std::string* why) {
  iv_wantWrite = false;
  std::unique_lock<std::mutex> lock(iv_mu);
  while (!iv_out.empty()) {
    const std::string& front = iv_out.front();
    ERR_clear_error();
    // The lock is held: SSL_write on a non-blocking socket does not wait.
    int n = SSL_write(iv_ssl, front.data() + iv_frontWritten, static_cast<int>(front.size() - iv_frontWritten));
    if (n <= 0) {
      int e = SSL_get_error(iv_ssl, n);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return true;
      *why = "TLS: " + sslErrors();
      return false;
    }
    // If 16384 bytes of a 40000-byte frame went out, the next write starts at 16384 with 23616
    // left. iv_outBytes drops only once the whole frame is written, so until then all of it counts
    // toward the bound in send().
    iv_frontWritten += static_cast<size_t>(n);
    if (iv_frontWritten == front.size()) {
      iv_outBytes -= front.size();
      iv_out.pop_front();
      iv_frontWritten = 0;
    }
  }
  return true;
}

}  // namespace zq::node
