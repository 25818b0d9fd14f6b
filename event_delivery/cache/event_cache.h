// Event cache: a ring buffer of 0x01-ended event texts that a sending handle has not delivered
// yet, in a file that survives restarts (or in memory). File layout: a 54-byte text header
// "maxsz: %10ld\nhead : %10ld\ntail : %10ld\n", then the data region up to maxsz, used as a ring.
// Unsent events lie from head up to tail (wrapping); head 0 means empty.
// Crash safety: the header on disk always describes whole events, after a killed process and
// after a power loss. New events are written and made durable (fdatasync) before the header
// that covers them; before data overwrite events that were dropped to make room, a header that no
// longer covers them is written and made durable first. Files replaced whole (conversion, repair,
// resize) are written under another name, made durable and renamed over the old one. A damaged header sets the file
// aside ("%s.corrupt"); a file cut short keeps the whole events that are still in it.
// Threads: the record has no lock; the cache controller serialises the put path and the flush
// thread around every call. The file is not locked against other processes.
#pragma once

#include <cstdint>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/mox_handle.h"

constexpr int EC_HEADER_SIZE = 54;
constexpr int EC_MIN_SIZE = 8192;
constexpr int EC_MAX_EVENT = 16384;
constexpr int EC_WBUF_SIZE = 32768;
constexpr int EC_WINDOW_SIZE = 32768;

struct EventCache {
  char* file_path;       // cache file path (file mode), owned
  int fd;                // open file, -1 when closed
  int maxsz;             // size of the whole cache, header included
  int head;              // offset of the oldest undelivered event; 0 = empty
  int tail;              // offset where the next event goes; 0 = nothing written yet
  int tail_on_open;      // tail found at opening while those events are not all consumed
  int head_at_read;      // offset that buf[0] corresponds to
  int bytes_read;        // bytes held in the read window
  char* buf;             // read window
  char* curr_pos;        // read position in the window
  int curr_step_no;      // events or packets stepped over since opening
  int tail_to_write;     // offset where the write buffer will go
  int bytes_to_write;    // bytes waiting in the write buffer
  char* wbuf;            // write buffer, made on first append
  int read_only;
  unsigned char persistence;  // file mode (else memory mode)
  void* pCC;             // the handle's cache controller
  // Bookkeeping of this implementation: the head and tail in the header on disk.
  int disk_head;
  int disk_tail;
};

EventCache* cache_constructor(EventCache* ec);
EventCache* cache_destructor(EventCache* ec);
bool cache_open_file(EventCache* ec, const char* path, int size, bool persistence);
bool cache_is_open(const EventCache* ec);
const char* cache_file_name(const EventCache* ec);
int cache_max_size(const EventCache* ec);
bool cache_is_empty(const EventCache* ec);
int cache_curr_step_no(const EventCache* ec);
bool cache_done_with_ev_cached_at_open(const EventCache* ec);
int cache_free_space(const EventCache* ec);
bool cache_append_event(EventCache* ec, const char* text);
// Adds one event (text including its 0x01). False for an event above 16384 bytes or larger
// than the data region, or when room or a sync could not be had.
bool cache_append_event_l(EventCache* ec, const char* text, int length);
bool cache_sync(EventCache* ec, bool retry);
int cache_get_curr_event(EventCache* ec, char** text);
int cache_get_curr_packet(EventCache* ec, int size, char** text);
int cache_step_file(EventCache* ec);
int cache_step_file_s(EventCache* ec, int n);
int cache_step_packet_file(EventCache* ec, int n);
bool cache_truncate(EventCache* ec);
void cache_buffer_reset(EventCache* ec);
bool cache_will_wrap(const EventCache* ec, int n);
int cache_resize_file(EventCache* ec, int size);
// Calls callback(user, event, length, unsent) for each event; 0 from it stops the walk.
typedef int (*cache_dump_fn)(void* user, const char* event, int length, int unsent);
int cache_dump(EventCache* ec, cache_dump_fn callback, void* user, int from_head);
char* dump_cache_info_str(const EventCache* ec);
char* dump_cache_info(const EventCache* ec);

// Direct buffering into the handle's cache (or a temporary one on `path`); bytes buffered or -1.
int common_buffer_event_to_file(EventCache* handle_cache, AgentInfo* info, const char* text, const char* path);
// The handle's own cache and configuration (null handle: the process-wide configuration).
int mox_buffer_event(MoxHandle* handle, const char* text);

// Internal steps shared by the cache's files.
int ec_wrap(const EventCache* ec, int64_t offset);
bool ec_write_header(EventCache* ec, int head, int tail);
bool ec_reopen(EventCache* ec);
void ec_set_aside_corrupt(EventCache* ec);
