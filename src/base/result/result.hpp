#pragma once

// Results are values: a step that can fail returns Result<T>, whose error is the human-readable
// text a caller logs or hands to the front end. TRY and CO_TRY propagate a failure to the caller
// and yield the value otherwise, for any std::expected whose error converts to the caller's.

#include <expected>
#include <string>
#include <utility>

namespace zarn {

template <class T = void>
using Result = std::expected<T, std::string>;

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
