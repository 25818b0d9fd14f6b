// The configuration a block of the group replaces: kept from the block's apply to its commit,
// then written to a file named after its version, beside the daemon's trace files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/peer/message.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"

namespace {

// Names taken already get "-1", "-2", ...; beyond this many the file is not written.
constexpr int kMaxSuffix = 1000;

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
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string path = n == 0 ? name : name + "-" + std::to_string(n);
    // Never through a link, never over a file already there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      droma_trace(TR_ERRORS, 1, 4340, "UpdCtl: %s cannot be created: %s", path.c_str(), std::strerror(errno));
      return std::string();
    }
    const bool written = writeWhole(fd, data, length);
    const bool closed = ::close(fd) == 0;
    if (written && closed) return path;
    droma_trace(TR_ERRORS, 1, 4341, "UpdCtl: %s could not be written: %s", path.c_str(), std::strerror(errno));
    ::unlink(path.c_str());
    return std::string();
  }
  droma_trace(TR_ERRORS, 1, 4342, "UpdCtl: every name of %s is taken", name.c_str());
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
  if (its_pOldConfig == nullptr || gpDROMA == nullptr) return;
  const char* baseName = gpDROMA->getSvConfigFn();
  droma_trace(TR_INFO, 1, 4344, "UpdCtl::applyUpd() - SAVE OLD CONFIG %s", baseName);
  const std::string base = savedConfigBase(gMyClusterName, baseName);
  if (base.empty()) {
    droma_trace(TR_ERRORS, 1, 4345, "UpdCtl::applyUpd() the cluster name \"%s\" is no folder name: nothing saved",
                gMyClusterName);
    return;
  }
  const std::string path = writeSavedConfig(base, its_OldCVN, its_pOldConfig->getData(), its_pOldConfig->getLen());
  if (path.empty()) return;  // kept until the next snapshot replaces it
  droma_trace(TR_INFO, 1, 4346, "UpdCtl::applyUpd() previous configuration saved in %s", path.c_str());
  discardSnapshot();
}
