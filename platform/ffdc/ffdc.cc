/*
 * Turns templates and raw detail bytes into readable failure texts, and records failures in the
 * error log and the system log. Composing a text touches no shared state, while logging builds its
 * whole entry first and takes gMutex just for the writes. That one mutex guards the log object,
 * the hook and the process-wide syslog identity. The log is opened on demand by whichever call
 * needs it first, so logging also works when fc_init_1 was not called.
 */
#include "platform/ffdc/ffdc.h"

#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/cu/env.h"
#include "platform/tr/trace_file.h"

namespace {

constexpr const char* kErrorLog = "/var/zq/log/error_log";
constexpr size_t kErrorLogLimit = 1048576;
constexpr size_t kMaxLoggedDetail = 256;

std::mutex gMutex;  // error log, syslog identity, hook
std::atomic<bool> gInitialized{false};
std::atomic<uint32_t> gSequence{0};
fc_syslog_hook_t gHook;
std::unique_ptr<qopl_trace::TraceFile> gLog;

// Null gives an empty string, and trailing blanks go after the replacement, so "a\nb\n" becomes "a
// b". The cast to unsigned char matters: where char is signed, bytes from 0x80 up would compare as
// negative and be blanked, which would destroy UTF-8 text.
std::string clean(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char* catalogText(nl_catd catd, int set, int msg, const char* fallback) {
  const char* dflt = fallback ? fallback : "";
  if (catd == reinterpret_cast<nl_catd>(-1) || catd == nullptr) return dflt;
  const char* text = catgets(catd, set, msg, dflt);
  return text ? text : dflt;
}

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t k = 0; k < n; ++k) {
    s += kHex[bytes[k] >> 4];
    s += kHex[bytes[k] & 15];
  }
  return s;
}

// Text stops at the first NUL or at n bytes, so an unterminated field is not read past its end.
// Numbers are signed and in host byte order; memcpy is used because the detail bytes need not be
// aligned. A decimal of any other width, such as 3 bytes, falls through to hex: 0a ff 01 gives
// "0x0AFF01".
std::string detailValue(const fc_err_detail_t& d, const unsigned char* bytes, size_t n) {
  if (d.detail_type == FC_DETAIL_TEXT) {
    size_t len = strnlen(reinterpret_cast<const char*>(bytes), n);
    return std::string(reinterpret_cast<const char*>(bytes), len);
  }
  if (d.detail_type == FC_DETAIL_DECIMAL && (n == 1 || n == 2 || n == 4 || n == 8)) {
    int64_t v = 0;
    switch (n) {
      case 1: v = static_cast<int8_t>(bytes[0]); break;
      case 2: { int16_t x; std::memcpy(&x, bytes, 2); v = x; break; }
      case 4: { int32_t x; std::memcpy(&x, bytes, 4); v = x; break; }
      default: std::memcpy(&v, bytes, 8); break;
    }
    return std::to_string(v);
  }
  return "0x" + hexOf(bytes, n);
}

// The time is UTC. gmtime_r fills a local struct, which matters because fc_log_error_1 calls this
// before it takes the lock.
std::string nowText() {
  time_t t = static_cast<time_t>(zq::env::wallSeconds());
  struct tm parts;
  gmtime_r(&t, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

int priorityFor(int logEvent) {
  switch (logEvent) {
    case 1: return LOG_ERR;
    case 2: return LOG_INFO;
    default: return LOG_NOTICE;
  }
}

// Requires gMutex.
bool ensureLog() {
  std::string path = zq::env::rootedPath(kErrorLog);
  // The path is worked out again on each call, so a changed install root opens a new log there.
  // While the path stays the same, the folder is not created again.
  if (!gLog || gLog->path() != path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return false;
    gLog = std::make_unique<qopl_trace::TraceFile>(path, kErrorLogLimit);
  }
  return true;
}

}  // namespace

int fc_init_1(void*) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!ensureLog()) return FC_NOT_AVAILABLE;
  // A failed ensureLog returns before this exchange, so the first call that succeeds still reports
  // FC_SUCCESS.
  return gInitialized.exchange(true) ? FC_ALREADY_INITIALIZED : FC_SUCCESS;
}

