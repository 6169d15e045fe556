#pragma once

// The sign-in's fixed callback port is one per machine: every test that binds it holds this lock,
// so runs in other build folders or worktrees wait instead of failing at the bind.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zarn::testing {

class CallbackPortLock {
 public:
  CallbackPortLock()
      : fd_(::open("/tmp/zarn-test-callback-port-41764.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  CallbackPortLock(const CallbackPortLock&) = delete;
  CallbackPortLock& operator=(const CallbackPortLock&) = delete;
  ~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace zarn::testing
