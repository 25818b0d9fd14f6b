/*
 * Keeps delimiter-ended events in a ring, either in a file that outlives the process or in memory.
 * Both modes share one set of offsets: data lie between EC_HEADER_SIZE and maxsz, head is the
 * oldest unsent byte, tail the end of the synced ones, and a head of 0 means empty. An append only
 * collects bytes in wbuf; cache_sync moves them to tail. Reads fill a window at buf and return
 * copies, and a separate step call moves head on. The cache must be opened first, and callers
 * serialise their calls, since nothing here takes a lock.
 */
#include "event_delivery/cache/event_cache.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_delivery/cache/sys_file.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_cache";
constexpr int kOpenFlags = O_RDWR | O_CREAT;

// ---- header and raw file access -------------------------------------------------------------

void format_header(char out[EC_HEADER_SIZE + 1], long maxsz, long head, long tail) {
  // Every value is below 10^10 (offsets of an int-sized file), so each field takes 10 digits.
  maxsz = std::clamp(maxsz, 0L, 9999999999L);
  head = std::clamp(head, 0L, 9999999999L);
  tail = std::clamp(tail, 0L, 9999999999L);
  // Each field is a 7 character label, 10 padded digits and a newline, so the header is 3 * 18 =
  // 54 bytes whatever the values are. It can be rewritten in place without touching the events
  // behind it.
  snprintf(out, EC_HEADER_SIZE + 1, "maxsz: %10ld\nhead : %10ld\ntail : %10ld\n", maxsz, head, tail);
}

// Accepts what format_header writes: blanks, then digits up to column 17. A blank field, a sign or
// a stray character makes the header invalid.
bool parse_field(const char* p, const char* label, long* value) {
  if (memcmp(p, label, 7) != 0 || p[17] != '\n') return false;
  int i = 7;
  while (i < 17 && p[i] == ' ') ++i;
  if (i == 17) return false;
  long v = 0;
  for (; i < 17; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

bool parse_header(const char* h, long* maxsz, long* head, long* tail) {
  return parse_field(h, "maxsz: ", maxsz) && parse_field(h + 18, "head : ", head) && parse_field(h + 36, "tail : ", tail);
}

// 0 stands for not set; otherwise the offset must lie in the data area. With maxsz 100000 that
// allows 54 to 99999, while 20 or 100000 is rejected.
bool offset_ok(long off, long maxsz) { return off == 0 || (off >= EC_HEADER_SIZE && off < maxsz); }

bool write_at(int fd, int64_t off, const void* data, size_t n) { return sys_lseek(fd, off) && sys_write(fd, data, n); }

bool read_exact(int fd, int64_t off, void* data, size_t n) {
  size_t got = 0;
  return sys_lseek(fd, off) && sys_read(fd, data, n, &got) && got == n;
}

std::string with_suffix(const char* path, const char* suffix) { return std::string(path) + suffix; }

bool open_fd(EventCache* ec) {
  std::string bak = with_suffix(ec->file_path, ".bak");
  // The backup is put back before the open, because O_CREAT would otherwise make a new empty file
  // in its place. The second open below follows the creation of the directory.
  if (!sys_file_exists(ec->file_path) && sys_file_exists(bak.c_str())) sys_rename(bak.c_str(), ec->file_path);
  if (sys_open_file(ec->file_path, kOpenFlags, &ec->fd)) return true;
  ED_DIAG(ED_DIAG_TR0, kModule, "cache_open_file(): Making dir where cache file lives.");
  std::string dir = ec->file_path;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    dir.resize(slash);
    if (!sys_mkdir_r(dir.c_str())) ED_DIAG(ED_DIAG_ERR, kModule, "cache_open_file(): Making dir for cache file failed.");
  }
  if (sys_open_file(ec->file_path, kOpenFlags, &ec->fd)) return true;
  ec->fd = -1;
  ED_DIAG(ED_DIAG_ERR, kModule, "cache_open_file(): Couldn't open cache file at all.");
  return false;
}

void reset_window(EventCache* ec) {
  ec->head_at_read = ec->head;
  ec->bytes_read = 0;
  ec->curr_pos = ec->buf;
  if (ec->buf) ec->buf[0] = '\0';
}

// Tail is kept: the next append starts there and sets head to it, which is why head_at_read takes
// the tail value now. Pending bytes in wbuf are not touched.
void make_empty(EventCache* ec) {
  ec->head = 0;
  ec->tail_on_open = 0;
  ec->head_at_read = ec->tail;
  ec->bytes_read = 0;
  ec->curr_pos = ec->buf;
  if (ec->buf) ec->buf[0] = '\0';
}

int unread(const EventCache* ec) {
  if (ec->buf == nullptr || ec->curr_pos == nullptr) return 0;
  return ec->bytes_read - static_cast<int>(ec->curr_pos - ec->buf);
}

// Length of the current event through its 0x01 within the window, or 0.
int find_event(const EventCache* ec) {
  int n = unread(ec);
  if (n <= 0) return 0;
  const void* hit = memchr(ec->curr_pos, ED_EVENT_DELIMITER, n);
  return hit ? static_cast<int>(static_cast<const char*>(hit) - ec->curr_pos) + 1 : 0;
}

void ensure_window(EventCache* ec) {
  if (ec->buf != nullptr) return;
  ec->buf = static_cast<char*>(ed_xmalloc(EC_WINDOW_SIZE + 1));
  reset_window(ec);
}

// Moves head (and the read position) over n bytes of a damaged stretch.
void skip_bytes(EventCache* ec, int n) {
  ec->head = ec_wrap(ec, static_cast<int64_t>(ec->head) + n);
  ec->curr_pos += n;
  if (ec->head == ec->tail) make_empty(ec);
}

int skip_nuls(EventCache* ec) {
  int n = 0;
  while (ec->head != 0 && unread(ec) > 0 && *ec->curr_pos == '\0') {
    skip_bytes(ec, 1);
    ++n;
  }
  return n;
}

// The window holds no whole event: skip what can never become one, then start reading at head.
void damaged_stretch(EventCache* ec, const char* what) {
  // A NUL after a run of text shows a hole: for abc followed by two NULs frag is 3, so 3 bytes and
  // then 2 are skipped. If the run fills the window there is no NUL in it, and its end may just
  // not have been read yet.
  int n = unread(ec);
  int frag = static_cast<int>(strnlen(ec->curr_pos ? ec->curr_pos : "", n > 0 ? n : 0));
  if (frag > 0 && frag < n) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Moving head pointer %d positions ", frag);
    skip_bytes(ec, frag);
  }
  int nuls = skip_nuls(ec);
  if (nuls > 0) ED_DIAG(ED_DIAG_WNG, kModule, "Removed extra %d NULLS from %s ", nuls, what);
  // Every unsent byte is in the window and none ends an event: they never will.
  n = unread(ec);
  if (ec->head != 0 && n > 0 && ec_wrap(ec, static_cast<int64_t>(ec->head_at_read) + ec->bytes_read) == ec->tail &&
      memchr(ec->curr_pos, ED_EVENT_DELIMITER, n) == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Dropping %d bytes that end no event", n);
    make_empty(ec);
  }
  if (ec->head != 0) reset_window(ec);
}

