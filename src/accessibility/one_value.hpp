#pragma once

// A channel for exactly one value between two plain threads: the sender sends once (or goes
// away without sending), the receiver waits at most as long as it chooses.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zarn::accessibility {

namespace detail {
template <class T>
struct OneValueState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;  // sent, or the sender is gone
};
}  // namespace detail

template <class T>
class OneValueSender {
 public:
  explicit OneValueSender(std::shared_ptr<detail::OneValueState<T>> state) : state_(std::move(state)) {}
  OneValueSender(OneValueSender&&) noexcept = default;
  OneValueSender& operator=(OneValueSender&&) noexcept = default;
  OneValueSender(const OneValueSender&) = delete;
  OneValueSender& operator=(const OneValueSender&) = delete;
  ~OneValueSender() { close(); }

  // Delivers the value; a receiver that has gone is no failure.
  void send(T value) {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    if (!state_->closed) state_->value.emplace(std::move(value));
    state_->closed = true;
    state_->cv.notify_all();
    state_.reset();
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneValueState<T>> state_;
};

template <class T>
class OneValueReceiver {
 public:
  explicit OneValueReceiver(std::shared_ptr<detail::OneValueState<T>> state) : state_(std::move(state)) {}

  // The value, or none when `limit` passed first or the sender went away without sending.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, limit, [&] { return state_->closed; });
    if (!state_->value) return std::nullopt;
    auto out = std::move(state_->value);
    state_->value.reset();
    return out;
  }

  // Waits as long as it takes.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->closed; });
    if (!state_->value) return std::nullopt;
    auto out = std::move(state_->value);
    state_->value.reset();
    return out;
  }

 private:
  std::shared_ptr<detail::OneValueState<T>> state_;
};

template <class T>
std::pair<OneValueSender<T>, OneValueReceiver<T>> one_value_channel() {
  auto state = std::make_shared<detail::OneValueState<T>>();
  return {OneValueSender<T>(state), OneValueReceiver<T>(state)};
}

}  // namespace zarn::accessibility
