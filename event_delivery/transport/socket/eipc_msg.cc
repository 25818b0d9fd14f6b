// Frames and peer answers over one IPC connection.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/transport/socket/eipc.h"

// Carries framed data one way over a connected handle and bare answer words the other way. The
// sending side looks at the answers already waiting before it writes a head and its data, so a
// stop request or a closed connection is noticed first. The receiving side collects a frame over
// as many reads as it takes, with its progress in an EipcMsg record that the reading loop owns
// until the data is handed out. Answer bytes read ahead stay in the handle, so answers must be
// taken through get_peer_response_timed. The frame limit and time-out are plain process-wide
// variables without a lock.
const char* EDC_IPC_CONNECTED_MSG = "CONNECTED";
const char* EDC_IPC_SHUTDOWN_MSG = "SHUTDOWN";

namespace {

constexpr const char* kEipc = "ed_eipc";
constexpr const char* kCIpc = "ed_c_ipc";
constexpr char kStartTag[8] = {'<', 'S', 'T', 'A', 'R', 'T', '>', '>'};
// Accepted by copy_msg_hdr like the start tag, but eipc_recv_msg throws such a frame away once its
// data is read, which leaves the stream at the next head.
constexpr char kCntlTag[8] = {'<', 'C', 'N', 'T', 'L', '>', '>', '>'};

long g_max_frame = EIPC_DEFAULT_MAX_FRAME;
long g_frame_timeout_ms = EIPC_DEFAULT_FRAME_TIMEOUT_MS;

// Copies bytes instead of casting the pointer, because a place inside a byte buffer need not be
// aligned for a 32-bit word. get_word does the same for reading.
void put_word(unsigned char* at, uint32_t value) {
  uint32_t n = htonl(value);
  memcpy(at, &n, 4);
}

uint32_t get_word(const unsigned char* at) {
  uint32_t n;
  memcpy(&n, at, 4);
  return ntohl(n);
}

const char* answer_name(int code) {
  switch (code) {
    case PEER_RESPONSE_NONE: return "PEER_RESPONSE_NONE";
    case PEER_RESPONSE_SHUTDOWN: return "PEER_RESPONSE_SHUTDOWN";
    case PEER_RESPONSE_CONNECTED: return "PEER_RESPONSE_CONNECTED";
    case PEER_RESPONSE_UNKNOWN: return "PEER_RESPONSE_UNKNOWN";
    default: return "PEER_RESPONSE_INVALID";
  }
}

// Drops the error code of eipc_ssend, so callers learn only 0 for sent or 1 for failed.
int send_answer(EipcHandle* h, const char* text) {
  int err = 0;
  return eipc_ssend(h, text, static_cast<long>(strlen(text)), 0, 0, &err) == 0 ? 0 : 1;
}

}  // namespace

// Zero or a negative value restores the default of 4 MiB, so the limit can be neither zero nor
// switched off.
void eipc_set_max_frame(long bytes) { g_max_frame = bytes > 0 ? bytes : EIPC_DEFAULT_MAX_FRAME; }
long eipc_max_frame() { return g_max_frame; }
void eipc_set_frame_timeout_ms(long ms) { g_frame_timeout_ms = ms > 0 ? ms : EIPC_DEFAULT_FRAME_TIMEOUT_MS; }

// ---- writing ---------------------------------------------------------------------------------

void eipc_build_head(unsigned char* head, uint32_t length, int type, uint32_t flags) {
  // Zeroes the head first because the words at offsets 12, 16 and 24 are not written below and
  // would otherwise send stack bytes to the peer. The last word tells how many data bytes travel
  // right behind the head: 4 for a length of 10, 3 for a length of 3.
  memset(head, 0, EIPC_HEAD_SIZE);
  memcpy(head, kStartTag, 8);
  put_word(head + 8, flags);
  put_word(head + 20, static_cast<uint32_t>(type));
  put_word(head + 28, length);
  put_word(head + 32, length < 4 ? length : 4);
}