// ---- memory mode ----------------------------------------------------------------------------

bool memory_sync(EventCache* ec) {
  // The buffer is the cache itself here, so the offsets are rebuilt to suit the free space sums.
  // With 300 unread and 100 pending bytes, the 300 move to the front, tail becomes 354 and then
  // 454, and bytes_read ends at 400.
  int keep = unread(ec);
  if (keep < 0) keep = 0;
  if (keep > 0) memmove(ec->buf, ec->curr_pos, keep);
  ec->bytes_read = keep;
  ec->curr_pos = ec->buf;
  ec->head = ec->head_at_read = EC_HEADER_SIZE;
  ec->tail = EC_HEADER_SIZE + keep;
  ED_DIAG(ED_DIAG_TR2, kModule, "memory cache: %d unread bytes moved to the start", keep);
  if (ec->bytes_to_write > 0 && ec->tail + ec->bytes_to_write <= ec->maxsz) {
    memcpy(ec->buf + keep, ec->wbuf, ec->bytes_to_write);
    ec->bytes_read += ec->bytes_to_write;
    ec->tail += ec->bytes_to_write;
    ED_DIAG(ED_DIAG_TR2, kModule, "memory cache: %d bytes appended", ec->bytes_to_write);
  }
  ec->bytes_to_write = 0;
  if (ec->bytes_read == 0) ec->head = 0;
  ec->buf[ec->bytes_read] = '\0';
  return true;
}

// ---- file mode ------------------------------------------------------------------------------

