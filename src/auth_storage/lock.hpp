#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>

#include "base/result/result.hpp"

namespace zarn::auth_storage {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// A lock that guards no data, only the order of read-modify-write cycles on the token file. A holder cut off
// by an exception marks it broken: what it left on disk can no longer be trusted to be a finished cycle, so
// every later holder is refused.
class StoreLock {
 public:
  // Runs `fn` (returning Result<T>) under the lock.
  template <class Fn>
  auto run(Fn&& fn) -> std::invoke_result_t<Fn> {
    using Result = std::invoke_result_t<Fn>;
    std::lock_guard guard(mutex_);
    if (poisoned_) return Result(std::unexpect, kPoisonedLockText);
    try {
      return fn();
    } catch (const std::exception& e) {
      poisoned_ = true;
      return Result(std::unexpect, std::string("auth storage operation failed: ") + e.what());
    } catch (...) {
      poisoned_ = true;
      return Result(std::unexpect, "auth storage operation failed");
    }
  }

  bool poisoned() {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace zarn::auth_storage
