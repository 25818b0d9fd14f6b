// File operations of the event cache: thin wrappers over the system calls with the results the
// cache expects (true on success), plus a fault hook through which tests make an operation fail
// (ENOSPC, EIO) or end the process at a chosen call, to show that the cache survives a crash.
// Threads: any; the fault hook is installed by tests before the cache is used.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

bool sys_open_file(const char* path, int flags, int* fd);
bool sys_close_file(int fd);
bool sys_lock_file(int fd);
bool sys_unlock_file(int fd);
bool sys_get_file_size2(int fd, int64_t* size);
bool sys_get_file_size(const char* path, int64_t* size);
bool sys_file_exists(const char* path);
bool sys_lseek(int fd, int64_t offset);
bool sys_tell(int fd, int64_t* offset);
// Reads / writes exactly `length` bytes at the current offset (short counts retried).
bool sys_read(int fd, void* data, size_t length, size_t* got);
bool sys_write(int fd, const void* data, size_t length);
// Makes the file's data written so far durable (fdatasync).
bool sys_sync_file(int fd);
bool sys_rename(const char* from, const char* to);
bool sys_remove(const char* path);
// Only shrinks: a file shorter than `length` fails, an equal one succeeds untouched.
bool sys_truncate(int fd, int64_t length);
bool sys_mkdir_r(const char* path);
const char* sys_basename(const char* path);

enum sys_op_t { SYS_OP_OPEN, SYS_OP_READ, SYS_OP_WRITE, SYS_OP_RENAME, SYS_OP_TRUNCATE, SYS_OP_SYNC };
// Returns 0 to let the call go ahead, or an errno value to fail it.
typedef int (*sys_fault_fn)(sys_op_t op, size_t length);
sys_fault_fn sys_set_fault_ForTest(sys_fault_fn fn);
// Sees every completed write (with its offset) and every completed sync (data null), so a test
// can rebuild what a power loss would have left: the file at its last sync plus any subset of
// the writes after it.
typedef void (*sys_write_observer_fn)(int fd, int64_t offset, const void* data, size_t length);
sys_write_observer_fn sys_set_write_observer_ForTest(sys_write_observer_fn fn);
