#pragma once

// The sign-in's fixed callback port is one per machine: every test that binds it holds this lock,
// so runs in other build folders or worktrees wait instead of failing at the bind. The wait is
// bounded: a run elsewhere that keeps the port (or a process left behind by one) fails the test
// with a line naming it, well inside ctest's time-out, rather than hanging it silently.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace zarn::testing {

class CallbackPortLock {
 public:
  static constexpr const char* kPath = "/tmp/zarn-test-callback-port-41764.lock";
  // Longer than any one test holds the port, shorter than the time-out of any test that takes it.
  static constexpr std::chrono::seconds kWait{60};

  explicit CallbackPortLock(const std::string& path = kPath, std::chrono::milliseconds wait = kWait)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ < 0) throw std::runtime_error("cannot open the callback port's lock " + path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool said = false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) fail("cannot lock " + path + ": " + std::strerror(errno));
      if (!said) {
        // A line at once, so that a run cut short by its own time-out still says what it waited on.
        std::fprintf(stderr, "waiting up to %.1f s for the sign-in callback port: %s holds %s\n",
                     std::chrono::duration<double>(wait).count(), holder().c_str(), path.c_str());
        said = true;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        fail("the sign-in callback port is still taken after " + std::to_string(wait.count()) +
             " ms: " + holder() + " holds " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  CallbackPortLock(const CallbackPortLock&) = delete;
  CallbackPortLock& operator=(const CallbackPortLock&) = delete;
  ~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(why);
  }

  // The process holding the lock, from the kernel's lock table: its pid and command line.
  std::string holder() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return "another process";
    // "1: FLOCK  ADVISORY  WRITE 4711 00:1f:1234 0 EOF"; waiters' lines carry "->" and are skipped.
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
    const std::string file = device + std::to_string(st.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, kind, mode, access, pid, where;
      fields >> number >> kind >> mode >> access >> pid >> where;
      if (kind != "FLOCK" || where != file) continue;
      std::ifstream in("/proc/" + pid + "/cmdline");
      std::string command{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      for (char& c : command)
        if (c == '\0') c = ' ';
      while (!command.empty() && command.back() == ' ') command.pop_back();
      if (command.empty()) return "pid " + pid + " (no longer readable)";
      return "pid " + pid + " (" + command + ")";
    }
    return "a process not in /proc/locks";
  }

  int fd_;
};

}  // namespace zarn::testing
