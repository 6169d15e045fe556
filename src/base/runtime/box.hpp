#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zarn::runtime::detail {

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

}  // namespace zarn::runtime::detail