bool sync_attempt(EventCache* ec, bool retry) {
  if (ec->fd == -1 || retry) {
    ED_DIAG(ED_DIAG_TR1, kModule, "cache_sync(): REOPEN  pEC->fd = %d retry = %d", ec->fd, retry ? 1 : 0);
    if (!ec_reopen(ec)) return false;
  }
  // Head and tail of ec change only after the new header is written and synced, so a failed
  // attempt leaves them as they were for the retry.
  int new_tail = ec->tail;
  int new_head = ec->head;
  if (ec->bytes_to_write > 0) {
    // Events dropped to make room may be overwritten now: first a header that no longer covers them.
    int covered = ec->head == ec->tail ? 0 : ec->head;
    if (covered != ec->disk_head && !(ec_write_header(ec, covered, ec->tail) && sys_sync_file(ec->fd))) return false;
    // What does not fit before maxsz continues behind the header. With maxsz 100000, tail_to_write
    // 99900 and 250 pending, 100 bytes go to 99900 and 150 to 54; the new tail is 100150 - 100000
    // + 54 = 204.
    int first = std::min(ec->bytes_to_write, ec->maxsz - ec->tail_to_write);
    if (!write_at(ec->fd, ec->tail_to_write, ec->wbuf, first)) {
      ED_DIAG(ED_DIAG_ERR, kModule, "cache_sync(): 1. seek and write failed");
      return false;
    }
    if (ec->bytes_to_write > first &&
        !write_at(ec->fd, EC_HEADER_SIZE, ec->wbuf + first, ec->bytes_to_write - first)) {
      ED_DIAG(ED_DIAG_ERR, kModule, "cache_sync(): 2. seek and write failed");
      return false;
    }
    // The data are durable before a header that covers them can be.
    if (!sys_sync_file(ec->fd)) {
      ED_DIAG(ED_DIAG_ERR, kModule, "cache_sync(): sync of the data failed");
      return false;
    }
    if (new_head == 0) new_head = EC_HEADER_SIZE;
    new_tail = ec_wrap(ec, static_cast<int64_t>(ec->tail) + ec->bytes_to_write);
  }
  if (!ec_write_header(ec, new_head, new_tail) || !sys_sync_file(ec->fd)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "cache_sync(): 3. seek and write failed");
    return false;
  }
  ec->head = new_head;
  ec->tail = new_tail;
  ec->bytes_to_write = 0;
  if (EdDiag_level >= ED_DIAG_TR2) {
    char hdr[EC_HEADER_SIZE + 1];
    format_header(hdr, ec->maxsz, ec->head, ec->tail);
    ED_DIAG(ED_DIAG_TR2, kModule, "Updating hdr \n%s", hdr);
  }
  return true;
}

// Fills the window from the file; true when new bytes were read.
bool get_events_from_file(EventCache* ec) {
  ensure_window(ec);
  // Drops the consumed front of the window and moves head_at_read on by the same amount. If that
  // does not land on head, the window belongs to another position and is read anew.
  int consumed = static_cast<int>(ec->curr_pos - ec->buf);
  int keep = ec->bytes_read - consumed;
  if (keep > 0) memmove(ec->buf, ec->curr_pos, keep);
  ec->bytes_read = keep > 0 ? keep : 0;
  ec->head_at_read = ec_wrap(ec, static_cast<int64_t>(ec->head_at_read) + consumed);
  ec->curr_pos = ec->buf;
  if (ec->head_at_read != ec->head) {
    ec->head_at_read = ec->head;
    ec->bytes_read = 0;
  }
  if (ec->bytes_to_write > 0 && !cache_sync(ec, false)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "get_events_from_file(): synching w/ disk failed.");
    return false;
  }
  if (ec->head == 0) return false;
  // Reading goes on behind the bytes already held. A wrapped ring is read up to maxsz first and
  // then from offset 54 to tail: from 99900 with maxsz 100000 and tail 204, that is 100 bytes and
  // then 150, if the window has room.
  int from = ec_wrap(ec, static_cast<int64_t>(ec->head_at_read) + ec->bytes_read);
  int room = EC_WINDOW_SIZE - ec->bytes_read;
  if (from == ec->tail || room <= 0) {
    reset_window(ec);
    return false;
  }
  int end = from < ec->tail ? ec->tail : ec->maxsz;
  int n = std::min(room, end - from);
  if (!read_exact(ec->fd, from, ec->buf + ec->bytes_read, n)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "The cache file appears to be corrupted. A new cache file will be created.");
    ec_set_aside_corrupt(ec);
    return false;
  }
  ec->bytes_read += n;
  room -= n;
  if (end == ec->maxsz && room > 0 && ec->tail > EC_HEADER_SIZE) {
    int n2 = std::min(room, ec->tail - EC_HEADER_SIZE);
    if (!read_exact(ec->fd, EC_HEADER_SIZE, ec->buf + ec->bytes_read, n2)) {
      ec_reopen(ec);
      reset_window(ec);
      return false;
    }
    ec->bytes_read += n2;
  }
  ec->buf[ec->bytes_read] = '\0';
  return true;
}

