#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn::runtime {

namespace detail {

// Asio's co_spawn and awaitable operators need a default-constructible result; results that
// are not travel inside an optional.
template <class T>
using Box = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;

template <class T>
boost::asio::awaitable<Box<T>> boxed(boost::asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return Box<T>(std::in_place, co_await std::move(op));
  }
}

template <class T>
T unbox(Box<T>&& box) {
  if constexpr (!std::is_void_v<T>) return std::move(*box);
}

}  // namespace detail

// The outcome of `with_timeout` when the limit passed first.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs `op` against a timer on the current executor. When the timer fires first `op` is
// cancelled and awaited, so this ends on time only if `op` honours cancellation (channels,
// timers and sockets do; blocking-pool work does not).
template <class T, class Rep, class Period>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(boost::asio::awaitable<T> op,
                                                               std::chrono::duration<Rep, Period> limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(limit);
  auto winner = co_await (detail::boxed(std::move(op)) || timer.async_wait(boost::asio::use_awaitable));
  if (winner.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>{};
  } else {
    co_return std::move(*std::get<0>(winner));
  }
}

}  // namespace zarn::runtime
