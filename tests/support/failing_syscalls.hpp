#pragma once

// A file-system call layer that fails on demand, for loops over every I/O step of an operation:
//
//   for (std::size_t n = 0;; ++n) {
//     testing::FailingSyscalls sys(n);
//     auto r = fs::replace_file(target, bytes, 0600, sys);
//     ... check that the failure lost nothing ...
//     if (!sys.failed()) break;  // call n was never reached: every step has had its failure
//   }
//
// Calls are counted from 0 in the order made; call `fail_at` (and, with Failing::FromThen, every
// call after it) returns -1 with `error` set, without reaching the kernel. Writes can be cut
// into small pieces so that the loops of short writes are exercised too.

#include <cerrno>
#include <cstddef>
#include <limits>

#include "base/fs/syscalls.hpp"
#include "support/fail_at.hpp"

namespace zarn::testing {

class FailingSyscalls final : public fs::Syscalls {
 public:
  explicit FailingSyscalls(std::size_t fail_at = std::numeric_limits<std::size_t>::max(),
                           Failing failing = Failing::Only, int error = EIO,
                           std::size_t max_write = std::numeric_limits<std::size_t>::max())
      : counter_(fail_at, failing), error_(error), max_write_(max_write) {}

  std::size_t calls() const { return counter_.calls(); }
  bool failed() const { return counter_.failed(); }

  int open(const char* path, int flags, mode_t mode) override {
    return step() ? real().open(path, flags, mode) : -1;
  }
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    return step() ? real().openat(dir, name, flags, mode) : -1;
  }
  ssize_t read(int fd, void* buffer, size_t size) override {
    return step() ? real().read(fd, buffer, size) : -1;
  }
  ssize_t write(int fd, const void* buffer, size_t size) override {
    return step() ? real().write(fd, buffer, size < max_write_ ? size : max_write_) : -1;
  }
  int fstat(int fd, struct stat* st) override { return step() ? real().fstat(fd, st) : -1; }
  int lstat(const char* path, struct stat* st) override { return step() ? real().lstat(path, st) : -1; }
  int fsync(int fd) override { return step() ? real().fsync(fd) : -1; }
  int fchmod(int fd, mode_t mode) override { return step() ? real().fchmod(fd, mode) : -1; }
  int mkdir(const char* path, mode_t mode) override { return step() ? real().mkdir(path, mode) : -1; }
  int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) override {
    return step() ? real().renameat(old_dir, old_name, new_dir, new_name) : -1;
  }
  int unlinkat(int dir, const char* name, int flags) override {
    return step() ? real().unlinkat(dir, name, flags) : -1;
  }
  int renameat2(int old_dir, const char* old_name, int new_dir, const char* new_name,
                unsigned flags) override {
    return step() ? real().renameat2(old_dir, old_name, new_dir, new_name, flags) : -1;
  }
  int ftruncate(int fd, off_t length) override { return step() ? real().ftruncate(fd, length) : -1; }
  int fdatasync(int fd) override { return step() ? real().fdatasync(fd) : -1; }
  // A descriptor is released even when its close "fails", as close(2) does on Linux.
  int close(int fd) override {
    const bool ok = step();
    const int rc = real().close(fd);
    return ok ? rc : -1;
  }

 private:
  static fs::Syscalls& real() { return fs::system_calls(); }

  // Whether the call goes through; otherwise errno is set.
  bool step() {
    if (!counter_.next()) return true;
    errno = error_;
    return false;
  }

  FailAt counter_;
  int error_;
  std::size_t max_write_;
};

}  // namespace zarn::testing