// Gathers the whole events still in a file that was cut short, oldest first.
std::vector<std::string> salvage(EventCache* ec, int64_t fsize) {
  std::vector<std::string> events;
  struct Range { int64_t from, to; };
  std::vector<Range> ranges;
  if (ec->head < ec->tail) {
    ranges.push_back({ec->head, ec->tail});
  } else {
    ranges.push_back({ec->head, ec->maxsz});
    ranges.push_back({EC_HEADER_SIZE, ec->tail});
  }
  // An event may span the wrap: bytes after the last delimiter of a range that is all there
  // continue in the next range. After a gap the next range starts inside an event.
  std::string carry;
  bool at_boundary = true;
  for (const Range& r : ranges) {
    int64_t to = std::min(r.to, fsize);
    std::string bytes;
    if (to > r.from) {
      bytes.resize(static_cast<size_t>(to - r.from));
      if (!read_exact(ec->fd, r.from, bytes.data(), bytes.size())) {
        bytes.clear();
        to = r.from;
      }
    }
    std::string data = at_boundary ? carry + bytes : bytes;
    size_t pos = 0;
    if (!at_boundary) {
      size_t d = data.find(ED_EVENT_DELIMITER);
      pos = d == std::string::npos ? data.size() : d + 1;
    }
    for (size_t d; (d = data.find(ED_EVENT_DELIMITER, pos)) != std::string::npos; pos = d + 1) {
      events.push_back(data.substr(pos, d + 1 - pos));
    }
    // If the file ends before the range does, the bytes after the last delimiter are given up:
    // with a range of 400 to 900 and a file of 700 bytes, 300 bytes are searched and the open end
    // is not carried over.
    bool complete = to == r.to;
    carry = complete ? data.substr(pos) : std::string();
    at_boundary = complete;
  }
  return events;
}

// Rewrites the file with `events` from offset 54 (through a new file renamed over the old one).
bool rewrite(EventCache* ec, const std::vector<std::string>& events) {
  // The old file stays untouched until the new one is complete and synced, so a failure before the
  // rename costs no event. The reopen is needed because fd still refers to the replaced file.
  std::string tmp = with_suffix(ec->file_path, ".TMPXYZ");
  std::string data;
  for (const std::string& e : events) data += e;
  int head = data.empty() ? 0 : EC_HEADER_SIZE;
  int tail = EC_HEADER_SIZE + static_cast<int>(data.size());
  char hdr[EC_HEADER_SIZE + 1];
  format_header(hdr, ec->maxsz, head, tail);
  int fd = -1;
  bool ok = sys_open_file(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, &fd) && sys_write(fd, hdr, EC_HEADER_SIZE) &&
            sys_write(fd, data.data(), data.size()) && sys_sync_file(fd);
  if (fd >= 0) sys_close_file(fd);
  if (!ok || !sys_rename(tmp.c_str(), ec->file_path)) {
    sys_remove(tmp.c_str());
    return false;
  }
  ec->head = head;
  ec->tail = tail;
  return ec_reopen(ec);
}

bool repair_if_cut(EventCache* ec) {
  int64_t fsize = 0;
  if (ec->head == 0 || !sys_get_file_size2(ec->fd, &fsize)) return true;
  // The file must reach tail, or maxsz when the ring has wrapped. Head 54, tail 900 and a file of
  // 700 bytes means it was cut. An empty cache or an unknown file size is left alone.
  int64_t end = ec->head < ec->tail ? ec->tail : ec->maxsz;
  if (end <= fsize) return true;
  std::vector<std::string> events = salvage(ec, fsize);
  ED_DIAG(ED_DIAG_WNG, kModule, "The cache file was cut short; %d whole events kept", static_cast<int>(events.size()));
  return rewrite(ec, events);
}

// 0 done, 1 read failure, 2 write failure.
int cache_convert_file(EventCache* ec) {
  int64_t size = 0;
  if (!sys_get_file_size2(ec->fd, &size)) return 1;
  if (size + EC_MIN_SIZE + EC_HEADER_SIZE > INT_MAX) return 1;
  std::string tmp = with_suffix(ec->file_path, ".TMPXYZ");
  int out = -1;
  if (!sys_open_file(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, &out)) return 2;
  // The old content becomes the data area as it is: 1000 bytes give head 54, tail 1054 and a maxsz
  // that leaves EC_MIN_SIZE bytes behind tail for new events. Offsets are ints, hence the INT_MAX
  // test above.
  long maxsz = static_cast<long>(size) + EC_MIN_SIZE + EC_HEADER_SIZE;
  char hdr[EC_HEADER_SIZE + 1];
  format_header(hdr, maxsz, EC_HEADER_SIZE, static_cast<long>(size) + EC_HEADER_SIZE);
  int rc = sys_write(out, hdr, EC_HEADER_SIZE) ? 0 : 2;
  std::vector<char> piece(8192);
  for (int64_t off = 0; rc == 0 && off < size; off += static_cast<int64_t>(piece.size())) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()), size - off));
    if (!read_exact(ec->fd, off, piece.data(), n)) rc = 1;
    else if (!sys_write(out, piece.data(), n)) rc = 2;
  }
  if (rc == 0 && !sys_sync_file(out)) rc = 2;
  sys_close_file(out);
  if (rc == 0 && !sys_rename(tmp.c_str(), ec->file_path)) rc = 2;
  if (rc != 0) {
    sys_remove(tmp.c_str());
    return rc;
  }
  ec->maxsz = static_cast<int>(maxsz);
  ec->head = EC_HEADER_SIZE;
  ec->tail = static_cast<int>(size) + EC_HEADER_SIZE;
  return ec_reopen(ec) ? 0 : 1;
}