// Writes the head and up to 4 data bytes in one piece and the remainder in a second: 10 data bytes
// go out as 40 bytes and then 6. An empty message succeeds without writing, even on a bad handle.
// After a failure the peer may hold part of a frame and would read a following head as data, so
// the connection cannot carry another frame.
int eipc_send(EipcHandle* h, const char* data, long length, int type, uint32_t flags, int* err) {
  if (length <= 0) return 0;
  if (h == nullptr || h->fd < 0) {
    *err = EIPC_EINVAL;
    return -1;
  }
  unsigned char first[EIPC_HEAD_SIZE + 4];
  const long lead = length < 4 ? length : 4;
  eipc_build_head(first, static_cast<uint32_t>(length), type, flags);
  memcpy(first + EIPC_HEAD_SIZE, data, static_cast<size_t>(lead));
  if (_imp_do_send(h->fd, reinterpret_cast<char*>(first), EIPC_HEAD_SIZE + lead, err) < 0) return -1;
  if (length > lead) {
    ED_DIAG(ED_DIAG_TR2, kEipc, "Send the rest");
    if (_imp_do_send(h->fd, data + lead, static_cast<size_t>(length - lead), err) < 0) return -1;
  }
  return 0;
}

// Returns EIPC_STOP_SEND (-86) when the peer asked to stop, which callers must tell apart from -1
// for a failure; in both cases no byte of this frame was written if an answer was the cause.
int eipc_send_rtss(EipcHandle* h, const char* data, long length, int type, uint32_t flags, int* err) {
  // Every answer already there is looked at, so a SHUTDOWN behind a CONNECTED is not lost.
  const EipcWait none{0, 0};
  // The bound keeps a peer that streams answers from holding the sender here for good. CONNECTED,
  // SUSPEND and invalid data just lead to the next pass.
  for (int pass = 0; pass < 16; ++pass) {
    *err = 0;
    int answer = get_peer_response_timed(h, err, &none);
    if (answer == PEER_RESPONSE_SHUTDOWN) {
      ED_DIAG(ED_DIAG_WNG, kEipc, "eipc_send: cannot send - peer has requested STOP SEND");
      return EIPC_STOP_SEND;
    }
    if (answer == PEER_RESPONSE_UNKNOWN && *err == EIPC_EPEER) {
      // The peer closed or reset the connection: a frame written now would be lost.
      ED_DIAG(ED_DIAG_WNG, kEipc, "eipc_send: cannot send - peer closed the connection");
      return -1;
    }
    // UNKNOWN with an error other than 67 also ends the look, and the send itself then shows
    // whether the connection still works.
    if (answer == PEER_RESPONSE_NONE || answer == PEER_RESPONSE_UNKNOWN) break;
  }
  return eipc_send(h, data, length, type, flags, err);
}

// Sends bare text without a head, which is why type and flags are unnamed and ignored. The result
// is that of the write alone; the peer and SO_ERROR queries after it only feed the trace.
int eipc_ssend(EipcHandle* h, const char* text, long length, int, uint32_t, int* err) {
  if (h == nullptr || h->fd < 0) {
    *err = EIPC_EINVAL;
    return -1;
  }
  // Waits at most 100 ms for room, so a peer that does not read its answers fails this call with
  // -7 before anything is written.
  const EipcWait wait{0, 100000};
  if (_imp_eipc_timed_check_write(h, &wait) != 1) {
    ED_DIAG(ED_DIAG_WNG, kEipc, "simple send not writable fd %d", h->fd);
    *err = EIPC_ENOTWRITABLE;
    return -1;
  }
  int rc = _imp_do_send(h->fd, text, static_cast<size_t>(length), err) < 0 ? -1 : 0;
  if (EdDiag_level >= ED_DIAG_TR2) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(h->fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      char ip[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
      ED_DIAG(ED_DIAG_TR2, kEipc, "peer info [%s:%d] retrieved for fd %d", ip, ntohs(peer.sin_port), h->fd);
    } else {
      ED_DIAG(ED_DIAG_WNG, kEipc, "peer information could not be obtained ennor %d  fd %d", errno, h->fd);
    }
  }
  ed_sleep(0, 10);
  int so_error = 0;
  socklen_t len = sizeof so_error;
  int e = 0;
  int grc = eipc_get_sockopts(h, SOL_SOCKET, SO_ERROR, &so_error, &len, &e);
  ED_DIAG(ED_DIAG_TR2, kEipc, "send eipc_sockopts SO_Ennor %d eflag %d  rc %d", so_error, e, grc);
  return rc;
}

