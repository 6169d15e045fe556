#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::json {

// A parse or read failure: serde_json's message and, for text input, where reading stopped.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message, plus " at line L column C" when there is a position.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// serde's description of a value found where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& found);

// "invalid type: {unexpected}, expected {expected}", positioned as serde_json positions it (after
// a scalar, before an array or object).
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}", positioned after the value.
Error invalid_value(const Value& found, std::string_view expected);
// "invalid length {n}, expected {expected}" (no position; the enclosing reader adds it).
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected ..." in serde's wording for one, two or more names.
Error unknown_variant(std::string_view variant, std::span<const std::string_view> names);
// A message of the reader's own, without a position (the enclosing record reader adds one).
Error custom(std::string message);

// Position helpers for readers of their own: the end of a value (where serde_json stands after
// consuming it) and the start (where it stands before an array or object it refuses).
std::optional<Position> end_of(const Value& v);
std::optional<Position> start_of(const Value& v);

}  // namespace zarn::json
