// The SOCKET transport: events over TCP, one frame per event, to a list of targets (event
// servers in order of preference, or the local ports a receiver listens on).
// A sender delivers each event to the first reachable target (optional ICMP ping and
// clear-to-send check); connectionless by default (a connection per event), or
// connection-oriented (one connection, returning to the first target when it can).
// A receiver listens on every target that names this host (and a clear-to-send port), registers
// them with the local portmapper when asked, pools the accepted connections and hands received
// events to the transport controller.
// Threads: the sending side is used by one thread at a time and takes no lock; a receiver's
// pool is guarded by the pool lock "socket_plocal lock", shared with its accept threads.
// Receivers listen on `ReceiverAddress` (default every address) and, with `AllowedPeers`, take
// connections only from the listed hosts; a frame may announce at most `MaxFrameSize` bytes.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/transport/socket/edc_ipc.h"
#include "event_delivery/transport/transport.h"

constexpr int TARGET_KIND_SENDER = 1;
constexpr int TARGET_KIND_RECEIVER = 2;
constexpr int HOST_FORM_NAME = 1;
constexpr int HOST_FORM_NUMERIC = 0;
constexpr int HOST_FORM_UNRESOLVED = 2;
constexpr int MOX_SERVER_PROGRAM = 100033057;
constexpr int MOX_SERVER_CTS_PROGRAM = 100033059;
constexpr int PORT_UNAVAILABLE_WAIT = 1;
constexpr int PORT_UNAVAILABLE_ERROR = 2;
constexpr int MAX_ALLOWED_PEERS = 32;

struct Target_t {
  char* name;
  char* host;
  char* canonical;
  uint32_t address;   // network order
  uint16_t port;      // network order
  unsigned char port_given;
  int host_form;
  int portmapper;
  char* program_name;
  int program;
  int version;
  int cts;
  Target_t* cts_target;  // owned
};

struct SocketLocalTr;

struct SocketReceiver {
  int target_index;
  EipcHandle* server;  // atomic: the accept thread may destroy it (under server_lock)
  EdcAcceptRecord accept;
  EdLock* server_lock;
  int portmapper;
  char* program_name;
  int program;
  int version;
  int registered_version;
  int registered_program;
  int queue_length;
  int cts;
  int port;            // listening port, host order, once started
  int receiver_index;  // private data of its channels
  TransportInfo* info;
};

struct SocketLocalTr {
  char* connected_name;
  int open;
  int initialised;
  int force_portmapper;
  int poll_seconds;
  int poll_useconds;
  int target_count;
  int target_slots;
  int port_unavailable;
  Target_t** targets;
  int delivery;  // 1 connection-oriented, 0 connectionless
  EipcHandle* connection;
  int receive_retries;
  int receive_retry_interval;
  int spare_word;
  int current;
  int event_max;
  int packet_max;
  EdcPool* pool;
  TransportInfo* info;
  SocketReceiver** receivers;  // receiver_count + 1 slots, the last empty
  SocketReceiver* cts_receiver;
  int receiver_count;
  int max_connections;
  int connection_safety;
  int queue_length;
  EdLock* pool_lock;
  int connections_made;
  int send_rtss;
  int stop_accept;
  int send_cts;
  int timeout_rtss;
  int timeout_cts;
  int respect_rtss;
  int remember_port;
  int quick_normal;
  int quick_shutdown;
  int event_count;
  void* spare;
  // Receivers: bind address (network order) and the accepted peers.
  uint32_t bind_address;
  uint32_t allowed_peers[MAX_ALLOWED_PEERS];
  int allowed_count;
};

// ---- operation table ----
int socket_createTransport(TransportInfo* info);
int socket_initTransport(TransportInfo* info);
int socket_openTransport(TransportInfo* info);
int socket_closeTransport(TransportInfo* info);
int socket_sendOnTransport(TransportInfo* info, TransportData* data);
int socket_receiveOnTransport(TransportInfo* info, TransportData* data);
int socket_destroyTransport(TransportInfo* info);
int socket_connectionStatus(TransportInfo* info);
int socket_stop_receivers(TransportInfo* info, int check);
void setforSocketTransport(Transport_t* t);
// Suspend / resume the accept threads of every listening receiver; the number of receivers.
int suspend_receivers_accepting(SocketLocalTr* local);
int resume_receivers_accepting(SocketLocalTr* local);
// The configuration report (a fresh text).
char* dump_transport_def(const SocketLocalTr* local);
SocketLocalTr* socket_local(TransportInfo* info);

// ---- targets ----
int ed_socket_targets(TransportInfo* info, const char* location, uint16_t port);
int establish_targets(TransportInfo* info, const char* location, uint16_t port);
int alloc_targets(SocketLocalTr* local, int n);
int reset_targets(TransportInfo* info, int force_off);
int legacy_to_targets(TransportInfo* info, int channel_targets, int first_number, int default_location);
Target_t* channel_to_target(const ChannelDefinition* def, int kind, int default_location, int force_portmapper);
Target_t* legacy_to_target(const char* location, const char* port, int kind, int force_portmapper,
                           int default_location);
void channel_port(const ChannelDefinition* def, Target_t* target, int force_portmapper, int cts);
void create_cts_target(Target_t* target, const char* port, int force_portmapper);
int check_validity(Target_t** target, int kind);
Target_t* createTarget_t();
Target_t* cloneTarget_t(const Target_t* target);
void destroyTarget_t(Target_t* target);
int name_resolute(const char* text, char** canonical, uint32_t* address);
int target_resolute(Target_t* target);
int determine_type(const char* text, uint32_t* address);
int reachable_host(const char* text);
int hostcmp(const char* name, const Target_t* target);
char* getThisHostLongName(uint32_t* address);
char* getThisHostShortName(uint32_t* address);
uint32_t getThis_address();
uint16_t mox_get_port_for_target(const Target_t* target);
uint16_t mox_get_port(struct sockaddr_in* address);
uint16_t mox_get_cts_port(struct sockaddr_in* address);
// The portmapper's port (host order) for program/version/protocol at `address`; 0 when none.
uint16_t mox_pmap_getport(struct sockaddr_in* address, unsigned long program, unsigned long version,
                          unsigned int protocol);
// Registration with the local portmapper; true on success.
bool mox_pmap_set(unsigned long program, unsigned long version, int protocol, uint16_t port);
bool mox_pmap_unset(unsigned long program, unsigned long version);
// The RPC error status of the last portmapper query (14 failure, 15 not registered, 0 none).
int mox_pmap_status();
// Resolves an RPC program name through the system's table; 0 when it is not there.
int mox_rpc_number(const char* name);
char* targetStr(const Target_t* target);
char* host_ip_str(const Target_t* target);
char* printTarget_str(const Target_t* target);
void printTarget(const Target_t* target);
void printTargett(const Target_t* target, int flag);
void print_target_host(const Target_t* target);
int fd_set_async(int fd);
void* mox_get_port_range();
int mox_get_disp_flags();
void* big_malloc(size_t size);
void big_free(void* ptr);