int EDC_IPC_shutdown_message(EipcHandle* h) {
  ED_DIAG(ED_DIAG_TR2, kCIpc, "send SHUTDOWN message to peer");
  if (send_answer(h, EDC_IPC_SHUTDOWN_MSG) != 0) {
    ED_DIAG(ED_DIAG_WNG, kCIpc, "ERROR %d: could not send data SHUTDOWN_MSG", errno);
    return 1;
  }
  return 0;
}

int EDC_IPC_connected_response(EipcHandle* h) {
  ED_DIAG(ED_DIAG_TR2, kCIpc, "send CONNECTED message to peer");
  if (send_answer(h, EDC_IPC_CONNECTED_MSG) != 0) {
    ED_DIAG(ED_DIAG_ERR, kCIpc, "ERROR %d: could not send CONNECTED message", errno);
    return 1;
  }
  return 0;
}

// ---- peer answers ----------------------------------------------------------------------------

int eipc_parse_answer(const char* bytes, size_t length, size_t* used) {
  struct Word {
    const char* text;
    int code;
  };
  static const Word kWords[] = {{"SHUTDOWN", PEER_RESPONSE_SHUTDOWN},
                                {"SUSPEND", PEER_RESPONSE_SUSPEND},
                                {"CONNECTED", PEER_RESPONSE_CONNECTED}};
  // Matches only at the start and needs the complete word. "CONNECTEDSHUTDOWN" gives CONNECTED
  // with 9 bytes used, and the caller's next call then sees SHUTDOWN. Without a match all bytes
  // count as used, so garbage cannot be parsed again and again.
  for (const Word& w : kWords) {
    size_t n = strlen(w.text);
    if (length >= n && memcmp(bytes, w.text, n) == 0) {
      *used = n;
      return w.code;
    }
  }
  *used = length;
  return PEER_RESPONSE_INVALID;
}

// Gives one answer per call. UNKNOWN covers a bad handle, a failed wait and a failed read, and
// only the read sets the error code, so callers should clear it beforehand to recognise a closed
// peer by 67.
int get_peer_response_timed(EipcHandle* h, int* err, const EipcWait* wait) {
  if (h == nullptr || h->fd < 0) return PEER_RESPONSE_UNKNOWN;
  // Kept bytes are used up before the socket is touched; in that case the wait does not apply and
  // the call returns at once.
  if (h->pending_length == 0) {
    int ready = _imp_eipc_timed_check_read(h, wait);
    if (ready == 0) return PEER_RESPONSE_NONE;
    if (ready < 0) return PEER_RESPONSE_UNKNOWN;
    ED_DIAG(ED_DIAG_TR2, kEipc, "peer response DATA AVAILABLE");
    long n = _imp_eipc_recv_data(h, h->pending, sizeof h->pending, 0, err);
    if (n <= 0) {
      ED_DIAG(ED_DIAG_TR2, kEipc, "%s", answer_name(PEER_RESPONSE_UNKNOWN));
      return PEER_RESPONSE_UNKNOWN;
    }
    h->pending_length = static_cast<size_t>(n);
  }
  size_t used = 0;
  int code = eipc_parse_answer(h->pending, h->pending_length, &used);
  if (code == PEER_RESPONSE_INVALID) {
    // One byte more than the buffer can hold, so the terminator fits even behind 128 received
    // bytes.
    char shown[EIPC_PENDING_MAX + 1];
    memcpy(shown, h->pending, h->pending_length);
    shown[h->pending_length] = 0;
    ED_DIAG(ED_DIAG_ERR, kEipc, "Invalid data received: %s", shown);
  }
  // The source and target ranges may overlap, hence memmove. With 17 bytes held and 9 used, the
  // last 8 move to the front.
  memmove(h->pending, h->pending + used, h->pending_length - used);
  h->pending_length -= used;
  if (code == PEER_RESPONSE_INVALID || code == PEER_RESPONSE_SUSPEND) {
    ED_DIAG(ED_DIAG_WNG, kEipc, "%s", answer_name(PEER_RESPONSE_INVALID));
  } else {
    ED_DIAG(ED_DIAG_TR2, kEipc, "%s", answer_name(code));
  }
  return code;
}

