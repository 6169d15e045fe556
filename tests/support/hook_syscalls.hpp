#pragma once

// The kernel's calls with a hook before some of them, to stage what another process could do
// between two steps (plant a link, swap a folder, grow a file).

#include <cerrno>
#include <functional>

#include "base/fs/syscalls.hpp"

namespace zarn::testing {

class HookSyscalls final : public fs::Syscalls {
 public:
  std::function<void(const char* path)> before_open;
  // An errno to refuse the open with (a full disk, say), or 0 to let it through.
  std::function<int(const char* path)> refuse_open;
  std::function<void(int dir, const char* name)> before_openat;
  std::function<void(int fd)> after_fstat;

  int open(const char* p, int f, mode_t m) override {
    if (before_open) before_open(p);
    if (const int error = refuse_open ? refuse_open(p) : 0) {
      errno = error;
      return -1;
    }
    return real().open(p, f, m);
  }
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    if (before_openat) before_openat(dir, name);
    return real().openat(dir, name, flags, mode);
  }
  int fstat(int fd, struct stat* st) override {
    const int rc = real().fstat(fd, st);
    if (after_fstat) after_fstat(fd);
    return rc;
  }
  ssize_t read(int fd, void* b, size_t n) override { return real().read(fd, b, n); }
  ssize_t write(int fd, const void* b, size_t n) override { return real().write(fd, b, n); }
  int lstat(const char* p, struct stat* st) override { return real().lstat(p, st); }
  int fsync(int fd) override { return real().fsync(fd); }
  int fchmod(int fd, mode_t m) override { return real().fchmod(fd, m); }
  int mkdir(const char* p, mode_t m) override { return real().mkdir(p, m); }
  int renameat(int a, const char* b, int c, const char* d) override { return real().renameat(a, b, c, d); }
  int unlinkat(int d, const char* n, int f) override { return real().unlinkat(d, n, f); }
  int close(int fd) override { return real().close(fd); }

 private:
  static fs::Syscalls& real() { return fs::system_calls(); }
};

}  // namespace zarn::testing
