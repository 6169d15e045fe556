#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::json {

// A parse or read failure: the message and, for text input, where reading stopped.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, plus " at line L column C" when there is a position.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// How a message names a value found where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& found);

// "invalid type: {unexpected}, expected {expected}", placed where reading stands then (after
// a scalar, before an array or object).
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}", positioned after the value.
Error invalid_value(const Value& found, std::string_view expected);
// "invalid length {n}, expected {expected}" (no position; the enclosing reader adds it).
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected ...", listing one name as "`a`", two as "`a` or `b`" and more
// as "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view variant, std::span<const std::string_view> names);
// A message of the reader's own, without a position (the enclosing record reader adds one).
Error custom(std::string message);

// Position helpers for readers of their own: the end of a value (where reading stands after
// consuming it) and the start (where it stands before an array or object it refuses).
std::optional<Position> end_of(const Value& v);
std::optional<Position> start_of(const Value& v);

}  // namespace zarn::json
