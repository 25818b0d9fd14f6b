// IPC sockets and framed messages of the socket transport: the IPC handle around one TCP
// socket (client connect, server bind/listen, timed accept, raw send and receive with the
// library's error codes), readiness tests, the process-wide poll table over all receiver
// sockets, the ICMP echo reachability test, and on top the frames (36-byte head + data) that a
// sender writes and the unframed peer answers ("CONNECTED", "SHUTDOWN") that a receiver writes.
// Threads: a handle is read by one thread and written by one thread at a time; the poll table
// and the ping socket are process-wide and unlocked (the poll table is used under the socket
// transport's pool lock, pings come from the sending thread).
// Safety: a frame whose announced data length exceeds the process-wide maximum
// (eipc_set_max_frame) is refused before any allocation (error 73), and a frame must complete
// within the frame time-out once its first bytes arrived (error 67), so a peer can neither make
// the receiver allocate at will nor hold it on a half-sent frame. Peer answers that arrive
// together are each reported in turn (the bytes after the first answer are kept in the handle).
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// Error codes of the IPC layer.
constexpr int EIPC_EINVAL = 29;
constexpr int EIPC_EADDRINUSE = 31;
constexpr int EIPC_ENOMEM = 32;
constexpr int EIPC_ESYSCALL = 38;
constexpr int EIPC_ENOSPC = 61;
constexpr int EIPC_EMFILE = 66;
constexpr int EIPC_EPEER = 67;
constexpr int EIPC_EAGAIN = 68;
constexpr int EIPC_ECORRUPT = 73;
constexpr int EIPC_ENOTWRITABLE = -7;
constexpr int EIPC_STOP_SEND = -86;

constexpr int EIPC_KIND_TCP = 1;
constexpr size_t EIPC_PENDING_MAX = 128;

struct EipcHandle {
  int fd;                    // -1 when none
  int kind;                  // EIPC_KIND_TCP for servers and what they accept
  struct sockaddr_in* peer;  // owned, set on accept
  uint16_t port;             // network byte order
  // Peer answer bytes received behind an answer already reported.
  char pending[EIPC_PENDING_MAX];
  size_t pending_length;
};

// Seconds-and-microseconds wait; a null wait means no limit.
typedef struct timeval EipcWait;

EipcHandle* eipc_new_handle(int* err);
EipcHandle* eipc_create_remote_client(uint32_t ip, uint16_t port, int* err);
// Listens on `bind_ip` (network order; INADDR_ANY for every address).
EipcHandle* eipc_create_remote_server_on(uint32_t bind_ip, uint16_t port, int backlog, int* err);
EipcHandle* eipc_create_remote_server(uint16_t port, int backlog, int* err);
EipcHandle* eipc_timed_accept(EipcHandle* server, const EipcWait* wait, int* status, int* err);
void eipc_shutdown(EipcHandle* handle);
void eipc_destroy_handle(EipcHandle* handle);
int eipc_query(EipcHandle* handle, uint16_t* port, int* err);
int eipc_get_sockopts(EipcHandle* handle, int level, int option, void* value, socklen_t* length, int* err);
int eipc_set_sockopts(EipcHandle* handle, int level, int option, const void* value, socklen_t length, int* err);
int _imp_do_send(int fd, const char* bytes, size_t length, int* err);
long _imp_eipc_recv_data(EipcHandle* handle, char* buffer, size_t size, int flags, int* err);
int eipc_timed_check_recv(EipcHandle* handle, const EipcWait* wait);
int _imp_eipc_timed_check_read(EipcHandle* handle, const EipcWait* wait);
int _imp_eipc_timed_check_write(EipcHandle* handle, const EipcWait* wait);

// Poll table; direction 0 is reading, 1 writing.
void eipc_input_init();
void eipc_input_init_close();
void eipc_set_input(EipcHandle* handle, int direction);
void eipc_clear_input(EipcHandle* handle, int direction);
bool eipc_check_input(EipcHandle* handle, int direction);
int eipc_poll(const EipcWait* wait);
// Entries in use (for tests).
int eipc_poll_count();
// The requested events of fd's entry, 0 when it has none (for tests).
int eipc_poll_events_ForTest(int fd);