// ---- reading frames --------------------------------------------------------------------------

EipcMsg* create_new_msg() { return static_cast<EipcMsg*>(calloc(1, sizeof(EipcMsg))); }

void destroy_msg(EipcMsg* m) {
  if (m == nullptr) return;
  free(m->data);
  free(m->partial);
  free(m);
}

// Needs all 36 bytes at `head`. On failure the record may already hold the new length without a
// matching buffer, so it must be destroyed and not read into.
int copy_msg_hdr(EipcMsg* m, const unsigned char* head, long bytes_received, int* err) {
  if (memcmp(head, kStartTag, 8) != 0 && memcmp(head, kCntlTag, 8) != 0) {
    fprintf(stderr, "Corrupted IPC message received\n");
    *err = EIPC_ECORRUPT;
    return -1;
  }
  memcpy(m->tag, head, 8);
  m->sender_word = get_word(head + 8);
  m->type = get_word(head + 20);
  m->length = get_word(head + 28);
  m->leading = get_word(head + 32);
  // The length comes from the peer: refused before anything is allocated for it.
  if (static_cast<long>(m->length) > g_max_frame || m->length > 0x7fffffffu) {
    ED_DIAG(ED_DIAG_ERR, kEipc, "frame of %lu bytes exceeds the maximum of %ld", static_cast<unsigned long>(m->length),
            g_max_frame);
    *err = EIPC_ECORRUPT;
    return -1;
  }
  // Releases the buffer of an earlier head in the same record. A zero length leaves the pointer
  // null.
  free(m->data);
  m->data = nullptr;
  if (m->length > 0) {
    m->data = static_cast<char*>(malloc(m->length));
    if (m->data == nullptr) {
      *err = EIPC_ENOMEM;
      return -1;
    }
  }
  // Counts data bytes that came with the head, limited by the leading word and the length, and
  // never below 0. Both callers here pass exactly 36, so `beyond` is 0 and reading starts at the
  // first data byte.
  long beyond = bytes_received - static_cast<long>(EIPC_HEAD_SIZE);
  long lead = m->leading < m->length ? m->leading : m->length;
  m->received = beyond < lead ? (beyond > 0 ? beyond : 0) : lead;
  return 0;
}

