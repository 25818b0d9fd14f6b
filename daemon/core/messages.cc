#include "daemon/core/messages.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/membership.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/worker.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/env.h"
#include "platform/cu/trace_component.h"
#include "platform/rmf/rm_daemon.h"

const char* const trueStr = "TRUE";
const char* const falseStr = "FALSE";

namespace {

constexpr const char* kCatalog = "NRV.Tavelun.cat";
constexpr size_t kMessageTextLen = 972;

// The error-log and message functions are called from every room and thread with nothing of a
// daemon at hand: the process's context holds the system-log switch and the catalog.
bool sysMsgLogging() { return daemonContext().doSysMsgLogging; }

void writeEntry(int err_idx, const char* file, int line, const char* vers, int log_event,
                const void* detail, int detailLen, const char* detailFile, const char* text) {
  uint32_t errorId = err_idx >= 0 && err_idx < NUM_TAVELUN_ERRLOG ? fc_errtbl_Tavelun[err_idx].error_id : 0;
  char ffdcId[FC_ID_LEN] = {0};
  fc_log_error_1(ffdcId, 0, "Tavelun", "QOPL", file, vers, line, 0, log_event, errorId, detail,
                 detailLen, detailFile, text);
}

void composeAndWrite(int err_idx, const char* file, int line, const char* vers, int log_event,
                     const void* detail, int detailLen, const char* detailFile) {
  char text[FC_SYSLOG_MSG_LEN] = {0};
  if (fc_mk_syslog_msg_1(fc_errtbl_Tavelun, NUM_TAVELUN_ERRLOG, err_idx, detail, detailLen,
                         daemonContext().rmd_catd.load(), text, sizeof(text)) != FC_SUCCESS) {
    droma_trace(TR_ERRORS, 1, 501, "log_sysmsg(): no error-log template %d", err_idx);
    return;
  }
  writeEntry(err_idx, file, line, vers, log_event, detail, detailLen, detailFile, text);
}

void recordError(const char* function, unsigned line, const char* file, const cu_error_t* error) {
  qopl_trace::TraceComponent* trace = droma_trace_component();
  if (trace != nullptr && trace->isOn(TR_ERRORS, 1)) {
    trace->recordError(TR_ERRORS, 1, -1, function, line, file, error);
  }
}

}  // namespace

const char* tavelunMsgText(int msgId) {
  return msgId >= 1 && msgId < NUM_TAVELUN_MSGS ? cu_mesgtbl_Tavelun_set[msgId] : cu_badid_Tavelun_set;
}

int tavelunMsgIdOf(int number) {
  // The rows by their visible number, read once from the table.
  static const std::vector<int> rows = [] {
    std::vector<int> byNumber(1000, 0);
    for (int id = 1; id < NUM_TAVELUN_MSGS; ++id) {
      int n = 0;
      if (std::sscanf(cu_mesgtbl_Tavelun_set[id], "2621-%3d", &n) == 1 && n >= 0 && n < 1000 && byNumber[n] == 0) {
        byNumber[n] = id;
      }
    }
    return byNumber;
  }();
  return number >= 0 && number < 1000 ? rows[number] : 0;
}

DROMAError::DROMAError(const char* pFuncName, unsigned line, const char* file, cu_error_t* error,
                       qopl_trace::TraceComponent* trace)
    : qopl_base::CErrorException(pFuncName, error, line, file, trace, -1, 0, 1) {}

nl_catd open_catfile() {
  nl_catd catalog = cu_catopen_1(kCatalog);
  daemonContext().rmd_catd.store(catalog);
  return catalog;
}

void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                const void* detail_data, int detail_data_len, const char* detail_data_file) {
  if (!sysMsgLogging()) return;
  composeAndWrite(err_idx, file, line, vers, log_event, detail_data, detail_data_len, detail_data_file);
}

void log_message(int err_idx, const char* file, int line, const char* vers, int log_event,
                 const void* detail_data, int detail_data_len, const char* detail_data_file,
                 const char* fmt, ...) {
  if (!sysMsgLogging()) return;
  char text[kMessageTextLen];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof(text), fmt, ap);  // a longer text is cut
  va_end(ap);
  writeEntry(err_idx, file, line, vers, log_event, detail_data, detail_data_len, detail_data_file, text);
}