bool start_new_file(EventCache* ec, int size) {
  ec->maxsz = size;
  ec->head = ec->tail = 0;
  if (!ec_write_header(ec, 0, 0) || !sys_sync_file(ec->fd)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "write header failed");
    return false;
  }
  return true;
}

bool open_file_mode(EventCache* ec, int size) {
  if (!open_fd(ec)) return false;
  char h[EC_HEADER_SIZE];
  size_t got = 0;
  if (!sys_lseek(ec->fd, 0) || !sys_read(ec->fd, h, sizeof h, &got)) return false;
  // There are four cases: an empty file gets a header, a valid header is taken over, a file that
  // starts with the label or a NUL but fails the checks is set aside, and the rest is converted as
  // a file without header.
  if (got == 0) return start_new_file(ec, size);
  long m = 0, hd = 0, tl = 0;
  bool ours = got >= 7 && memcmp(h, "maxsz: ", 7) == 0;
  if (got == sizeof h && parse_header(h, &m, &hd, &tl) && m >= EC_MIN_SIZE && m <= INT_MAX && offset_ok(hd, m) &&
      offset_ok(tl, m)) {
    if (m != size) {
      ED_DIAG(ED_DIAG_WNG, kModule, "BufferSize in the cache file [%ld] is different than configured Size [%ld]!", m,
              static_cast<long>(size));
      if (m > size) {
        ED_DIAG(ED_DIAG_WNG, kModule, "BufferSize in the cache file [%ld] is greater than configured size [%ld]", m,
                static_cast<long>(size));
      }
    }
    // The size in the file wins over the configured one, because its events may be wrapped at that
    // offset.
    ec->maxsz = static_cast<int>(m);
    ec->head = static_cast<int>(hd);
    ec->tail = static_cast<int>(tl);
    if (ec->head != 0 && (ec->head == ec->tail || ec->tail == 0)) ec->head = 0;
    ec->disk_head = ec->head;
    ec->disk_tail = ec->tail;
    return repair_if_cut(ec);
  }
  if (ours || h[0] == '\0') {
    // A damaged header of this format: the file cannot be trusted; keep it aside, start afresh.
    ED_DIAG(ED_DIAG_ERR, kModule, "The cache file appears to be corrupted. A new cache file will be created.");
    ec->maxsz = size;
    ec_set_aside_corrupt(ec);
    return ec->fd != -1;
  }
  if (cache_convert_file(ec) != 0) {
    ED_DIAG(ED_DIAG_ERR, kModule, "cache_convert_file() failed");
    return false;
  }
  return true;
}

int step_by(EventCache* ec, int n) {
  if (ec->head == 0 || n <= 0) return 0;
  ec->head = ec_wrap(ec, static_cast<int64_t>(ec->head) + n);
  if (ec->curr_pos != nullptr) ec->curr_pos += std::min(n, std::max(unread(ec), 0));
  bool empty = false;
  // Only the synced events are used up at this point. In file mode pending ones are synced now:
  // with tail 900 and 80 pending, tail moves to 980 and the cache is not empty. If tail does not
  // move, nothing is left, also after a failed sync, which drops the pending bytes.
  if (ec->head == ec->tail) {
    if (ec->persistence) {
      int before = ec->tail;
      if (ec->bytes_to_write > 0) cache_sync(ec, false);
      empty = ec->tail == before;
    } else {
      empty = true;
    }
  }
  if (empty) ec->head = 0;
  if (ec->head == 0 || ec->head == ec->tail_on_open) ec->tail_on_open = 0;
  if (empty) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Cache has been exhausted!!");
    make_empty(ec);
  }
  ++ec->curr_step_no;
  return 1;
}

}  // namespace

