#pragma once

// Results are values: a step that can fail returns Result<T>, whose error is the human-readable
// text a caller logs or hands to the front end. TRY and CO_TRY propagate a failure to the caller
// and yield the value otherwise, for any std::expected whose error converts to the caller's.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace zarn {

template <class T>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<std::unexpected<E>> : std::true_type {};

// A class rather than an alias so that `[[nodiscard]]` holds: the attribute is ignored on an
// alias, and the library's std::expected carries none, so a dropped failure would go unnoticed.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  using Base::operator=;

  constexpr Result() = default;
  constexpr Result(const Result&) = default;
  constexpr Result(Result&&) = default;
  constexpr Result& operator=(const Result&) = default;
  constexpr Result& operator=(Result&&) = default;
  constexpr Result(const Base& other) : Base(other) {}        // NOLINT: the library's forms convert
  constexpr Result(Base&& other) : Base(std::move(other)) {}  // NOLINT

  // The library's comparisons are found through the base, and with C++20's reversed candidates
  // they make Result against Result, a value or an error ambiguous; these match exactly.
  friend constexpr bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class E>
  friend constexpr bool operator==(const Result& a, const std::unexpected<E>& e) {
    return !a.has_value() && a.error() == e.error();
  }
  template <class U>
    requires(!std::is_void_v<T> && !is_unexpected<U>::value && !std::is_base_of_v<Base, U>)
  friend constexpr bool operator==(const Result& a, const U& v) {
    return a.has_value() && *a == v;
  }
};

// Whether a type is a std::expected or a Result over one (a Result is one by derivation, which
// partial specialisations on std::expected do not see).
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T>
struct is_expected<Result<T>> : std::true_type {};
template <class T>
inline constexpr bool is_expected_v = is_expected<std::remove_cvref_t<T>>::value;

}  // namespace zarn

// auto path = TRY(auth_storage_path());   in a function returning std::expected<…, E>
#define TRY(...)                                                                        \
  __extension__({                                                                       \
    auto&& zarn_try_result_ = (__VA_ARGS__);                                            \
    if (!zarn_try_result_) return std::unexpected(std::move(zarn_try_result_).error()); \
    std::move(zarn_try_result_).value();                                                \
  })

// The same inside a coroutine: the failure leaves with co_return.
#define CO_TRY(...)                                                                        \
  __extension__({                                                                          \
    auto&& zarn_try_result_ = (__VA_ARGS__);                                               \
    if (!zarn_try_result_) co_return std::unexpected(std::move(zarn_try_result_).error()); \
    std::move(zarn_try_result_).value();                                                   \
  })
