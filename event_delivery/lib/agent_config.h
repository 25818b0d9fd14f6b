// Agent configuration of the event console client: key=value lines and filter lines read from
// an agent configuration file into an AgentInfo record. One process-wide record (filled by
// mox_agent_init) and one per handle (a deep copy of the process-wide one, completed from the
// handle's own file). Every other part asks for its values here by key.
// Threads: records are written during initialisation and handle creation on one thread and only
// read afterwards (flush and receiver threads); nothing here takes a lock. Where an operation
// names a handle, it takes the handle's AgentInfo; null means the process-wide record.
#pragma once

#include <cstddef>
#include <cstdio>

#include "event_delivery/lib/sl_list.h"

struct mox_env_t {
  char* key;    // owned
  char* value;  // owned
};

struct AgentInfo {
  char* buffer_path;           // cache file path ("BufEvtPath"), owned
  int max_size;                // cache size in bytes
  int shrink_size;             // shrink size in bytes
  int read_blk_len;            // read block length in bytes
  int event_max_size;          // longest event accepted by the put path (0 = no limit)
  int flush_rate;              // events per minute for the flush thread (0..65535)
  unsigned char initialized;   // buffer settings have been read
  unsigned char do_buffer;     // events go through the cache
  int maxPacketSize;           // packet size for cache reads (0 = one event at a time)
  unsigned char persistence;   // the cache lives in a file (else in memory)
  SL_List* env_list;           // mox_env_t*, file order
  SL_List* pre_filters;        // ed_prefilter*
  SL_List* event_filters;      // submission filters ("Filter:")
  SL_List* cache_filters;      // cache filters ("FilterCache:")
  int filter_in;               // "FilterMode" matches "IN"
  int pre_filter_in;           // "PreFilterMode" matches "IN"
};

// Portmapper settings read from the configuration (used by the socket transport).
struct AgentPortmapSettings {
  long try_seconds;
  long try_usec;
  long total_seconds;
  long total_usec;
  int verify;
};
extern AgentPortmapSettings gAgentPortmap;

constexpr const char* AC_DEFAULT_CONFIG_FILE = "/etc/Brasko/moxad_krt.conf";
constexpr const char* AC_DEFAULT_CACHE_FILE = "/etc/Brasko/mox/cache";
constexpr const char* AC_DIAG_PROGRAM = "mox_ed";

AgentInfo* ac_create();
void ac_destroy(AgentInfo* info);
// Deep copy of src into dst (filters compiled again); pairs of dst with the same key are replaced.
void ac_copy(AgentInfo* dst, const AgentInfo* src);
AgentInfo* gglobal_agent_info();

// Reads `file` (null: the default, see below) into handle_info (null: the process-wide record).
// 1 when the file exists but cannot be used, else 0.
int common_agent_init(const char* file, AgentInfo* handle_info);
int mox_agent_init(const char* file);
int mox_agent_initialize(const char* file);
int mox_method_agent_init(const char* file);

const char* agent_getenv(const AgentInfo* info, const char* key);
const char* mox_agent_getenv(const char* key);
const char* mox_agent_getenv_r(const AgentInfo* info, const char* key);
void mox_agent_setenv_r(AgentInfo* info, const char* key, const char* value);
void ac_set_key_value(AgentInfo* info, const char* key, const char* value);
int agent_match(const AgentInfo* info, const char* key, const char* literal);
int common_agent_match(const AgentInfo* info, const char* key, const char* literal);
char** common_split_entries(const AgentInfo* info, const char* key, int* count);
char** common_split_entries_n(const AgentInfo* info, const char* key, int* count, int max);
char* mox_agent_getallenv(const AgentInfo* info);
int mox_agent_listenv_r(const AgentInfo* info, const char* title);

int init_diagnostics();
// The diagnostics configuration file name (null until set) and the recorded agent file.
const char* ac_diag_config_file();
const char* ac_recorded_config_file();
// Clears the process-wide record, the recorded names and the diagnostics flag.
void ac_reset_ForTest();

// The per-handle settings the key table defines, read with their defaults.
struct AgentHandleSettings {
  int retry_interval;         // "RetryInterval", 120 when absent or 0
  int ping_timeout;           // "PingTimeout", 0
  int ping_calls;             // "NumberOfPingCalls", 3 when a ping timeout is set and this is 0
  int test_mode;              // "TestMode" matches "YES"
  int in_mox_server;          // "InMoxServer" matches "YES"
  int no_utf8_conversion;     // "NO_UTF8_CONVERSION" matches "YES"
  int use_state_correlation;  // "UseStateCorrelation" matches "YES"
  int pre37_server;           // "Pre37Server" matches "YES"
};
void ac_handle_settings(const AgentInfo* info, AgentHandleSettings* out);

void legacy_check(AgentInfo* info, int kind);
void testmode_override(AgentInfo* info);
void mox_buffer_init(AgentInfo* info);

// One logical line of a configuration file, without its line end and trimmed; null at the end.
// The caller frees it.
char* read_conf_line(FILE* file);
