#pragma once

// Makes every write of this process past `bytes` fail with EFBIG while it lives (RLIMIT_FSIZE,
// SIGXFSZ ignored), so a test can make a whole-file write fail even when it runs as root, whom
// file modes do not stop. Restores both on destruction.

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace zarn::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

}  // namespace zarn::testing