// Folds an offset past the end back behind the header: with maxsz 100000, 100150 becomes 204. The
// parameter is 64 bits wide so that head plus a length cannot overflow before it is folded.
int ec_wrap(const EventCache* ec, int64_t offset) {
  while (offset >= ec->maxsz && ec->maxsz > EC_HEADER_SIZE) offset = offset - ec->maxsz + EC_HEADER_SIZE;
  return static_cast<int>(offset);
}

// Leaves head and tail of ec alone and does not sync the file; that is up to the caller.
// sync_attempt compares disk_head to see whether the header in the file still covers dropped
// events.
bool ec_write_header(EventCache* ec, int head, int tail) {
  char hdr[EC_HEADER_SIZE + 1];
  format_header(hdr, ec->maxsz, head, tail);
  if (ec->fd < 0 || !write_at(ec->fd, 0, hdr, EC_HEADER_SIZE)) return false;
  ec->disk_head = head;
  ec->disk_tail = tail;
  return true;
}

bool ec_reopen(EventCache* ec) {
  if (ec->fd >= 0) sys_close_file(ec->fd);
  ec->fd = -1;
  return ec->file_path != nullptr && open_fd(ec);
}

// maxsz must be set before the call, as the new file takes it over. This cache gives up its
// events, pending ones included; the old file is renamed, not deleted.
void ec_set_aside_corrupt(EventCache* ec) {
  if (ec->fd >= 0) sys_close_file(ec->fd);
  ec->fd = -1;
  std::string aside = with_suffix(ec->file_path, ".corrupt");
  sys_rename(ec->file_path, aside.c_str());
  ec->tail = 0;
  ec->tail_to_write = 0;
  ec->bytes_to_write = 0;
  make_empty(ec);
  ec->head_at_read = 0;
  if (open_fd(ec)) start_new_file(ec, ec->maxsz);
}

EventCache* cache_constructor(EventCache* ec) {
  memset(ec, 0, sizeof *ec);
  ec->fd = -1;
  return ec;
}

// Pending bytes are not written, so a caller that wants them kept syncs first. The result is a
// constructed cache that can be opened again.
EventCache* cache_destructor(EventCache* ec) {
  free(ec->file_path);
  if (ec->fd >= 0) sys_close_file(ec->fd);
  free(ec->buf);
  free(ec->wbuf);
  return cache_constructor(ec);
}

bool cache_open_file(EventCache* ec, const char* path, int size, bool persistence) {
  if (size < EC_MIN_SIZE) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Suggested cache size %ld is less than the minmum of %ld ", static_cast<long>(size),
            static_cast<long>(EC_MIN_SIZE));
    ED_DIAG(ED_DIAG_WNG, kModule, "setting cache max_size to the minimum");
    size = EC_MIN_SIZE;
  }
  ec->persistence = persistence ? 1 : 0;
  if (persistence) {
    // An open cache is refused, so its path is not overwritten. If the open fails, the path is
    // freed and cleared, because cache_is_open goes by it in file mode.
    if (ec->file_path != nullptr || path == nullptr || *path == '\0') return false;
    ec->file_path = ed_xstrdup(path);
    if (!open_file_mode(ec, size)) {
      free(ec->file_path);
      ec->file_path = nullptr;
      if (ec->fd >= 0) sys_close_file(ec->fd);
      ec->fd = -1;
      return false;
    }
  } else {
    if (ec->buf != nullptr) return false;
    ec->maxsz = size;
    ec->head = ec->tail = 0;
    ec->buf = static_cast<char*>(ed_xmalloc(static_cast<size_t>(size) + 1));
    ec->buf[0] = '\0';
  }
  ec->read_only = 0;
  ec->tail_on_open = ec->head != 0 ? ec->tail : 0;
  ec->head_at_read = ec->bytes_read = ec->curr_step_no = ec->tail_to_write = ec->bytes_to_write = 0;
  if (persistence) {
    ec->head_at_read = ec->head;
    ec->curr_pos = nullptr;
  } else {
    ec->curr_pos = ec->buf;
  }
  return true;
}

bool cache_is_open(const EventCache* ec) { return ec->persistence ? ec->file_path != nullptr : ec->buf != nullptr; }
const char* cache_file_name(const EventCache* ec) { return ec->file_path; }
int cache_max_size(const EventCache* ec) { return ec->maxsz; }
bool cache_is_empty(const EventCache* ec) { return ec->head == 0; }
int cache_curr_step_no(const EventCache* ec) { return ec->curr_step_no; }
bool cache_done_with_ev_cached_at_open(const EventCache* ec) { return ec->tail_on_open == 0; }

