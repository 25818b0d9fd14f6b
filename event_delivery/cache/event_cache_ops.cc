// Event cache operations beyond the ring itself: resizing, walking, the record dump and direct
// buffering of event texts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/cache/event_cache.h"
#include "event_delivery/cache/sys_file.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_cache";

// The logical end of the cache: where the next event would start once pending bytes are written.
int logical_tail(const EventCache* ec) {
  return ec_wrap(ec, static_cast<int64_t>(ec->bytes_to_write ? ec->tail_to_write : ec->tail) + ec->bytes_to_write);
}

bool read_ring(const EventCache* ec, int64_t from, size_t n, std::string* out) {
  out->resize(n);
  if (n == 0) return true;
  size_t got = 0;
  return sys_lseek(ec->fd, from) && sys_read(ec->fd, out->data(), n, &got) && got == n;
}

}  // namespace

int cache_resize_file(EventCache* ec, int size) {
  if (size < EC_MIN_SIZE) size = EC_MIN_SIZE;
  if (!ec->persistence || ec->file_path == nullptr) return 1;
  if (size == ec->maxsz) return 0;
  std::string tmp = std::string(ec->file_path) + ".TMPXYZ";
  sys_remove(tmp.c_str());
  // The copy consumes the old record's events; a failed resize puts its read state back.
  if (ec->bytes_to_write > 0 && !cache_sync(ec, false)) return 1;
  const EventCache saved = *ec;
  auto restore = [&]() {
    ec->head = saved.head;
    ec->tail = saved.tail;
    ec->tail_on_open = saved.tail_on_open;
    ec->curr_step_no = saved.curr_step_no;
    ec->head_at_read = ec->head;
    ec->bytes_read = 0;
    ec->curr_pos = ec->buf;
  };
  EventCache fresh;
  cache_constructor(&fresh);
  if (!cache_open_file(&fresh, tmp.c_str(), size, true) || !cache_is_empty(&fresh) || fresh.maxsz != size) {
    cache_destructor(&fresh);
    sys_remove(tmp.c_str());
    return 1;
  }
  int remembered = 0;
  char* text = nullptr;
  while (cache_get_curr_event(ec, &text) == 1) {
    bool from_open = ec->tail_on_open != 0;
    bool ok = cache_append_event(&fresh, text);
    free(text);
    if (!ok || !cache_step_file(ec)) {
      cache_destructor(&fresh);
      sys_remove(tmp.c_str());
      restore();
      return 1;
    }
    if (from_open && ec->tail_on_open == 0) remembered = logical_tail(&fresh);
  }
  if (ec->tail_on_open != 0) remembered = logical_tail(&fresh);
  if (!cache_sync(&fresh, false)) {
    cache_destructor(&fresh);
    sys_remove(tmp.c_str());
    restore();
    return 1;
  }
  // Renaming over the old file replaces it in one step: a crash leaves one whole cache or the other.
  sys_close_file(ec->fd);
  ec->fd = -1;
  if (!sys_rename(tmp.c_str(), ec->file_path)) {
    cache_destructor(&fresh);
    sys_remove(tmp.c_str());
    ec_reopen(ec);
    restore();
    return 2;
  }
  ec->fd = fresh.fd;
  fresh.fd = -1;
  ec->maxsz = fresh.maxsz;
  ec->head = fresh.head;
  ec->tail = fresh.tail;
  ec->disk_head = fresh.disk_head;
  ec->disk_tail = fresh.disk_tail;
  ec->tail_on_open = ec->head != 0 ? remembered : 0;
  ec->bytes_to_write = 0;
  ec->head_at_read = ec->head;
  ec->bytes_read = 0;
  ec->curr_pos = ec->buf;
  cache_destructor(&fresh);
  sys_remove(tmp.c_str());
  return 0;
}

int cache_dump(EventCache* ec, cache_dump_fn callback, void* user, int from_head) {
  if (!cache_is_open(ec) || callback == nullptr) return 0;
  if (from_head && ec->head == 0) return 1;
  std::string ring;
  int start;
  if (!ec->persistence) {
    int consumed = static_cast<int>(ec->curr_pos ? ec->curr_pos - ec->buf : 0);
    start = EC_HEADER_SIZE;
    ring.assign(ec->buf + (from_head ? consumed : 0), ec->bytes_read - (from_head ? consumed : 0));
    if (from_head) start = ec->head;
  } else {
    if (ec->bytes_to_write > 0 && !cache_sync(ec, false)) return 0;
    int64_t fsize = 0;
    sys_get_file_size2(ec->fd, &fsize);
    int end = ec->tail;
    start = from_head ? ec->head : (ec->tail == EC_HEADER_SIZE || ec->tail >= fsize ? EC_HEADER_SIZE : ec->tail);
    if (ec->tail == 0) return 1;
    // From start around the ring to the tail: at most one lap, and never past the file's end.
    auto span = [&](int64_t from, int64_t to) {
      return static_cast<size_t>(std::max<int64_t>(0, std::min(to, fsize) - from));
    };
    std::string part;
    if (start < end) {
      if (!read_ring(ec, start, span(start, end), &ring)) return 0;
    } else {
      if (!read_ring(ec, start, span(start, ec->maxsz), &ring)) return 0;
      if (!read_ring(ec, EC_HEADER_SIZE, span(EC_HEADER_SIZE, end), &part)) return 0;
      ring += part;
    }
  }
  // Offsets of the unsent events relative to `start`.
  int64_t unsent_from = -1;
  if (ec->head != 0) {
    unsent_from = ec->head >= start ? ec->head - start : (ec->maxsz - start) + (ec->head - EC_HEADER_SIZE);
  }
  size_t pos = 0;
  // Bytes at the tail are old and may begin inside an event; from 54 the file has not wrapped there.
  bool skip_first = !from_head && start != EC_HEADER_SIZE;
  int rc = 1;
  for (size_t d; (d = ring.find(ED_EVENT_DELIMITER, pos)) != std::string::npos; pos = d + 1) {
    if (skip_first) {
      skip_first = false;
      continue;
    }
    int unsent = unsent_from >= 0 && static_cast<int64_t>(pos) >= unsent_from ? 1 : 0;
    rc = callback(user, ring.data() + pos, static_cast<int>(d + 1 - pos), unsent);
    if (rc == 0) break;
  }
  return rc;
}