// Moves one frame forward and keeps its state in `*slot`, which is null before the first call.
// Error 68 means call again with the same slot once more bytes are there. After other errors the
// caller must destroy whatever the slot still holds.
int eipc_recv_msg(EipcHandle* h, EipcMsg** slot, int* err) {
  EipcMsg* m = *slot;
  if (m == nullptr) {
    unsigned char head[EIPC_HEAD_SIZE] = {};
    ED_DIAG(ED_DIAG_TR2, kEipc, "receiving header");
    long n = _imp_eipc_recv_data(h, reinterpret_cast<char*>(head), EIPC_HEAD_SIZE, 0, err);
    if (n < 0) {
      ED_DIAG(ED_DIAG_TR2, kEipc, "No HEADER");
      return -1;
    }
    m = create_new_msg();
    if (m == nullptr) {
      *err = EIPC_ENOMEM;
      return -1;
    }
    *slot = m;
    // A short head is saved in the record, since the bytes are already gone from the socket.
    if (n < static_cast<long>(EIPC_HEAD_SIZE)) {
      m->received = -1;
      m->partial = static_cast<char*>(calloc(40, 1));
      if (m->partial == nullptr) {
        *err = EIPC_ENOMEM;
        return -1;
      }
      memcpy(m->partial, head, static_cast<size_t>(n));
      m->held = static_cast<size_t>(n);
      *err = EIPC_EAGAIN;
      return -1;
    }
    if (copy_msg_hdr(m, head, n, err) < 0) return -1;
  } else if (m->partial != nullptr) {
    ED_DIAG(ED_DIAG_WNG, kEipc, "Get rest of header");
    // Asks only for what is missing: with 20 bytes held it reads at most 16, so it cannot run into
    // the data behind the head or past the buffer.
    long n = _imp_eipc_recv_data(h, m->partial + m->held, EIPC_HEAD_SIZE - m->held, 0, err);
    if (n < 0) return -1;
    m->held += static_cast<size_t>(n);
    if (m->held < EIPC_HEAD_SIZE) {
      m->received = -1;
      *err = EIPC_EAGAIN;
      return -1;
    }
    if (copy_msg_hdr(m, reinterpret_cast<unsigned char*>(m->partial), static_cast<long>(EIPC_HEAD_SIZE), err) < 0) {
      return -1;
    }
    // From here a null `partial` tells later calls that the head is complete and only data is
    // missing.
    free(m->partial);
    m->partial = nullptr;
    m->held = 0;
  }
  // A short read leaves with 68 and the count kept, so the next call continues at `data +
  // received`. A frame without data skips the loop.
  while (m->received < static_cast<long>(m->length)) {
    ED_DIAG(ED_DIAG_TR2, kEipc, "receiving data %d bytes", static_cast<int>(m->length - m->received));
    long n = _imp_eipc_recv_data(h, m->data + m->received, m->length - static_cast<size_t>(m->received), 0, err);
    if (n < 0) return -1;
    m->received += n;
    if (m->received < static_cast<long>(m->length)) {
      *err = EIPC_EAGAIN;
      return -1;
    }
  }
  if (memcmp(m->tag, kCntlTag, 8) == 0) {
    *err = EIPC_ECORRUPT;
    destroy_msg(m);
    *slot = nullptr;
    return -1;
  }
  return 0;
}

// The caller owns the returned record. On failure the half-read record is freed here, so the frame
// cannot be resumed.
EipcMsg* eipc_int_recv_msg(EipcHandle* h, int* err) {
  EipcMsg* slot = nullptr;
  // One deadline covers all the reads that follow, so a peer sending a byte now and then does not
  // extend it.
  const int64_t deadline = ed_now_us() + g_frame_timeout_ms * 1000;
  for (;;) {
    int rc = eipc_recv_msg(h, &slot, err);
    ED_DIAG(ED_DIAG_TR2, kEipc, "status %d   done %d  error %d", rc, rc == 0 ? 1 : 0, *err);
    if (rc == 0) return slot;
    if (*err != EIPC_EAGAIN) break;
    *err = 0;
    // The rest of a started frame must come within the frame time-out.
    const int64_t left = deadline - ed_now_us();
    if (left <= 0) {
      *err = EIPC_EPEER;
      break;
    }
    // Splits the remaining microseconds: 9500000 becomes 9 s and 500000 us.
    EipcWait wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    if (_imp_eipc_timed_check_read(h, &wait) != 1) {
      *err = EIPC_EPEER;
      break;
    }
  }
  destroy_msg(slot);
  return nullptr;
}