// Pending bytes are not taken off here; callers subtract bytes_to_write. With maxsz 100000, head
// 1000 and tail 5000 the result is 95000 + 946 = 95946. Once wrapped, with head 99900 and tail
// 204, the gap between them is free: 99696.
int cache_free_space(const EventCache* ec) {
  const int data = ec->maxsz - EC_HEADER_SIZE;
  if (ec->head == 0) return data;
  if (ec->head < ec->tail) return (ec->maxsz - ec->tail) + (ec->head - EC_HEADER_SIZE);
  if (ec->tail < ec->head) return ec->head - ec->tail;
  // The tail never catches up with the head, so equal offsets hold no synced event: an append
  // to an empty cache has set head to tail, wherever the tail stood.
  return data;
}

bool cache_append_event(EventCache* ec, const char* text) {
  return cache_append_event_l(ec, text, text ? static_cast<int>(strlen(text)) : 0);
}

bool cache_append_event_l(EventCache* ec, const char* text, int length) {
  if (!cache_is_open(ec) || text == nullptr || length <= 0 || length > EC_MAX_EVENT) return false;
  // One byte of the data area must stay free, because a tail that reached head would look like an
  // empty cache. With maxsz 100000 the limit here is 99945 bytes.
  if (length > ec->maxsz - EC_HEADER_SIZE - 1) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Event of len %d is larger than %ld", length,
            static_cast<long>(ec->maxsz - EC_HEADER_SIZE));
    return false;
  }
  // Makes room by giving up the oldest events one at a time. The <= keeps the one free byte: with
  // 200 free and 50 pending, an event of 149 bytes fits, while one of 150 makes another event go.
  while (cache_free_space(ec) - ec->bytes_to_write <= length) {
    if (ec->head == 0 && ec->bytes_to_write > 0) {
      if (!cache_sync(ec, false)) return false;
      continue;
    }
    if (!cache_step_file(ec)) return false;
  }
  if (ec->wbuf == nullptr) ec->wbuf = static_cast<char*>(ed_xmalloc(EC_WBUF_SIZE));
  if (EC_WBUF_SIZE - ec->bytes_to_write < length) {
    ED_DIAG(ED_DIAG_TR1, kModule, "out of write_buffer space - Sync");
    if (!cache_sync(ec, false)) return false;
  }
  // These steps depend on their order: a new cache starts its tail behind the header, head then
  // takes the tail, and the first pending event fixes tail_to_write. Later appends line up behind
  // it in wbuf.
  if (ec->tail == 0) ec->tail = EC_HEADER_SIZE;
  if (ec->head == 0) ec->head = ec->tail;
  if (ec->bytes_to_write == 0) ec->tail_to_write = ec->tail;
  memcpy(ec->wbuf + ec->bytes_to_write, text, length);
  ec->bytes_to_write += length;
  return true;
}

bool cache_sync(EventCache* ec, bool retry) {
  if (!cache_is_open(ec)) return false;
  if (!ec->persistence) return memory_sync(ec);
  // A failed attempt is repeated once on a reopened file, unless a reopen has already failed and
  // left fd at -1. After that the pending bytes are dropped; if head equals tail they were all
  // there was, so the cache is marked empty.
  bool ok = sync_attempt(ec, retry);
  if (!ok && !retry && ec->fd != -1) ok = sync_attempt(ec, true);
  if (!ok) {
    ED_DIAG(ED_DIAG_ERR, kModule, "cache_sync(): %d pending bytes dropped", ec->bytes_to_write);
    ec->bytes_to_write = 0;
    if (ec->head == ec->tail) make_empty(ec);
  }
  return ok;
}

// Returns a copy that the caller frees and leaves a whole event in place, so the same one comes
// back until a step call moves on. Damage is skipped with a result of 0, and a later call can then
// find the next event.
int cache_get_curr_event(EventCache* ec, char** text) {
  *text = nullptr;
  if (!cache_is_open(ec) || ec->head == 0) return 0;
  if (ec->persistence) ensure_window(ec);
  if (!ec->persistence && ec->bytes_to_write > 0 && unread(ec) == 0) memory_sync(ec);
  // NUL bytes in front of an event are damage, not text (as in front of a packet).
  int nuls = skip_nuls(ec);
  if (nuls > 0) ED_DIAG(ED_DIAG_WNG, kModule, "Removed extra %d NULLS from cache ", nuls);
  if (ec->head == 0) return 0;
  int len = find_event(ec);
  if (len == 0 && ec->persistence) {
    get_events_from_file(ec);
    nuls = skip_nuls(ec);
    if (nuls > 0) ED_DIAG(ED_DIAG_WNG, kModule, "Removed extra %d NULLS from cache ", nuls);
    len = ec->head == 0 ? 0 : find_event(ec);
  }
  if (len == 0) {
    if (ec->head != 0) damaged_stretch(ec, "cache");
    return 0;
  }
  *text = ed_xstrndup(ec->curr_pos, len);
  return 1;
}

