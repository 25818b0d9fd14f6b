// The configuration a block of the group replaces: kept from the block's apply to its commit,
// then written to a file named after its version, beside the daemon's trace files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/peer/message.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"

namespace {

bool writeWhole(int fd, const char* data, int length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<int>(n);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

std::string savedConfigBase(const char* clusterName, const char* baseName) {
  const std::string cluster = clusterName != nullptr ? clusterName : "";
  if (baseName == nullptr || *baseName == '\0' || cluster.empty() || cluster.find('/') != std::string::npos ||
      cluster.find("..") != std::string::npos) {
    return std::string();
  }
  return zq::env::rootedPath(baseName);
}

std::string writeSavedConfig(const std::string& base, unsigned long long cvn, const char* data, int length) {
  if (base.empty() || data == nullptr || length <= 0) return std::string();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%u%u", static_cast<unsigned>(cvn & 0xffffffffu),
                static_cast<unsigned>(cvn >> 32));
  const std::string name = base + suffix;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
  // Written aside first and renamed over the name: a file of the same version is replaced whole
  // or not at all, and a link at the name is replaced, never followed.
  std::string aside = name + ".XXXXXX";
  const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
  if (fd < 0) {
    droma_trace(TR_ERRORS, 1, 4340, "UpdCtl: %s cannot be created: %s", aside.c_str(), std::strerror(errno));
    return std::string();
  }
  const bool written = writeWhole(fd, data, length);
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(aside.c_str(), name.c_str()) == 0) return name;
  droma_trace(TR_ERRORS, 1, 4341, "UpdCtl: %s could not be written: %s", name.c_str(), std::strerror(errno));
  ::unlink(aside.c_str());
  return std::string();
}

void UpdCtl::takeSnapshot() {
  if (its_UpdInvalid) return;
  unsigned long long cvn = 0;
  if (!getCVN(cvn, false)) return;
  discardSnapshot();
  its_OldCVN = cvn;
  its_pOldConfig = getConfig();
  droma_trace(TR_INFO, 2, 4343, "UpdCtl::applyUpd() previous configuration of version %llu kept (%d bytes)", cvn,
              its_pOldConfig != nullptr ? its_pOldConfig->getLen() : 0);
}

void UpdCtl::discardSnapshot() {
  delete its_pOldConfig;
  its_pOldConfig = nullptr;
}

void UpdCtl::saveSnapshot() {
  if (its_pOldConfig == nullptr || its_pDROMA == nullptr) return;
  const char* baseName = its_pDROMA->getSvConfigFn();
  droma_trace(TR_INFO, 1, 4344, "UpdCtl::applyUpd() - SAVE OLD CONFIG %s", baseName);
  const std::string base = savedConfigBase(its_Context.gMyClusterName, baseName);
  if (base.empty()) {
    droma_trace(TR_ERRORS, 1, 4345, "UpdCtl::applyUpd() the cluster name \"%s\" is no folder name: nothing saved",
                its_Context.gMyClusterName);
    return;
  }
  const std::string path = writeSavedConfig(base, its_OldCVN, its_pOldConfig->getData(), its_pOldConfig->getLen());
  if (path.empty()) return;  // kept until the next snapshot replaces it
  droma_trace(TR_INFO, 1, 4346, "UpdCtl::applyUpd() previous configuration saved in %s", path.c_str());
  discardSnapshot();
}