// ICMP echo test: > 0 reachable, 0 no answer in time, -1 error or refusal; 1 for 0 seconds.
int ed_ping(uint32_t ip, int seconds);
uint16_t in_cksum(const void* bytes, int length);
int ed_get_time(struct timeval* time);
long ed_diff_time(const struct timeval* start, long* seconds, long* rest);
// Builds the 32-byte echo request with the given identifier and sequence (host order).
void ed_ping_build_ForTest(unsigned char* out, uint16_t id, uint16_t seq);

// ---- frames and peer answers ---------------------------------------------------------------

constexpr size_t EIPC_HEAD_SIZE = 36;
constexpr int EIPC_MSG_DATA = 0;
constexpr int EIPC_MSG_END = 1;
constexpr long EIPC_DEFAULT_MAX_FRAME = 4L * 1024 * 1024;
constexpr long EIPC_DEFAULT_FRAME_TIMEOUT_MS = 10000;

// Peer answer codes of get_peer_response_timed.
constexpr int PEER_RESPONSE_NONE = 0;
constexpr int PEER_RESPONSE_SHUTDOWN = 1;
constexpr int PEER_RESPONSE_SUSPEND = 3;
constexpr int PEER_RESPONSE_CONNECTED = 5;
constexpr int PEER_RESPONSE_INVALID = 86;
constexpr int PEER_RESPONSE_UNKNOWN = 99;

extern const char* EDC_IPC_CONNECTED_MSG;
extern const char* EDC_IPC_SHUTDOWN_MSG;

// Largest data length a frame may announce (bytes, > 0) and the time a started frame may take.
void eipc_set_max_frame(long bytes);
long eipc_max_frame();
void eipc_set_frame_timeout_ms(long ms);

// The receiver's view of one frame.
struct EipcMsg {
  char tag[8];
  uint32_t sender_word;
  uint32_t type;
  uint32_t length;
  uint32_t leading;
  char* data;         // exactly `length` bytes, malloc'd
  long received;      // data bytes received; -1 while the head is incomplete
  char* partial;      // 40 bytes while the head is incomplete
  size_t held;        // head bytes held in `partial`
};

EipcMsg* create_new_msg();
void destroy_msg(EipcMsg* msg);
// Fills a record from a complete 36-byte head; 0, or -1 with 73 (tag, over-long) or 32.
int copy_msg_hdr(EipcMsg* msg, const unsigned char* head, long bytes_received, int* err);
// Encodes a head (36 bytes) for `length` data bytes.
void eipc_build_head(unsigned char* head, uint32_t length, int type, uint32_t flags);

int eipc_send(EipcHandle* handle, const char* data, long length, int type, uint32_t flags, int* err);
int eipc_send_rtss(EipcHandle* handle, const char* data, long length, int type, uint32_t flags, int* err);
int eipc_ssend(EipcHandle* handle, const char* text, long length, int type, uint32_t flags, int* err);
int EDC_IPC_connected_response(EipcHandle* handle);
int EDC_IPC_shutdown_message(EipcHandle* handle);
int get_peer_response_timed(EipcHandle* handle, int* err, const EipcWait* wait);
// Reads the answer at the start of `bytes`; its code and the bytes it takes (all for garbage).
int eipc_parse_answer(const char* bytes, size_t length, size_t* used);
int eipc_recv(EipcHandle* handle, char** data, long* length, int* type, uint32_t* sender_word, int* err);
int eipc_recv_msg(EipcHandle* handle, EipcMsg** slot, int* err);
EipcMsg* eipc_int_recv_msg(EipcHandle* handle, int* err);
EipcHandle* eipc_create_remote_client_cts(uint32_t ip, uint16_t port, int* err, int wait_ms);