int cache_get_curr_packet(EventCache* ec, int size, char** text) {
  *text = nullptr;
  if (!cache_is_open(ec) || ec->head == 0 || size <= 0) return 0;
  if (ec->persistence) ensure_window(ec);
  // Finds the longest run of whole events within size bytes: with events of 40, 50 and 30 bytes
  // and a size of 100, they end at 40, 90 and 120, so the packet is 90 bytes.
  auto last_delim = [&]() {
    int n = std::min(size, unread(ec));
    for (int i = n - 1; i >= 0; --i) {
      if (ec->curr_pos[i] == ED_EVENT_DELIMITER) return i + 1;
    }
    return 0;
  };
  int nuls = skip_nuls(ec);
  int len = last_delim();
  if (len == 0 && ec->persistence) {
    if (!get_events_from_file(ec)) {
      ED_DIAG(ED_DIAG_TR1, kModule, "get one event for Packet: [%d] ", size);
      return cache_get_curr_event(ec, text);
    }
    nuls += skip_nuls(ec);
    len = last_delim();
  }
  if (nuls > 0) ED_DIAG(ED_DIAG_WNG, kModule, "Removed extra %d NULLS from packet ", nuls);
  if (len == 0) {
    if (ec->head != 0) {
      if (EdDiag_level >= ED_DIAG_ERR) {
        char* info = dump_cache_info_str(ec);
        ED_DIAG(ED_DIAG_ERR, kModule, "cache_get_curr_packet(): ERROR\n %s", info);
        free(info);
      }
      damaged_stretch(ec, "packet");
    }
    return 0;
  }
  *text = ed_xstrndup(ec->curr_pos, len);
  ED_DIAG(ED_DIAG_TR1, kModule, "packet generated: [%d]", len);
  return 1;
}

// Measures the event again by its delimiter and fills the window if needed, so it works without a
// read before it. The file learns of the new head at the next cache_sync.
int cache_step_file(EventCache* ec) {
  if (!cache_is_open(ec) || ec->head == 0) return 0;
  if (ec->persistence) ensure_window(ec);
  if (!ec->persistence && ec->bytes_to_write > 0 && unread(ec) == 0) memory_sync(ec);
  int len = find_event(ec);
  if (len == 0 && ec->persistence) {
    get_events_from_file(ec);
    len = find_event(ec);
  }
  if (len == 0) return 0;
  return step_by(ec, len);
}

// n must lie inside the unread part of the window, as with the length of a packet just read. A
// larger n returns 0 and changes nothing.
int cache_step_file_s(EventCache* ec, int n) {
  if (!cache_is_open(ec) || n <= 0 || n > unread(ec)) return 0;
  return step_by(ec, n);
}

int cache_step_packet_file(EventCache* ec, int n) { return cache_step_file_s(ec, n); }

// Throws away all content, pending bytes included, so the controller tests for an empty cache
// first. The next append begins right behind the header again.
bool cache_truncate(EventCache* ec) {
  bool ok = true;
  if (ec->persistence) {
    ok = ec->fd >= 0 && sys_truncate(ec->fd, 0);
    ec->head = ec->tail = 0;
    // A fresh header right away: an empty file that later gets data before its header would
    // read as a file without header.
    if (ok) ok = ec_write_header(ec, 0, 0);
  }
  ec->head = ec->tail = ec->tail_on_open = 0;
  ec->head_at_read = ec->bytes_read = 0;
  ec->tail_to_write = ec->bytes_to_write = 0;
  ec->curr_pos = ec->buf;
  if (ec->buf) ec->buf[0] = '\0';
  return ok;
}

void cache_buffer_reset(EventCache* ec) {
  // In memory mode the window is the cache itself: there is nothing to read again.
  if (ec->persistence) reset_window(ec);
}

// Reads state and changes none; append_one calls it under the cache lock. A true result makes that
// caller take the wrap lock first, so it stands for a wait, not a refusal.
bool cache_will_wrap(const EventCache* ec, int n) {
  if (n <= 0) return false;
  int p = EC_HEADER_SIZE + static_cast<int>(ec->curr_pos && ec->buf ? ec->curr_pos - ec->buf : 0);
  if (ec->tail_to_write + n > ec->maxsz && p < n - (ec->maxsz - ec->tail_to_write)) return true;
  return ec->tail < ec->head && p < ec->tail + n;
}
