#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime/box.hpp"

namespace zarn::runtime {

namespace detail {

// Asio's `||` waits for one *success*: an operation that throws would lose to the timer and its
// exception would be swallowed. Carrying the exception as a value makes it win the race.
// (A struct, not a bare variant: `||` would splice a variant's alternatives into its own.)
template <class T>
struct Captured {
  std::variant<Box<T>, std::exception_ptr> outcome;
};

template <class T>
boost::asio::awaitable<Captured<T>> captured(boost::asio::awaitable<T> op) {
  std::exception_ptr error;
  try {
    co_return Captured<T>{
        decltype(Captured<T>::outcome)(std::in_place_index<0>, co_await boxed(std::move(op)))};
  } catch (...) {
    error = std::current_exception();
  }
  co_return Captured<T>{decltype(Captured<T>::outcome)(std::in_place_index<1>, error)};
}

}  // namespace detail

// The outcome of `with_timeout` when the limit passed first.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs `op` against a timer on the current executor. When the timer fires first `op` is
// cancelled and awaited, so this ends on time only if `op` honours cancellation (channels,
// timers and sockets do; blocking-pool work does not). An exception from `op` is rethrown.
template <class T, class Rep, class Period>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(boost::asio::awaitable<T> op,
                                                                std::chrono::duration<Rep, Period> limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(limit);
  auto winner = co_await (detail::captured(std::move(op)) || timer.async_wait(boost::asio::use_awaitable));
  if (winner.index() == 1) co_return std::unexpected(TimedOut{});
  auto& outcome = std::get<0>(winner).outcome;
  if (outcome.index() == 1) std::rethrow_exception(std::get<1>(outcome));
  if constexpr (std::is_void_v<T>) {
    co_return std::expected<void, TimedOut>{};
  } else {
    co_return std::move(*std::get<0>(outcome));
  }
}

}  // namespace zarn::runtime