char* dump_cache_info_str(const EventCache* ec) {
  char line[512];
  std::string s;
  auto add = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    s += line;
  };
  add("File:          %s\n", ec->file_path ? ec->file_path : "(null)");
  if (ec->fd >= 0) {
    add("FileHandle:    %s %d\n", "VALID", ec->fd);
  } else {
    add("FileHandle:    %s %d\n", "INVALID_HANDLE_VALUE", -1);
  }
  add("maxsz          %ld\n", static_cast<long>(ec->maxsz));
  add("head           %ld\n", static_cast<long>(ec->head));
  add("tail           %ld\n", static_cast<long>(ec->tail));
  add("tail_on_open   %ld\n", static_cast<long>(ec->tail_on_open));
  add("head_at_read   %ld\n", static_cast<long>(ec->head_at_read));
  add("bytes_read     %ld\n", static_cast<long>(ec->bytes_read));
  add("buf:           %s\n", ec->buf ? "SET" : "NULL");
  add("wbuf:          %s\n", ec->wbuf ? "SET" : "NULL");
  add("curr_pos:      %s\n", ec->curr_pos ? "SET" : "NULL");
  add("curr_pos-buf:  %ld\n", static_cast<long>(ec->curr_pos && ec->buf ? ec->curr_pos - ec->buf : 0));
  add("curr_step_no   %ld\n", static_cast<long>(ec->curr_step_no));
  add("tail_to_write  %ld\n", static_cast<long>(ec->tail_to_write));
  add("bytes_to_write %ld\n", static_cast<long>(ec->bytes_to_write));
  add("read_only      %d\n", ec->read_only);
  add("persistence    %s\n", ec->persistence ? "TRUE" : "FALSE");
  add("*pCC          %s\n", ec->pCC ? "SET" : "NULL");
  return ed_xstrdup(s.c_str());
}

char* dump_cache_info(const EventCache* ec) {
  char* s = dump_cache_info_str(ec);
  fputs(s, stdout);
  return s;
}

int common_buffer_event_to_file(EventCache* handle_cache, AgentInfo* info, const char* text, const char* path) {
  if (text == nullptr || info == nullptr) return -1;
  if (text[0] == 0x03) ++text;
  if (!info->initialized) mox_buffer_init(info);
  if (!info->do_buffer) return -1;
  if (path == nullptr) path = info->buffer_path;
  EventCache temp;
  EventCache* ec = handle_cache;
  bool own = false;
  if (info->persistence) {
    if (ec == nullptr || !cache_is_open(ec) || ec->file_path == nullptr || strcmp(ec->file_path, path) != 0) {
      cache_constructor(&temp);
      if (!cache_open_file(&temp, path, info->max_size, true)) return -1;
      ec = &temp;
      own = true;
    }
  } else {
    if (ec == nullptr) return -1;
    if (!cache_is_open(ec) && !cache_open_file(ec, nullptr, info->max_size, false)) return -1;
  }
  int buffered = 0;
  for (const char* p = text; *p != '\0';) {
    const char* end = strchr(p, ED_EVENT_DELIMITER);
    if (end == nullptr) break;
    int len = static_cast<int>(end - p) + 1;
    if (!cache_append_event_l(ec, p, len) || !cache_sync(ec, false)) break;
    buffered += len;
    p = end + 1;
  }
  if (own) cache_destructor(&temp);
  ED_DIAG(ED_DIAG_TR1, kModule, "buffered %d bytes", buffered);
  return buffered > 0 ? buffered : -1;
}

int mox_buffer_event(MoxHandle* handle, const char* text) {
  AgentInfo* info = handle != nullptr && handle->agent_info != nullptr ? handle->agent_info : gglobal_agent_info();
  return common_buffer_event_to_file(handle != nullptr ? handle->event_cache : nullptr, info, text, nullptr);
}
