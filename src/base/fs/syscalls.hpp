#pragma once

// The file-system calls that base/fs makes, behind one small interface, so a test can fail any
// single step (fail call n, for n = 0, 1, 2 …) and check that nothing is lost. The product uses
// `system_calls()`, which forwards to the kernel unchanged. Each function has the POSIX
// contract of the call it is named after: -1 (or a negative count) with errno set on failure.

#include <sys/stat.h>
#include <sys/types.h>

namespace zarn::fs {

class Syscalls {
 public:
  virtual ~Syscalls() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual int openat(int dir, const char* name, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  virtual ssize_t write(int fd, const void* buffer, size_t size) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int lstat(const char* path, struct stat* st) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
  virtual int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) = 0;
  virtual int unlinkat(int dir, const char* name, int flags) = 0;
  // renameat2(2); with RENAME_EXCHANGE two names swap their files in one step. Forwards to the
  // kernel unless a decorator overrides it.
  virtual int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name, unsigned flags);
  virtual int close(int fd) = 0;
  // ftruncate(2) and fdatasync(2); forward to the kernel unless a decorator overrides them.
  virtual int ftruncate(int fd, off_t length);
  virtual int fdatasync(int fd);
};

// The kernel's calls; one shared stateless instance.
Syscalls& system_calls();

}  // namespace zarn::fs
