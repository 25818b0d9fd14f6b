// Transport records of the event console client: a transport (Transport_t) with its parameters
// (TransportInfo) and its operation table, filled per transport type; one unit of traffic
// (TransportData); and the definitions of transports and channels read from the handle's
// configuration keys (transport name or channel name followed directly by a key suffix).
// Threads: a transport is used by one thread at a time (the transport controller takes no lock
// around sends and receives); definitions are read-only once made.
// Ownership: a TransportInfo owns its location and channel names; its local record belongs to
// the transport type (made by create, freed by destroy).
#pragma once

#include <cstdint>

#include "event_delivery/lib/mox_handle.h"
#include "event_delivery/lib/sl_list.h"

// Transport type codes (the transport's `Type` key).
constexpr int TT_NONE = 0;
constexpr int TT_VSK = 1;
constexpr int TT_FILE = 2;
constexpr int TT_SOCKET = 3;
constexpr int TT_MQ = 4;
constexpr int TT_CONSOLE = 5;
constexpr int TT_QVD = 6;
constexpr int TT_IPC = 7;

// Connection modes of a TransportInfo.
constexpr int TC_CONNECTIONLESS = 0;
constexpr int TC_CONNECTION_ORIENTED = 1;
constexpr int TC_CONNECTION_FROM_CONFIG = 2;

// Results of create/init/open that mean failure.
constexpr int TR_FAIL = 2;
constexpr int TR_FAIL_HARD = 3;

struct Transport_t;

struct TransportInfo {
  void* local;              // owned by the transport type
  Transport_t* transport;   // back pointer
  int kind;                 // MOX_KIND_SENDER (initial) or MOX_KIND_RECEIVER
  char* location;           // owned, may be null
  uint16_t port;
  int pass_through;         // read by no transport type
  int connection_mode;      // TC_CONNECTION_FROM_CONFIG initially
  int channel_count;
  char** channel_names;     // owned, channel_count entries
  int skip;                 // cleared before every send and receive
  void* spare[3];
};

struct TransportData {
  int length;
  uint16_t borrowed;        // 1: data is not owned by this record
  int spare1;
  int spare2;
  int requested_size;       // for receive: the largest buffer wanted
  char* data;
};

typedef int (*TrOpFn)(TransportInfo* info);
typedef int (*TrDataFn)(TransportInfo* info, TransportData* data);
typedef int (*TrCheckFn)(TransportInfo* info, int check);

struct TransportOps {
  TrOpFn init;
  TrOpFn open;
  TrOpFn close;
  TrDataFn send;
  TrDataFn receive;
  TrOpFn create;
  TrOpFn destroy;
  TrOpFn connection_status;
  void* spare;
  TrCheckFn stop_receivers;
};

struct Transport_t {
  void* spare;
  MoxHandle* handle;
  TransportInfo* info;      // owned
  int type;
  int retry_interval;       // seconds
  int retry_count;
  TransportOps ops;
};

Transport_t* newTransport();
void clearTransport(Transport_t* t);
void destroyTransportInfo(TransportInfo* info);
void destroyTransport_t(Transport_t* t);

TransportData* newTransportData();
void destroyTransportData(TransportData* d);
void destroyTransportData_raw(char* data);
// Replaces the data with a copy of n bytes.
void setTransportData(TransportData* d, const char* data, int n);
// A copy of n bytes plus a terminating NUL.
void setTransportData_wnull(TransportData* d, const char* data, int n);
// Adopts `data` without copying; the record does not own it.
void setTransportData_raw(TransportData* d, char* data, int n);

// The handle owning a transport's parameters (null for a broken chain).
MoxHandle* tr_handle(const TransportInfo* info);

// ---- definitions ---------------------------------------------------------------------------

struct TransportDefinition {
  char* name;
  int type;
  char** channel_names;
  int channel_count;
  int retry_interval;
  int retry_count;
};

struct ChannelDefinition {
  char* name;
  SL_List* pairs;   // mox_env_t*, in key table order
};

// Reads "TransportList" into the handle's transport names; the number of entries.
int evaluate_transport_list(MoxHandle* handle);
const char* transportToString(int type);
TransportDefinition* getTransportDefinition(MoxHandle* handle, const char* name);
int destroyTransportDefinition(TransportDefinition* def);
ChannelDefinition* getChannelDefinition(MoxHandle* handle, const char* name);
int destroyChannelDefinition(ChannelDefinition* def);
const char* getChannelValue(const ChannelDefinition* def, const char* key);
const char* getPrefixKeyInfo_str(const MoxHandle* handle, const char* prefix, const char* key);
int getPrefixKeyInfo_int(const MoxHandle* handle, const char* prefix, const char* key);
void printChannelDef(const ChannelDefinition* def);
void printChannelDef_tab(const ChannelDefinition* def);
void mox_env_delete(void* pair);
int mox_env_search(void* pair, const void* name);
int ed_env_walk(void* pair, int position);
// Frees the handle's transport names.
void free_transport_names(MoxHandle* handle);
