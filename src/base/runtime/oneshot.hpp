#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/runtime/signal.hpp"

namespace zarn::runtime {

// The only way a one-shot receive fails: the sender went away without sending (or the value
// was already taken).
enum class OneshotError { Dropped };

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped; no value can arrive any more
  bool receiver_gone = false;
  Signal* waiter = nullptr;
};

}  // namespace detail

template <class T>
class OneshotReceiver;

// Sends one value. Destroying it unsent tells the receiver "dropped".
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { finish(); }

  // Delivers `value`. Returns false, and drops the value, when the receiver has gone or this
  // sender is empty or already used.
  bool send(T value) {
    auto state = std::exchange(state_, nullptr);
    if (!state) return false;
    std::lock_guard lock(state->mu);
    state->sender_done = true;
    if (state->receiver_gone) return false;
    state->value.emplace(std::move(value));
    if (state->waiter) state->waiter->notify();
    return true;
  }

  // True when nobody can receive a value any more.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  void finish() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::lock_guard lock(state->mu);
    state->sender_done = true;
    if (state->waiter) state->waiter->notify();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// Receives the one value, or OneshotError::Dropped.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { abandon(); }

  // Waits for the value. Cancellable: a cancelled wait throws and leaves the channel usable.
  // The awaitable keeps the shared state alive on its own.
  boost::asio::awaitable<std::expected<T, OneshotError>> recv() { return receive(state_); }

  // The value if it has arrived, Dropped if it never will, nothing while it may still come.
  std::optional<std::expected<T, OneshotError>> try_recv() {
    if (!state_) return std::unexpected(OneshotError::Dropped);
    std::lock_guard lock(state_->mu);
    return take(*state_);
  }

 private:
  static std::optional<std::expected<T, OneshotError>> take(detail::OneshotState<T>& st) {
    if (st.value) {
      std::expected<T, OneshotError> out(std::move(*st.value));
      st.value.reset();
      return out;
    }
    if (st.sender_done) return std::unexpected(OneshotError::Dropped);
    return std::nullopt;
  }

  static boost::asio::awaitable<std::expected<T, OneshotError>> receive(
      std::shared_ptr<detail::OneshotState<T>> state) {
    if (!state) co_return std::unexpected(OneshotError::Dropped);
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      detail::Signal signal(ex);
      {
        std::lock_guard lock(state->mu);
        if (auto ready = take(*state)) co_return std::move(*ready);
        state->waiter = &signal;
      }
      struct Unpark {
        detail::OneshotState<T>& st;
        ~Unpark() {
          std::lock_guard lock(st.mu);
          st.waiter = nullptr;
        }
      } unpark{*state};
      co_await signal.wait();
    }
  }

  void abandon() {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::optional<T> discarded;
    {
      std::lock_guard lock(state->mu);
      state->receiver_gone = true;
      discarded.swap(state->value);
    }
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zarn::runtime
