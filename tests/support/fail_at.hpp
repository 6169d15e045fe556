#pragma once

// The counter behind the failing decorators (failing_syscalls.hpp, failing_transport.hpp): calls
// are numbered from 0 in the order made, and call `fail_at` fails, alone (Failing::Only) or with
// every call after it (Failing::FromThen). A loop over n = 0, 1, 2 … ends when `failed()` stays
// false: the operation then made fewer than n + 1 calls and every step has had its failure.

#include <atomic>
#include <cstddef>
#include <limits>

namespace zarn::testing {

enum class Failing { Only, FromThen };

class FailAt {
 public:
  explicit FailAt(std::size_t fail_at = std::numeric_limits<std::size_t>::max(),
                  Failing failing = Failing::Only)
      : fail_at_(fail_at), failing_(failing) {}

  // Counts one call; true when that call is to fail.
  bool next() {
    const std::size_t n = calls_.fetch_add(1);
    const bool fail = n == fail_at_ || (failing_ == Failing::FromThen && n > fail_at_);
    if (fail) failed_ = true;
    return fail;
  }

  std::size_t calls() const { return calls_; }
  bool failed() const { return failed_; }

 private:
  std::size_t fail_at_;
  Failing failing_;
  std::atomic<std::size_t> calls_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace zarn::testing
