#include "event/publisher/pub_trace.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cu/cu_procs.h"
#include "platform/cu/env.h"
#include "platform/ffdc/ffdc.h"
#include "platform/tr/trace.h"

namespace {

constexpr size_t kPathMax = 4096;
constexpr const char* kBadId = "Bad message id for message set Tavelun_set";
nl_catd cv_pub_catd = reinterpret_cast<nl_catd>(-1);
PublisherKillFunction gKill = nullptr;

std::string join(const char* dir, const char* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  std::string w;
  for (const char* p = text != nullptr ? text : ""; ; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
      if (!w.empty()) out.push_back(w);
      w.clear();
      if (*p == '\0') break;
    } else {
      w += *p;
    }
  }
  return out;
}

}  // namespace

void publisher_trace(const char* text) {
  if (text == nullptr) return;
  qopl_trace::TraceComponent* trace = program_trace();
  if (trace == nullptr) {
    printf("Publisher trace: %s\n", text);
    fflush(stdout);
    return;
  }
  if (!trace->isOn(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL)) return;
  size_t length = strlen(text);
  for (size_t at = 0; at < length || at == 0; at += PUB_TRACE_PIECE) {
    std::string piece(text + at, std::min<size_t>(PUB_TRACE_PIECE, length - at));
    trace->recordEntry(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, "Publisher: " + piece);
    if (length == 0) break;
  }
}

void publisher_syslog(PubError* error) {
  if (error == nullptr) return;
  qopl_trace::TraceComponent* trace = program_trace();
  if (trace == nullptr) {
    printf("Publisher syslog: %i %s\n", error->getRetCodeReason(), error->getDetails());
    fflush(stdout);
    return;
  }
  char buffer[64];
  snprintf(buffer, sizeof buffer, "Publisher Error: %i ", error->getRetCodeReason());
  if (trace->isOn(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL)) {
    trace->recordEntry(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, std::string(buffer) + error->getDetails());
  }
}

int publisher_open_catfile() {
  cv_pub_catd = open_catfile();
  return cv_pub_catd == reinterpret_cast<nl_catd>(-1) ? -1 : 1;
}

const char* publisher_msg(int msgId) {
  return msgId >= 1 && msgId < PUB_MSG_COUNT ? cu_mesgtbl_Tavelun_set[msgId] : kBadId;
}

const char* publisher_catmsg(int msgId) {
  const char* fallback = publisher_msg(msgId);
  if (cv_pub_catd == reinterpret_cast<nl_catd>(-1)) return fallback;
  return catgets(cv_pub_catd, 1, msgId, fallback);
}

void publisher_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                      const void* detail_data, int detail_data_len, const char* detail_data_file) {
  if (program_sysmsg_logging()) {
    log_sysmsg(err_idx, file, line, vers, log_event, detail_data, detail_data_len, detail_data_file);
  } else {
    printf("Publisher sysmsg: %i\n", err_idx);
    fflush(stdout);
  }
}

void publisher_errlog(const char* file, int line, const char* text) {
  if (!program_sysmsg_logging()) return;
  char ffdcId[FC_ID_LEN] = {0};
  fc_log_error_1(ffdcId, 0, "Tavelun", "QOPL", file, "1.0", line, 0, 1, 0, nullptr, 0, nullptr, text);
}

void publisher_sysmsg_detail(int err_idx, const char* file, int line, const char* format, ...) {
  if (format == nullptr) {
    publisher_sysmsg(err_idx, file, line, "1.0", 1, nullptr, 0, nullptr);
    return;
  }
  char detail[PUB_DETAIL_SIZE] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(detail, sizeof detail, format, ap);
  va_end(ap);
  publisher_sysmsg(err_idx, file, line, "1.0", 1, detail, PUB_DETAIL_SIZE, nullptr);
}

int publisher_convSysToUtf8(cu_iconv_t pIconvSysToUtf8, const char* pInStr, char** ppOutStr) {
  if (ppOutStr != nullptr) *ppOutStr = nullptr;
  if (pIconvSysToUtf8 == nullptr || pInStr == nullptr || ppOutStr == nullptr) return CU_ICONV_BAD_ARGUMENT;
  size_t inLength = 0, outLength = 0;
  return cu_iconv_str_1(pIconvSysToUtf8, 0, pInStr, &inLength, ppOutStr, &outLength);
}

void publisher_deleteFile(const char* theDirName, const char* pName) {
  if (theDirName == nullptr || pName == nullptr) return;
  if (strlen(theDirName) >= kPathMax || strlen(theDirName) + strlen(pName) >= kPathMax) return;
  unlink(zq::env::rootedPath(join(theDirName, pName)).c_str());
}

PublisherKillFunction publisher_set_kill_for_test(PublisherKillFunction kill) {
  PublisherKillFunction old = gKill;
  gKill = kill;
  return old;
}

void publisher_cleanup_threads(pid_t** ppPids, unsigned* pCount) {
  if (ppPids != nullptr) *ppPids = nullptr;
  if (pCount != nullptr) *pCount = 0;
  std::vector<pid_t> killed;
  const pid_t self = getpid();
  for (;;) {
    cu_proc_t* procs = nullptr;
    unsigned count = 0;
    if (cu_get_procs_1(&procs, &count) != 0) break;
    std::vector<std::string> mine;
    for (unsigned i = 0; i < count; ++i) {
      if (procs[i].pid == self) mine = words(procs[i].command);
    }
    bool any = false;
    // The program and its publisher name (argument 2); without both nothing is matched.
    if (mine.size() >= 3) {
      for (unsigned i = 0; i < count; ++i) {
        const cu_proc_t& p = procs[i];
        if (p.pid == self || p.pid <= 1 || p.ppid != 1) continue;
        const std::vector<std::string> w = words(p.command);
        if (w.size() < 3 || w[0] != mine[0] || w[2] != mine[2]) continue;
        bool seen = false;
        for (pid_t k : killed) seen = seen || k == p.pid;
        if (seen) continue;
        (gKill != nullptr ? gKill : ::kill)(p.pid, SIGKILL);
        killed.push_back(p.pid);
        any = true;
      }
    }
    cu_free_procs_1(procs, count);
    if (!any) break;
  }
  if (ppPids != nullptr && !killed.empty()) {
    *ppPids = static_cast<pid_t*>(malloc(killed.size() * sizeof(pid_t)));
    if (*ppPids != nullptr) memcpy(*ppPids, killed.data(), killed.size() * sizeof(pid_t));
  }
  if (pCount != nullptr) *pCount = ppPids != nullptr && *ppPids != nullptr ? unsigned(killed.size()) : 0;
}

int publisher_trace_init(const char* fileName) {
  if (fileName == nullptr) return -1;
  const std::string dir = "/var/zq/IW/log/mc/NRV.Tavelun";
  if (dir.size() + strlen(fileName) + 2 > kPathMax) return -1;
  publisher_cleanup_threads(nullptr, nullptr);
  publisher_deleteFile(dir.c_str(), fileName);
  std::string path = join(dir.c_str(), fileName);
  auto ok = [](int rc) { return rc == qopl_trace::TR_SUCCESS || rc == qopl_trace::TR_NO_CHANGE; };
  if (!ok(tr_set_filename_1(path.c_str())) || !ok(tr_set_size_1(262144))) return -1;
  tr_set_trace_levels_1("*:Errors=255,*:Info=2,*:Audit=2,*:Publisher=2");
  return 0;
}
