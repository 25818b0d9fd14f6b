#include "event/publisher/pub_trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/cu/env.h"
#include "platform/tr/trace.h"

namespace {

constexpr size_t kPathMax = 4096;
int cv_pub_catd = -1;

std::string join(const char* dir, const char* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

void publisher_trace(const char* text) {
  if (text == nullptr) return;
  if (pTrace == nullptr) {
    printf("Publisher trace: %s\n", text);
    fflush(stdout);
    return;
  }
  if (!pTrace->isOn(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL)) return;
  size_t length = strlen(text);
  for (size_t at = 0; at < length || at == 0; at += PUB_TRACE_PIECE) {
    std::string piece(text + at, std::min<size_t>(PUB_TRACE_PIECE, length - at));
    pTrace->recordEntry(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, "Publisher: " + piece);
    if (length == 0) break;
  }
}

void publisher_syslog(PubError* error) {
  if (error == nullptr) return;
  if (pTrace == nullptr) {
    printf("Publisher syslog: %i %s\n", error->getRetCodeReason(), error->getDetails());
    fflush(stdout);
    return;
  }
  char buffer[64];
  snprintf(buffer, sizeof buffer, "Publisher Error: %i ", error->getRetCodeReason());
  if (pTrace->isOn(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL)) {
    pTrace->recordEntry(PUB_TRACE_CATEGORY, PUB_TRACE_LEVEL, 0, std::string(buffer) + error->getDetails());
  }
}

int publisher_open_catfile() {
  nl_catd catd = cu_catopen_1("NRV.Tavelun.cat");
  cv_pub_catd = catd == reinterpret_cast<nl_catd>(-1) ? -1 : 1;
  return cv_pub_catd;
}

void publisher_deleteFile(const char* theDirName, const char* pName) {
  if (theDirName == nullptr || pName == nullptr) return;
  if (strlen(theDirName) >= kPathMax || strlen(theDirName) + strlen(pName) >= kPathMax) return;
  unlink(zq::env::rootedPath(join(theDirName, pName)).c_str());
}

int publisher_trace_init(const char* fileName) {
  if (fileName == nullptr) return -1;
  const std::string dir = "/var/zq/IW/log/mc/NRV.Tavelun";
  if (dir.size() + strlen(fileName) + 2 > kPathMax) return -1;
  publisher_deleteFile(dir.c_str(), fileName);
  std::string path = join(dir.c_str(), fileName);
  auto ok = [](int rc) { return rc == qopl_trace::TR_SUCCESS || rc == qopl_trace::TR_NO_CHANGE; };
  if (!ok(tr_set_filename_1(path.c_str())) || !ok(tr_set_size_1(262144))) return -1;
  tr_set_trace_levels_1("*:Errors=255,*:Info=2,*:Audit=2,*:Publisher=2");
  return 0;
}

void publisher_trace_destroy() {
  if (pTrace == nullptr) return;
  qopl_trace::TraceManager::instance().deleteComponent(pTrace);
  pTrace = nullptr;
}
