#include "event_delivery/cache/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

sys_fault_fn gp_fault = nullptr;
sys_write_observer_fn gp_observer = nullptr;

bool faulted(sys_op_t op, size_t length) {
  if (gp_fault == nullptr) return false;
  int err = gp_fault(op, length);
  if (err == 0) return false;
  errno = err;
  return true;
}

}  // namespace

sys_write_observer_fn sys_set_write_observer_ForTest(sys_write_observer_fn fn) {
  sys_write_observer_fn old = gp_observer;
  gp_observer = fn;
  return old;
}

sys_fault_fn sys_set_fault_ForTest(sys_fault_fn fn) {
  sys_fault_fn old = gp_fault;
  gp_fault = fn;
  return old;
}

bool sys_open_file(const char* path, int flags, int* fd) {
  if (path == nullptr || faulted(SYS_OP_OPEN, 0)) return false;
  *fd = open(path, flags | O_CLOEXEC, 0600);
  return *fd >= 0;
}

bool sys_close_file(int fd) { return fd >= 0 && close(fd) == 0; }
bool sys_lock_file(int) { return true; }
bool sys_unlock_file(int) { return true; }

bool sys_get_file_size2(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *size = st.st_size;
  return true;
}

bool sys_get_file_size(const char* path, int64_t* size) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return false;
  *size = st.st_size;
  return true;
}

bool sys_file_exists(const char* path) {
  if (path == nullptr) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  close(fd);
  return ok;
}

bool sys_lseek(int fd, int64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }

bool sys_tell(int fd, int64_t* offset) {
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  *offset = at;
  return true;
}

bool sys_read(int fd, void* data, size_t length, size_t* got) {
  *got = 0;
  if (faulted(SYS_OP_READ, length)) return false;
  auto* p = static_cast<char*>(data);
  while (*got < length) {
    ssize_t n = read(fd, p + *got, length - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool sys_write(int fd, const void* data, size_t length) {
  if (faulted(SYS_OP_WRITE, length)) return false;
  off_t at = gp_observer ? lseek(fd, 0, SEEK_CUR) : 0;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (gp_observer) gp_observer(fd, at, data, length);
  return true;
}

bool sys_sync_file(int fd) {
  if (faulted(SYS_OP_SYNC, 0)) return false;
  if (fdatasync(fd) != 0) return false;
  if (gp_observer) gp_observer(fd, 0, nullptr, 0);
  return true;
}

bool sys_rename(const char* from, const char* to) {
  if (faulted(SYS_OP_RENAME, 0)) return false;
  return rename(from, to) == 0;
}

bool sys_remove(const char* path) { return path != nullptr && unlink(path) == 0; }

bool sys_truncate(int fd, int64_t length) {
  int64_t size;
  if (!sys_get_file_size2(fd, &size) || size < length) return false;
  if (size == length) return true;
  if (faulted(SYS_OP_TRUNCATE, 0)) return false;
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool sys_mkdir_r(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  if (mkdir(path, 0744) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  std::string parent = path;
  size_t slash = parent.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  parent.resize(slash);
  if (!sys_mkdir_r(parent.c_str())) return false;
  return mkdir(path, 0744) == 0 || errno == EEXIST;
}

const char* sys_basename(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}
