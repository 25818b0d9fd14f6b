#include "engine/base/qel_diag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/qel_install_root.h"

bool QelDiagFile::isPlainName(const char* szName) {
  if (szName == nullptr) return false;
  std::size_t length = std::strlen(szName);
  if (length == 0 || length > 255) return false;
  if (std::strchr(szName, '/') != nullptr) return false;
  return std::strcmp(szName, ".") != 0 && std::strcmp(szName, "..") != 0;
}

std::string QelDiagFile::folder() { return QelInstallRoot::rootedPath(cv_szFolder); }

std::string QelDiagFile::path(const char* szName) {
  if (!isPlainName(szName)) return std::string();
  return folder() + "/" + szName;
}

namespace {

// mkdir -p with mode 0700 for the folders it makes.
bool makeFolders(const std::string& folder) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The stream of an opened descriptor; null (errno kept) when the open or fdopen failed.
std::FILE* streamOf(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace

std::FILE* QelDiagFile::create(const char* szName) {
  if (!isPlainName(szName)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!makeFolders(folder())) return nullptr;
  std::string file = path(szName);
  return streamOf(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600), "wb+");
}

std::FILE* QelDiagFile::openForReading(const char* szName) {
  if (!isPlainName(szName)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string file = path(szName);
  // Only regular files: a FIFO or device neither blocks the engine nor feeds it without end.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  return streamOf(fd, "rb");
}
