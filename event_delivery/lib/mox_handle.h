// The handle record of the event console client library (MoxHandle) and its event manager: the
// one object through which an application sends event texts (a sender) or takes them in (a
// receiver). Only the record lives here, so that the cache, the transports and the transport
// controller can read the parts of it they need; creating, using and destroying a handle is the
// client layer's (event_delivery/client/mox_client.h).
// Threads: the record is built and torn down on the caller's thread; afterwards the flush thread
// and the receiver thread read it, and only the transport controller writes the active
// transport fields.
// Invariants: every owned pointer is either null or owned by exactly this handle.
#pragma once

#include <cstdio>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_text.h"

struct EventCache;
struct CacheController;
struct TransportController;
struct Transport_t;
struct MoxHandle;

constexpr int MOX_KIND_SENDER = 1;
constexpr int MOX_KIND_RECEIVER = 2;
constexpr int MOX_MAX_LOCATIONS = 8;
constexpr int MOX_SECURE_TRANSPORT_TYPE = 6;

// Event manager mode.
constexpr int EM_MODE_DIRECT = 0;
constexpr int EM_MODE_CACHED = 1;

typedef int (*EmPutFn)(MoxHandle* handle, const char* text, int length);
typedef char* (*EmGetFn)(MoxHandle* handle, int size, int* length);
typedef int (*EmGetManyFn)(MoxHandle* handle, int count);
typedef int (*EmCallbackFn)(MoxHandle* handle, const char* text, int length);
// What the flush thread and the receiver hand events to: > 0 means accepted.
typedef int (*MoxProcessFn)(MoxHandle* handle, const char* text, int length);

struct EventManager {
  int max_count;  // 1
  int count;
  int mode;       // EM_MODE_CACHED or EM_MODE_DIRECT
  MoxHandle* owner;
  EmPutFn put;
  EmGetFn get;
  EmGetManyFn get_many;
  EmCallbackFn first_chance;  // no operation sets it
  EmCallbackFn app_callback;
};

struct MoxHandle {
  AgentInfo* agent_info;                    // owned
  char* server_locations[MOX_MAX_LOCATIONS];  // owned
  FILE* output_stream;                      // closed at destroy when set
  int location_count;
  int retry_interval;
  int ping_timeout;
  int ping_calls;
  MoxCodeSets code_sets;                    // local and server converters
  unsigned char in_flush_events;
  unsigned char test_mode;
  unsigned char no_filtering;
  unsigned char no_utf8_conversion;
  EventCache* event_cache;                  // owned; its pCC is the cache controller
  int active_transport_type;
  Transport_t* active_transport;            // set by the transport controller
  EventManager* event_manager;              // owned
  TransportController* transport_controller;  // owned
  int transport_name_count;
  char** transport_names;                   // owned
  unsigned char correlation_on;
  char* correlation_config_location;        // owned
  void* state_correlator;
  unsigned char* internal_server_data;      // 8 bytes when "InMoxServer" = YES
  int destroying;
  int kind;                                 // MOX_KIND_SENDER or MOX_KIND_RECEIVER
};

// The handle's configuration: its own AgentInfo, or null (the process-wide one) without a handle.
inline AgentInfo* mox_handle_info(const MoxHandle* handle) {
  return handle != nullptr ? handle->agent_info : nullptr;
}
