#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/result/result.hpp"
#include "base/runtime/signal.hpp"

namespace zarn::runtime {

// A watch fails only when its sender is gone and nothing new is left to see.
enum class WatchError { Closed };

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mu;
  T value;
  std::uint64_t version = 0;
  bool sender_gone = false;
  std::size_t receivers = 0;
  std::vector<Signal*> waiters;

  void wake_all() {
    for (Signal* s : waiters) s->notify();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver;

// Holds the latest value. Every send raises the version and wakes every receiver.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  WatchSender(WatchSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Stores `value` even when no receiver is listening, so later subscribers see it.
  void send(T value) {
    std::lock_guard lock(state_->mu);
    std::swap(state_->value, value);  // the old value is destroyed after the lock is released
    ++state_->version;
    state_->wake_all();
  }

  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // A new receiver that has already seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mu);
    return state_->receivers;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->sender_gone = true;
    state_->wake_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// One view of the watched value. Copies share the value but track what they have seen
// separately, so each wakes on its own.
template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mu);
    seen_ = state_->version;
    ++state_->receivers;
  }
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mu);
    ++state_->receivers;
  }
  WatchReceiver& operator=(const WatchReceiver& other) {
    WatchReceiver copy(other);
    std::swap(state_, copy.state_);
    std::swap(seen_, copy.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    --state_->receivers;
  }

  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // The current value, which then counts as seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mu);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mu);
    return seen_ != state_->version;
  }

  std::uint64_t version() const {
    std::lock_guard lock(state_->mu);
    return state_->version;
  }

  // Completes once a value newer than the last seen one is there, and marks it seen.
  // Closed when the sender is gone and there is nothing unseen. Cancellable.
  boost::asio::awaitable<std::expected<void, WatchError>> changed() {
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      detail::Signal signal(ex);
      {
        std::lock_guard lock(state_->mu);
        if (seen_ != state_->version) {
          seen_ = state_->version;
          co_return std::expected<void, WatchError>{};
        }
        if (state_->sender_gone) co_return std::unexpected(WatchError::Closed);
        state_->waiters.push_back(&signal);
      }
      struct Unpark {
        detail::WatchState<T>& st;
        detail::Signal* signal;
        ~Unpark() {
          std::lock_guard lock(st.mu);
          std::erase(st.waiters, signal);
        }
      } unpark{*state_, &signal};
      co_await signal.wait();
    }
  }

  // Waits until the value satisfies `pred` (checked on the current value first) and returns
  // that value; Closed when the sender goes before it does.
  template <class Pred>
  boost::asio::awaitable<std::expected<T, WatchError>> wait_for(Pred pred) {
    for (;;) {
      T current = borrow_and_update();
      if (pred(std::as_const(current))) co_return current;
      auto next = co_await changed();
      CO_TRY(std::move(next));
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(state);
  return {WatchSender<T>(std::move(state)), std::move(rx)};
}

}  // namespace zarn::runtime