int eipc_recv(EipcHandle* h, char** data, long* length, int* type, uint32_t* sender_word, int* err) {
  ED_DIAG(ED_DIAG_TR2, kEipc, "eipc_recv()");
  *data = nullptr;
  *length = 0;
  EipcMsg* m = eipc_int_recv_msg(h, err);
  if (m == nullptr) return -1;
  *data = m->data;
  *length = static_cast<long>(m->length);
  *type = static_cast<int>(m->type);
  *sender_word = m->sender_word;
  // Ownership of the data has passed to the caller, who must free it; without this line
  // destroy_msg would free it too.
  m->data = nullptr;
  destroy_msg(m);
  return 0;
}

// ---- connect and wait for CONNECTED ----------------------------------------------------------

EipcHandle* eipc_create_remote_client_cts(uint32_t ip, uint16_t port, int* err, int wait_ms) {
  ED_DIAG(ED_DIAG_TR2, kEipc, "create_remote_client");
  EipcHandle* h = eipc_create_remote_client(ip, port, err);
  // A negative wait returns the connected handle without waiting for an answer, 0 waits without
  // limit, and a positive value is a budget in milliseconds.
  if (h == nullptr || wait_ms < 0) return h;
  if (wait_ms == 0) {
    ED_DIAG(ED_DIAG_TR1, kEipc, "wait for connection response..indefinitely");
    const EipcWait none{0, 0};
    for (;;) {
      int answer = get_peer_response_timed(h, err, &none);
      if (answer == PEER_RESPONSE_CONNECTED) {
        ED_DIAG(ED_DIAG_TR1, kEipc, "received 'connected' response");
        return h;
      }
      if (answer == PEER_RESPONSE_UNKNOWN) break;  // the receiver closed before answering
      if (answer == PEER_RESPONSE_NONE) {
        ED_DIAG(ED_DIAG_TR2, kEipc, "waiting for connection response..indefinitely");
        ed_sleep(0, 100);
        ed_sleep(0, 100);
      }
    }
  } else {
    int remaining = wait_ms;
    int pause = 100;
    int shown = -1;
    while (remaining > 0) {
      const EipcWait half{0, 500000};
      int answer = get_peer_response_timed(h, err, &half);
      // Each pass costs the full 500 even if an answer came sooner, which bounds the number of
      // passes when the peer sends other answers. From 1000, an idle first pass leaves 500 and
      // then 400 after the pause; the second takes it to -100 and ends the loop.
      remaining -= 500;
      if (answer == PEER_RESPONSE_CONNECTED) {
        ED_DIAG(ED_DIAG_TR1, kEipc, "received 'connected' response");
        return h;
      }
      if (answer == PEER_RESPONSE_UNKNOWN) break;  // closed: no answer can come any more
      if (answer != PEER_RESPONSE_NONE) continue;
      // Rounds up for the log: 2500 left gives 3, which is shown, while 1900 gives 2, which is
      // not.
      int seconds = remaining / 1000 + 1;
      if (seconds != shown && seconds % 3 == 0) {
        ED_DIAG(ED_DIAG_TR1, kEipc, "waiting for connection response..nearly %d %s remaining", seconds,
                seconds == 1 ? "second" : "seconds");
      }
      shown = seconds;
      if (remaining < pause) {
        pause = remaining < 0 ? 0 : remaining;
        ED_DIAG(ED_DIAG_TR2, kEipc, "finishing wait for connection");
      }
      remaining -= pause;
      ed_sleep(0, pause);
    }
  }
  ED_DIAG(ED_DIAG_WNG, kEipc, "connection timed out");
  ED_DIAG(ED_DIAG_WNG, kEipc, "connection could not be established");
  eipc_destroy_handle(h);
  return nullptr;
}