bool build_log_detail(char (&area)[LOG_DETAIL_LEN], va_list pairs) {
  std::memset(area, 0, sizeof(area));
  size_t used = 0;
  // Items that do not fit any more are left out, with the ones after them.
  auto append = [&](const void* bytes, size_t n) {
    if (used + n > sizeof(area)) {
      used = sizeof(area);
      return;
    }
    std::memcpy(area + used, bytes, n);
    used += n;
  };
  for (int i = 0; i < 15; ++i) {
    int kind = va_arg(pairs, int);
    if (kind == -1) break;
    switch (kind) {
      case 0:
      case 1: {
        int32_t v = va_arg(pairs, int32_t);
        append(&v, sizeof(v));
        break;
      }
      case 2: {
        double d = va_arg(pairs, double);
        char buf[64];
        int n = std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(static_cast<float>(d)));
        append(buf, static_cast<size_t>(n) + 1);
        break;
      }
      case 3: {
        const char* s = va_arg(pairs, const char*);
        if (s == nullptr) s = "";
        append(s, std::strlen(s) + 1);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

void log_sysmsg2(int err_idx, const char* file, int line, const char* vers, int log_event, ...) {
  if (!sysMsgLogging()) return;
  char area[LOG_DETAIL_LEN];
  va_list ap;
  va_start(ap, log_event);
  bool ok = build_log_detail(area, ap);
  va_end(ap);
  if (!ok) return;
  composeAndWrite(err_idx, file, line, vers, log_event, area, LOG_DETAIL_LEN, nullptr);
}

cu_error_t* vpkgError(int errorId, int msgId, const char* ffdcId, va_list args) {
  cu_error_t* error = nullptr;
  cu_vpkg_error_1(&error, errorId, ffdcId, kCatalog, 1, msgId, tavelunMsgText(msgId), args);
  return error;
}

cu_error_t* pkgError(int errorId, int msgId, const char* pFuncName, unsigned line,
                     const char* file, const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* error = vpkgError(errorId, msgId, ffdcId, ap);
  va_end(ap);
  recordError(pFuncName, line, file, error);
  return error;
}

cu_error_t* pkgCommonError(int errorId, const char* pFuncName, unsigned line, const char* file,
                           const char* ffdcId, ...) {
  const rm_common_error_t* common = rm_get_common_error(errorId);
  cu_error_t* error = nullptr;
  va_list ap;
  va_start(ap, ffdcId);
  cu_vpkg_error_1(&error, errorId, ffdcId, common->catalog, common->set, common->msg_num,
                  common->default_text, ap);
  va_end(ap);
  recordError(pFuncName, line, file, error);
  return error;
}

void throwError(int errorId, int msgId, const char* pFuncName, unsigned line, const char* file,
                const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* error = vpkgError(errorId, msgId, ffdcId, ap);
  va_end(ap);
  throw DROMAError(pFuncName, line, file, error, droma_trace_component());
}

void die(int code, unsigned line, const char* file) { die(daemonContext().gpDROMA, code, line, file); }

void die(DROMA* droma, int code, unsigned line, const char* file) {
  if (code == 0) {
    droma_trace(TR_INFO, 1, 502, "die(): DROMA is exiting - as required by request  (%d) [%s]:%d!",
                code, file ? file : "", line);
  } else {
    droma_trace(TR_INFO, 1, 503,
                "die(): DROMA is exiting due to unrecoverable error code (%d) [%s]:%d!", code,
                file ? file : "", line);
  }
  if (droma != nullptr && droma->isJoined() && droma->membership() != nullptr) {
    droma_trace(TR_INFO, 1, 504, "die(): calling goodbyeGroup() to exit DROMA daemon group...");
    droma->membership()->goodbye();
  }
  // Ends the process in every build, not through a debug-only assertion.
  zq::env::die("die(): DROMA is exiting (code " + std::to_string(code) + ") [" +
               (file ? file : "") + "]:" + std::to_string(line));
}

void exitDaemonNoRestart(int code) {
  qopl_rmf2v::RMDaemon* daemon = daemonContext().pRmcp != nullptr ? daemonContext().pRmcp->getRMDaemon() : nullptr;
  if (daemon != nullptr) daemon->exitNoRestart(code);
  zq::env::exitNoRestart(code);
}

std::string dump_mem_text(const char* start, int length) {
  std::string out;
  if (start == nullptr || length <= 0) return out;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(start);
  char buf[16];
  for (int group = 0; group < length; group += 16) {
    std::snprintf(buf, sizeof(buf), "%08X ",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + group)));
    out += buf;
    for (int col = 0; col < 4; ++col) {
      out += ' ';
      for (int k = 0; k < 4; ++k) {
        int i = group + col * 4 + k;
        if (i < length) {
          std::snprintf(buf, sizeof(buf), "%02X", bytes[i]);
          out += buf;
        } else {
          out += "  ";
        }
      }
    }
    out += " |";
    for (int i = group; i < group + 16 && i < length; ++i) {
      out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    }
    out += "|\n";
  }
  return out;
}

void dump_mem(const char* start, int length) {
  std::string text = dump_mem_text(start, length);
  char* buffer = nullptr;
  int groups = length > 0 ? (length + 15) / 16 : 0;
  buf_alloc(&buffer, 70 * groups + 1, "dump_mem");
  std::snprintf(buffer, 70 * groups + 1, "%s", text.c_str());
  droma_trace(TR_INFO, 1, 505, "dump_mem():");
  droma_trace(TR_INFO, 1, 506, "%.511s", buffer);
  buf_free(buffer);
}

const char* printBoolean(int value) { return value == 1 ? trueStr : falseStr; }

// Whether the publisher library writes its system-log entries (event/publisher/pub_trace.h): the
// daemon's switch.
bool program_sysmsg_logging() { return sysMsgLogging(); }
