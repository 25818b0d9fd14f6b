// IPC handles, sockets, readiness tests, the poll table and the ICMP echo test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/transport/socket/eipc.h"
#include "platform/cu/env.h"

namespace {

// Wraps the system's socket calls so that the frame layer above sees handles and the library's own
// error codes. A handle starts empty, gets its descriptor from connect, bind or accept, and owns
// it until eipc_destroy_handle closes it. Single-socket waits go through select, while the
// receiver's sockets share one poll table: eipc_set_input registers, eipc_poll waits, and
// eipc_check_input then reads the stored result. The echo test stands apart with a raw socket that
// is opened on first use and kept. The table and the ping state are shared without a lock.
constexpr const char* kSock = "ed_socket_impl";
constexpr const char* kPoll = "ed_eipc_poll";
constexpr const char* kEipc = "ed_eipc";

// Running out of descriptors, in the process (EMFILE) or the whole system (ENFILE), gets its own
// code 66, so callers can tell it from other failures.
int create_fd(int* err) {
  int fd;
  do {
    fd = socket(AF_INET, SOCK_STREAM, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  if (errno == EMFILE || errno == ENFILE) {
    ED_DIAG(ED_DIAG_ERR, kSock, "create_fd: EMFILE");
    *err = EIPC_EMFILE;
  } else if (errno == ENOSPC || errno == ENOBUFS) {
    ED_DIAG(ED_DIAG_ERR, kSock, "create_fd: ENOSPC");
    *err = EIPC_ENOSPC;
  } else {
    ED_DIAG(ED_DIAG_ERR, kSock, "system call open %d", errno);
    *err = EIPC_ESYSCALL;
  }
  return -1;
}

// Turns off Nagle's delay, so a small write such as a short frame is not held back until earlier
// data is acknowledged. Failure is ignored because the connection works without the option.
void no_delay(int fd) {
  int level = IPPROTO_TCP;
  if (const protoent* p = getprotobyname("tcp")) level = p->p_proto;
  int one = 1;
  setsockopt(fd, level, TCP_NODELAY, &one, sizeof one);
}

// Returns select's result: above 0 ready, 0 timed out, below 0 failed. A null wait blocks without
// limit and a wait of zero only looks. An exceptional condition also makes the result positive, so
// callers that care must pass `exceptional`.
int select_one(int fd, bool write, const EipcWait* wait, bool* exceptional) {
  fd_set set;
  fd_set ex;
  FD_ZERO(&set);
  FD_ZERO(&ex);
  FD_SET(fd, &set);
  FD_SET(fd, &ex);
  timeval tv{};
  // Works on a copy because select may change the time it is given, and the caller's wait is
  // const.
  if (wait != nullptr) tv = *wait;
  int rc = select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, &ex, wait ? &tv : nullptr);
  if (exceptional != nullptr) *exceptional = rc > 0 && FD_ISSET(fd, &ex);
  return rc;
}

// Gives 1 for ready, 0 for time-out and -1 for a bad handle, a failed select or an exceptional
// condition. A connection closed by the peer counts as readable; the recv that follows then
// reports the end.
int timed_check(EipcHandle* h, const EipcWait* wait, bool write) {
  const char* name = write ? "__check_write" : "__check_read";
  if (h == nullptr || h->fd < 0) return -1;
  bool ex = false;
  int rc = select_one(h->fd, write, wait, &ex);
  if (rc == 0) {
    ED_DIAG(ED_DIAG_TR2, kSock, "%s no fds from select fd %d ", name, h->fd);
    return 0;
  }
  if (rc < 0) {
    ED_DIAG(ED_DIAG_ERR, kSock, "%s error fds from select fd %d ", name, h->fd);
    if (errno != EINTR) ED_DIAG(ED_DIAG_ERR, kSock, "%s errno not EINTR %d", name, errno);
    return -1;
  }
  // The exceptional condition wins even when the socket is ready as well.
  return ex ? -1 : 1;
}

// ---- poll table ----
pollfd* g_table = nullptr;
int g_capacity = 0;
int g_count = 0;

// The index holds only until the next eipc_clear_input, which may move another entry into its
// place.
int find_entry(int fd) {
  for (int i = 0; i < g_count; ++i) {
    if (g_table[i].fd == fd) return i;
  }
  return -1;
}

short event_of(int direction) { return direction == 0 ? POLLIN : POLLOUT; }

// ---- ping ----
int g_ping_fd = -1;
uint16_t g_ping_seq = 0;

}  // namespace

EipcHandle* eipc_new_handle(int* err) {
  auto* h = static_cast<EipcHandle*>(calloc(1, sizeof(EipcHandle)));
  if (h == nullptr) {
    *err = EIPC_ENOMEM;
    return nullptr;
  }
  // The zeroed memory would mean descriptor 0, which is a valid one, and eipc_destroy_handle would
  // close it.
  h->fd = -1;
  return h;
}

// Address and port must already be in network byte order, since they are stored unchanged. The
// connect has no time limit of its own. A refused connection gives 67, other connect failures 38.
// The handle's kind stays 0, so eipc_query turns it down.
EipcHandle* eipc_create_remote_client(uint32_t ip, uint16_t port, int* err) {
  EipcHandle* h = eipc_new_handle(err);
  if (h == nullptr) return nullptr;
  h->fd = create_fd(err);
  if (h->fd < 0) {
    eipc_destroy_handle(h);
    return nullptr;
  }
  no_delay(h->fd);
  fcntl(h->fd, F_SETFD, FD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ip;
  addr.sin_port = port;
  ED_DIAG(ED_DIAG_TR2, kSock, "system call - connect()");
  int rc;
  do {
    rc = connect(h->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ED_DIAG(ED_DIAG_ERR, kSock, "cannot connect rc %d", errno);
    *err = errno == ECONNREFUSED ? EIPC_EPEER : EIPC_ESYSCALL;
    eipc_destroy_handle(h);
    return nullptr;
  }
  return h;
}

// Port 0 lets the system choose a free port; the handle then keeps 0 until eipc_query asks for the
// real one. A backlog of 0 leaves the socket bound but not listening. Each failure path destroys
// the handle, which also closes the descriptor.
EipcHandle* eipc_create_remote_server_on(uint32_t bind_ip, uint16_t port, int backlog, int* err) {
  ED_DIAG(ED_DIAG_TR2, kEipc, "eipc_create_remote_server");
  EipcHandle* h = eipc_new_handle(err);
  if (h == nullptr) return nullptr;
  h->fd = create_fd(err);
  if (h->fd < 0) {
    ED_DIAG(ED_DIAG_WNG, kEipc, "eipc_create_remote_server failed to create fd handle");
    eipc_destroy_handle(h);
    return nullptr;
  }
  h->kind = EIPC_KIND_TCP;
  fcntl(h->fd, F_SETFD, FD_CLOEXEC);
  // A fixed port must be bindable again while old connections on it are still in TIME_WAIT; a port
  // picked by the system does not need this.
  if (port != 0) {
    int one = 1;
    setsockopt(h->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = bind_ip;
  addr.sin_port = port;
  if (bind_ip == htonl(INADDR_ANY)) {
    ED_DIAG(ED_DIAG_TR2, kSock, "using address for INADDR_ANY and port %d ", ntohs(port));
  }
  ED_DIAG(ED_DIAG_TR2, kSock, "eipc_bind()");
  if (bind(h->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    *err = errno == EADDRINUSE ? EIPC_EADDRINUSE : EIPC_ESYSCALL;
    ED_DIAG(ED_DIAG_WNG, kEipc, "failed to bind");
    eipc_destroy_handle(h);
    return nullptr;
  }
  if (backlog != 0 && listen(h->fd, backlog) < 0) {
    *err = EIPC_ESYSCALL;
    ED_DIAG(ED_DIAG_WNG, kEipc, "failed to listen");
    eipc_destroy_handle(h);
    return nullptr;
  }
  h->port = port;
  return h;
}

EipcHandle* eipc_create_remote_server(uint16_t port, int backlog, int* err) {
  return eipc_create_remote_server_on(htonl(INADDR_ANY), port, backlog, err);
}

int eipc_query(EipcHandle* h, uint16_t* port, int* err) {
  ED_DIAG(ED_DIAG_TR2, kEipc, "eipc_query()");
  if (h == nullptr || h->kind != EIPC_KIND_TCP || h->fd < 0) {
    *err = EIPC_EINVAL;
    return -1;
  }
  // Asks the system once and keeps the answer, in network byte order like the rest. An accepted
  // handle also starts at 0 and gets its local port here.
  if (h->port == 0) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(h->fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
      *err = EIPC_EINVAL;
      return -1;
    }
    h->port = addr.sin_port;
  }
  *port = h->port;
  return 0;
}

EipcHandle* eipc_timed_accept(EipcHandle* server, const EipcWait* wait, int* status, int* err) {
  *status = 0;
  if (server == nullptr || server->fd < 0) {
    *err = EIPC_EINVAL;
    return nullptr;
  }
  // The handle is made before accept, so when memory runs out the connection is still waiting in
  // the backlog and not lost.
  EipcHandle* h = eipc_new_handle(err);
  if (h == nullptr) return nullptr;
  int fd = -1;
  if (select_one(server->fd, false, wait, nullptr) > 0) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    do {
      fd = accept(server->fd, reinterpret_cast<sockaddr*>(&addr), &len);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ED_DIAG(ED_DIAG_TR2, kSock, "socket accepted");
      h->fd = fd;
      // Inheriting the kind lets eipc_query accept the new handle too.
      h->kind = server->kind;
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      h->peer = static_cast<sockaddr_in*>(calloc(1, sizeof(sockaddr_in)));
      len = sizeof(sockaddr_in);
      // A peer that has already gone can make getpeername fail. Destroying the handle then closes
      // the accepted descriptor and frees the peer record, so callers who get a handle can rely on
      // `peer` being set.
      if (h->peer == nullptr || getpeername(fd, reinterpret_cast<sockaddr*>(h->peer), &len) < 0) {
        ED_DIAG(ED_DIAG_WNG, kSock, "Failed to get peer info");
        *err = EIPC_ESYSCALL;
        eipc_destroy_handle(h);
        return nullptr;
      }
      ED_DIAG(ED_DIAG_TR2, kSock, "Peer info retrieved.");
      return h;
    }
  }
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    ED_DIAG(ED_DIAG_ERR, kSock, "create_fd: EMFILE");
    *err = EIPC_EMFILE;
  } else {
    *err = EIPC_ESYSCALL;
  }
  eipc_destroy_handle(h);
  return nullptr;
}

// Ends both directions but keeps the descriptor open, so a thread blocked in recv on it wakes up
// with end of stream while the number cannot yet be reused. eipc_destroy_handle must still follow.
void eipc_shutdown(EipcHandle* h) {
  if (h == nullptr || h->fd < 0) return;
  ED_DIAG(ED_DIAG_TR2, kSock, "_imp_eipc_shutdown fd %ld  option %ld", static_cast<long>(h->fd), 2L);
  int rc = shutdown(h->fd, SHUT_RDWR);
  // ENOTCONN is expected when the socket is not or no longer connected, and so is not logged.
  if (rc < 0 && errno != ENOTCONN) {
    ED_DIAG(ED_DIAG_WNG, kSock, "_imp_eipc_shutdown shutdown - [sys errno %ld] fd %d  option %ld rc=%d",
            static_cast<long>(errno), h->fd, 2L, rc);
  }
  ED_DIAG(ED_DIAG_TR2, kSock, "_imp_eipc_shutdown fd %ld  option %ld rc=%d", static_cast<long>(h->fd), 2L, rc);
}

// Does not touch the poll table. Call eipc_clear_input for the registered directions first, or the
// table keeps polling a descriptor number that may soon belong to another socket.
void eipc_destroy_handle(EipcHandle* h) {
  if (h == nullptr) return;
  if (h->fd >= 0) {
    ED_DIAG(ED_DIAG_TR2, kSock, "fd_trace closing fd %d ", h->fd);
    ED_DIAG(ED_DIAG_TR2, kEipc, "eipc_destroy_handle close fd %d", h->fd);
    close(h->fd);
  }
  free(h->peer);
  free(h);
}

// Here the error is the plain errno and not one of the EIPC codes. A null handle becomes
// descriptor -1, which the system call rejects with EBADF.
int eipc_get_sockopts(EipcHandle* h, int level, int option, void* value, socklen_t* length, int* err) {
  int rc = getsockopt(h ? h->fd : -1, level, option, value, length);
  if (rc < 0) *err = errno;
  return rc;
}

int eipc_set_sockopts(EipcHandle* h, int level, int option, const void* value, socklen_t length, int* err) {
  int rc = setsockopt(h ? h->fd : -1, level, option, value, length);
  if (rc < 0) *err = errno;
  return rc;
}

// Loops because send may take only part of the bytes. On -1 some of them may already be on their
// way, and the count is not reported.
int _imp_do_send(int fd, const char* bytes, size_t length, int* err) {
  ED_DIAG(ED_DIAG_TR2, kSock, "send %d bytes", static_cast<int>(length));
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = EIPC_ESYSCALL;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Returns a positive count or -1, never 0, because end of stream is reported as -1 with 67. `size`
// must therefore be above 0, as an empty read would look like a closed peer. Interrupted and
// would-block reads give 68, meaning try again.
long _imp_eipc_recv_data(EipcHandle* h, char* buffer, size_t size, int flags, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = EIPC_EINVAL;
    return -1;
  }
  ED_DIAG(ED_DIAG_TR2, kSock, "fd_trace recv fd %d", h->fd);
  ssize_t n = recv(h->fd, buffer, size, flags);
  if (n > 0) return n;
  if (n == 0 || errno == EPIPE || errno == ECONNRESET || errno == ETIMEDOUT) {
    *err = EIPC_EPEER;
  } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
    *err = EIPC_EAGAIN;
  } else {
    *err = EIPC_ESYSCALL;
  }
  return -1;
}

// Folds time-out and error into 0, for callers that only need to know whether to read now.
int eipc_timed_check_recv(EipcHandle* h, const EipcWait* wait) { return timed_check(h, wait, false) == 1 ? 1 : 0; }
int _imp_eipc_timed_check_read(EipcHandle* h, const EipcWait* wait) { return timed_check(h, wait, false); }
int _imp_eipc_timed_check_write(EipcHandle* h, const EipcWait* wait) { return timed_check(h, wait, true); }

// ---- poll table ------------------------------------------------------------------------------

void eipc_input_init() {
  // A second call keeps the table and its entries, so eipc_set_input can make the table on demand.
  if (g_table != nullptr) return;
  g_capacity = 10;
  g_count = 0;
  g_table = static_cast<pollfd*>(ed_xcalloc(g_capacity, sizeof(pollfd)));
}

void eipc_input_init_close() {
  free(g_table);
  g_table = nullptr;
  g_capacity = 0;
  g_count = 0;
}

// Adds a direction to the socket's single entry, so setting read and write gives one entry with
// both events, and setting the same direction twice changes nothing.
void eipc_set_input(EipcHandle* h, int direction) {
  if (h == nullptr || h->fd < 0) {
    ED_DIAG(ED_DIAG_WNG, kPoll, "eipc_set_input nvalid handle handle->fd < 0");
    return;
  }
  if (g_table == nullptr) eipc_input_init();
  int i = find_entry(h->fd);
  if (i < 0) {
    if (g_count == g_capacity) {
      // realloc leaves the old block valid when it fails, so its result goes to a separate pointer
      // first; the table then stays as it was, without the new socket.
      auto* grown = static_cast<pollfd*>(realloc(g_table, sizeof(pollfd) * (g_capacity + 10)));
      if (grown == nullptr) return;
      g_table = grown;
      g_capacity += 10;
    }
    ED_DIAG(ED_DIAG_TR2, kPoll, "poller set for %d", h->fd);
    i = g_count++;
    g_table[i] = pollfd{h->fd, 0, 0};
  }
  g_table[i].events |= event_of(direction);
}

void eipc_clear_input(EipcHandle* h, int direction) {
  if (h == nullptr || h->fd < 0) {
    ED_DIAG(ED_DIAG_WNG, kPoll, "eipc_clear_input nvalid handle->fd < 0");
    return;
  }
  int i = find_entry(h->fd);
  if (i < 0) return;
  g_table[i].events &= static_cast<short>(~event_of(direction));
  g_table[i].revents &= static_cast<short>(~event_of(direction));
  // Fills the gap with the last entry, so order is not kept: removing index 0 of three moves index
  // 2 there and leaves two. The moved entry takes its revents along, so results of the last poll
  // stay readable. For the last entry itself only the count drops.
  if (g_table[i].events == 0) g_table[i] = g_table[--g_count];
}

// Reads what the last eipc_poll stored and does not ask the system. Error and hang-up count for
// either direction, and a bad handle also yields true, so the caller goes on to the socket call
// and meets the error there. An unregistered socket gives false.
bool eipc_check_input(EipcHandle* h, int direction) {
  if (h == nullptr || h->fd < 0) {
    ED_DIAG(ED_DIAG_WNG, kPoll, "eipc_check_input handle->fd < 0");
    return true;
  }
  int i = find_entry(h->fd);
  if (i < 0) return false;
  return (g_table[i].revents & (event_of(direction) | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

int eipc_poll(const EipcWait* wait) {
  int timeout = -1;
  // A null wait keeps -1, which is poll's value for no limit. Fractions of a millisecond are cut:
  // 1 s and 500999 us give 1500, and anything under 1000 us only looks.
  if (wait != nullptr) timeout = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
  int rc = poll(g_table, static_cast<nfds_t>(g_count), timeout);
  if (rc < 0) {
    // A signal looks like a time-out to the caller, who is expected to poll again.
    if (errno == EINTR) return 0;
    fprintf(stderr, "poll: %s\n", strerror(errno));
    return -1;
  }
  return rc;
}

int eipc_poll_count() { return g_count; }

int eipc_poll_events_ForTest(int fd) {
  int i = find_entry(fd);
  return i < 0 ? 0 : g_table[i].events;
}

// ---- reachability ----------------------------------------------------------------------------

uint16_t in_cksum(const void* bytes, int length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t sum = 0;
  int i = 0;
  // Adds big-endian 16-bit words, with an odd last byte as the high half. Bytes 01 02 03 give
  // 0x0102 + 0x0300 = 0x0402, whose complement is 0xfbfd. The carry is folded in a loop since one
  // fold can produce another: 0x1ffff gives 0x10000 and then 1.
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (i < length) sum += static_cast<uint32_t>(p[i] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Returned in network byte order, so the caller copies it into the packet as it is.
  return htons(static_cast<uint16_t>(~sum & 0xffff));
}

// Monotonic time of the process clock, for time-outs.
int ed_get_time(struct timeval* time) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(zq::env::monoNow().time_since_epoch()).count();
  time->tv_sec = static_cast<time_t>(us / 1000000);
  time->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

long ed_diff_time(const struct timeval* start, long* seconds, long* rest) {
  timeval now{};
  ed_get_time(&now);
  *seconds = now.tv_sec - start->tv_sec;
  // The parts are subtracted separately, so `rest` can be negative: from 10.9 s to 11.1 s gives 1
  // and -800000, which together make 0.2 s.
  if (rest != nullptr) *rest = now.tv_usec - start->tv_usec;
  return *seconds;
}

void ed_ping_build_ForTest(unsigned char* out, uint16_t id, uint16_t seq) {
  // Clears the checksum field too, as the sum must be taken with that field at zero. For the same
  // reason the sum is written last, once all other bytes are in place.
  memset(out, 0, 32);
  out[0] = 8;
  uint16_t nid = htons(id);
  uint16_t nseq = htons(seq);
  memcpy(out + 4, &nid, 2);
  memcpy(out + 6, &nseq, 2);
  memcpy(out + 8, "KRT ping", 8);
  uint16_t sum = in_cksum(out, 32);
  memcpy(out + 2, &sum, 2);
}

int ed_ping(uint32_t ip, int seconds) {
  if (seconds == 0) return 1;
  // The raw socket stays open for later calls, and a failed attempt leaves -1, so the next call
  // tries again. Opening one usually needs special rights.
  if (g_ping_fd < 0) {
    const protoent* p = getprotobyname("icmp");
    if (p == nullptr) {
      ED_DIAG(ED_DIAG_TR0, kEipc, "Error - icmp unknown protocol");
      return -1;
    }
    ED_DIAG(ED_DIAG_TR2, kEipc, "Creating raw socket");
    g_ping_fd = socket(AF_INET, SOCK_RAW, p->p_proto);
    if (g_ping_fd < 0) {
      ED_DIAG(ED_DIAG_TR0, kEipc, "Error creating raw socket");
      return -1;
    }
    fcntl(g_ping_fd, F_SETFD, FD_CLOEXEC);
  }
  const uint16_t id = static_cast<uint16_t>(getpid() & 0xffff);
  // Wraps from 65535 to 0. A new number for each call lets a late reply to an earlier ping be told
  // apart.
  const uint16_t seq = ++g_ping_seq;
  unsigned char packet[32];
  ed_ping_build_ForTest(packet, id, seq);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  ED_DIAG(ED_DIAG_TR2, kEipc, "calling sendto with id [%d] and seq [%d]", id, seq);
  ssize_t rc = sendto(g_ping_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ED_DIAG(ED_DIAG_TR2, kEipc, "send to returned with rc = %d", static_cast<int>(rc));
  if (rc < 0) return -1;
  timeval start{};
  ed_get_time(&start);
  ED_DIAG(ED_DIAG_TR2, kEipc, "Wait for response for %d seconds", seconds);
  int result = 0;
  long last_second = 0;
  // A raw ICMP socket also receives messages meant for other programs, so the loop reads on until
  // one matches this request or time is up. At the deadline it returns the outcome of the last
  // pass.
  for (;;) {
    long elapsed = 0;
    ed_diff_time(&start, &elapsed, nullptr);
    if (elapsed >= seconds) break;
    // Slices of 100 ms let the deadline be checked regularly. The value is built anew on each pass
    // because select may change it.
    timeval tv{0, 100000};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(g_ping_fd, &set);
    int ready = select(g_ping_fd + 1, &set, nullptr, nullptr, &tv);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = -1;
      continue;
    }
    if (ready == 0) {
      result = 0;
      if (elapsed != last_second) {
        last_second = elapsed;
        ed_sleep(0, 0);
      }
      continue;
    }
    unsigned char reply[64];
    ssize_t n = recv(g_ping_fd, reply, sizeof reply, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The IPv4 header comes first on a raw socket, and its low four bits count 4-byte words: 0x45
    // means 20 bytes. The test below ensures that the 8-byte ICMP header behind it was really
    // received.
    const int ihl = (reply[0] & 0x0f) * 4;
    if (n < ihl + 8) {
      result = -1;
      continue;
    }
    const unsigned char* icmp = reply + ihl;
    uint16_t rid;
    uint16_t rseq;
    memcpy(&rid, icmp + 4, 2);
    memcpy(&rseq, icmp + 6, 2);
    // Unreachable and time-exceeded carry the original header behind their own 8 bytes.
    if (icmp[0] == 3 || icmp[0] == 11) {
      // 20 + 8 + 20 + 8 = 56 bytes fit into the 64-byte buffer. The inner header's length comes
      // from the packet, so the end of the inner ICMP header is checked again before its
      // identifier and sequence are read.
      if (n >= ihl + 8 + 20 + 8) {
        const unsigned char* orig = icmp + 8;
        const unsigned char* oicmp = orig + (orig[0] & 0x0f) * 4;
        if (oicmp + 8 <= reply + n) {
          memcpy(&rid, oicmp + 4, 2);
          memcpy(&rseq, oicmp + 6, 2);
        }
      }
    }
    if (ntohs(rid) != id || ntohs(rseq) != seq) {
      ED_DIAG(ED_DIAG_TR2, kEipc, "invalid response - skip it");
      result = -1;
      continue;
    }
    if (icmp[0] == 3) {
      ED_DIAG(ED_DIAG_TR2, kEipc, "destination unreachable received - code %d - return error", icmp[1]);
      return -1;
    }
    if (icmp[0] == 11) {
      ED_DIAG(ED_DIAG_TR2, kEipc, "timeout exceeded received - return error");
      return -1;
    }
    if (icmp[0] == 0) ED_DIAG(ED_DIAG_TR2, kEipc, "echo reply received - return success");
    // The byte count serves as the positive result: an echo reply without IP options has 20 + 32 =
    // 52.
    return static_cast<int>(n);
  }
  return result;
}
