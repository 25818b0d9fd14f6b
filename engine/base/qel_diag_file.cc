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

}  // namespace

std::FILE* QelDiagFile::create(const char* szName) {
  if (!isPlainName(szName)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!makeFolders(folder())) return nullptr;
  std::string file = path(szName);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "wb+");
  if (stream == nullptr) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}