int fc_mk_syslog_msg_1(const fc_err_tbl_t* table, int rows, int idx, const void* detail,
                       int detailLength, nl_catd catd, char* out, size_t outLength) {
  if (table == nullptr || idx < 0 || idx >= rows || out == nullptr || outLength == 0) return FC_BAD_ARGUMENT;
  const fc_err_tbl_t& row = table[idx];
  std::string text = catalogText(catd, row.desc_set_number, row.desc_msg_number, row.desc_default_msg);
  const auto* bytes = static_cast<const unsigned char*>(detail);
  size_t available = bytes && detailLength > 0 ? static_cast<size_t>(detailLength) : 0;
  size_t offset = 0;
  for (int k = 0; k < row.number_detail && row.error_detail != nullptr; ++k) {
    const fc_err_detail_t& d = row.error_detail[k];
    // A number that does not fit ends the loop, because later details have no reliable offset. A
    // text detail goes on while bytes remain: a field of 80 with 29 bytes left takes n = 29.
    if (d.length <= 0 || offset + static_cast<size_t>(d.length) > available) {
      // A text detail may be shorter than its field: take what is there.
      if (d.detail_type != FC_DETAIL_TEXT || offset >= available) break;
    }
    size_t n = std::min(static_cast<size_t>(d.length > 0 ? d.length : 0), available - offset);
    // Adds a separator only where the text does not already end in a blank.
    if (!text.empty() && text.back() != ' ') text += ' ';
    text += catalogText(catd, d.set_number, d.msg_number, d.default_msg);
    text += detailValue(d, bytes + offset, n);
    offset += n;
  }
  size_t n = std::min(text.size(), outLength - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return FC_SUCCESS;
}

int fc_log_error_1(char* ffdcId, int, const char* resourceName, const char* component,
                   const char* file, const char* version, int line, int, int logEvent,
                   uint32_t errorId, const void* detail, int detailLength, const char* detailFile,
                   const char* text) {
  char id[FC_ID_LEN];
  // The counter tells apart entries made by one process within the same second. The id has 3 + 8 +
  // 1 + 8 + 1 + 8 = 29 characters, which fits FC_ID_LEN with its NUL.
  std::snprintf(id, sizeof id, "zq-%08x-%08x-%08x", static_cast<unsigned>(zq::env::wallSeconds()),
                static_cast<unsigned>(getpid()), gSequence.fetch_add(1) + 1);
  if (ffdcId != nullptr) std::memcpy(ffdcId, id, std::strlen(id) + 1);

  std::string body = clean(text);
  const auto* bytes = static_cast<const unsigned char*>(detail);
  // A null detail or a length of zero or less shows nothing. With 300 bytes, 256 are written as
  // hex and "..." marks the cut.
  size_t shown = bytes && detailLength > 0 ? std::min(static_cast<size_t>(detailLength), kMaxLoggedDetail) : 0;
  char head[128];
  std::snprintf(head, sizeof head, " event=%d error=0x%08x line=%d ", logEvent, errorId, line);
  std::string entry = nowText() + " " + id + " " + clean(resourceName) + " " + clean(component) +
                      head + "file=" + clean(file) + " version=" + clean(version) +
                      " detail=" + hexOf(bytes, shown) + (shown < static_cast<size_t>(detailLength > 0 ? detailLength : 0) ? "..." : "") +
                      " detail_file=" + clean(detailFile) + " text=" + body + "\n";

  std::lock_guard<std::mutex> lock(gMutex);
  int rc = FC_SUCCESS;
  if (ensureLog()) {
    // A failed write is recognised by the growth of the dropped count. Holding gMutex across both
    // reads ties the change to this append.
    uint64_t droppedBefore = gLog->dropped();
    gLog->append(entry);
    if (gLog->dropped() != droppedBefore) rc = FC_NOT_AVAILABLE;
  } else {
    rc = FC_NOT_AVAILABLE;
  }
  if (!body.empty()) {
    std::string ident = clean(resourceName);
    // The hook runs with gMutex held, so it must not call fc_log_error_1, fc_init_1 or the hook
    // setter, which would lock the same mutex again.
    if (gHook) {
      gHook(priorityFor(logEvent), ident.c_str(), body.c_str());
    } else {
      // openlog may keep the pointer instead of copying the string, so ident has to live until
      // closelog.
      openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
      syslog(priorityFor(logEvent), "%s", body.c_str());
      closelog();
    }
  }
  return rc;
}

void fc_set_syslog_hook_for_test(fc_syslog_hook_t hook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHook = std::move(hook);
}
