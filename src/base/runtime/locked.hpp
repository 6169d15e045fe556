#pragma once

#include <mutex>
#include <utility>

namespace zarn::runtime {

// A value behind an exclusive lock of its own, reachable only while the lock is held.
// (std::mutex cannot be left poisoned: holders never leave a value half-changed, since none of
// the members' updates can throw midway.)
template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    Guard(std::mutex& mu, T& value) : lock_(mu), value_(value) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guard lock() { return Guard(mu_, value_); }
  // A copy taken under the lock.
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    std::swap(value_, value);
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

}  // namespace zarn::runtime
