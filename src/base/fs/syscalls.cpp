/*
 * Binds the Syscalls interface to the operating system. Arguments, results and errno pass through
 * as they are: a call cut short by a signal or a partial read or write is not repeated here, so
 * callers must handle both.
 */
#include "base/fs/syscalls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace zarn::fs {
namespace {

class Kernel final : public Syscalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    return ::openat(dir, name, flags, mode);
  }
  ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* buffer, size_t size) override { return ::write(fd, buffer, size); }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }
  int fsync(int fd) override { return ::fsync(fd); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) override {
    return ::renameat(old_dir, old_name, new_dir, new_name);
  }
  int unlinkat(int dir, const char* name, int flags) override { return ::unlinkat(dir, name, flags); }
  int close(int fd) override { return ::close(fd); }
};

}  // namespace

// Called on a decorator that does not override it, this goes straight to the kernel, past any
// object the decorator wraps. The same holds for ftruncate and fdatasync below.
int Syscalls::renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
                        unsigned flags) {
  return ::renameat2(old_dir, old_name, new_dir, new_name, flags);
}

int Syscalls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int Syscalls::fdatasync(int fd) { return ::fdatasync(fd); }

// The local static is built once, on the first call, even when threads race for it. Callers get a
// reference and must not delete it.
Syscalls& system_calls() {
  static Kernel kernel;
  return kernel;
}

}  // namespace zarn::fs
