/*
 * Builds the message texts for failed JSON reads and decides which errors carry a position. Errors
 * about a found value take their place from the positions stored in that value and describe it
 * through unexpected(); errors about a field, a length or a variant name have no value at hand and
 * leave the position empty.
 */
#include "base/json/error.hpp"

#include <fmt/format.h>

#include "base/json/write.hpp"
#include "base/text/quoted.hpp"

namespace zarn::json {

using text::debug_quoted;

std::string Error::to_string() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Scalars are shown with their content, arrays and objects only by kind, so a message does not
// grow with the size of a container.
std::string unexpected(const Value& found) {
  switch (found.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number:
      switch (found.number_kind()) {
        case Value::NumberKind::Unsigned:
          return fmt::format("integer `{}`", found.as_u64());
        case Value::NumberKind::Signed:
          return fmt::format("integer `{}`", found.as_i64());
        case Value::NumberKind::Float:
          return fmt::format("floating point `{}`", format_f64(found.as_f64()));
      }
      break;
    case Value::Kind::String:
      return "string " + debug_quoted(found.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Neither switch has a default label, so a compiler can warn when a new kind is not handled.
  // This return also serves the break after the number switch.
  return "value";
}

std::optional<Position> end_of(const Value& v) { return v.after(); }

std::optional<Position> start_of(const Value& v) { return v.before(); }

Error invalid_type(const Value& found, std::string_view expected) {
  // A refused scalar has been read when it is reported, a refused array or object not yet.
  const bool container = found.is_array() || found.is_object();
  // In `[true]` the refused boolean is reported at column 5, after its last byte; in `[[]]` the
  // refused inner array is reported at column 1, where only the outer bracket has been read.
  return Error{fmt::format("invalid type: {}, expected {}", unexpected(found), expected),
               container ? found.before() : found.after()};
}

Error invalid_value(const Value& found, std::string_view expected) {
  // Same rule as in invalid_type: arrays and objects are placed at their start, scalars at their
  // end.
  const bool container = found.is_array() || found.is_object();
  return Error{fmt::format("invalid value: {}, expected {}", unexpected(found), expected),
               container ? found.before() : found.after()};
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", n, expected), std::nullopt};
}

Error missing_field(std::string_view key) {
  return Error{fmt::format("missing field `{}`", key), std::nullopt};
}

Error duplicate_field(std::string_view key) {
  return Error{fmt::format("duplicate field `{}`", key), std::nullopt};
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  std::string expected;
  // An empty list has to leave here, since the general form below would end in a bare "one of ".
  if (names.empty()) {
    return Error{fmt::format("unknown variant `{}`, there are no variants", variant), std::nullopt};
  }
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return Error{fmt::format("unknown variant `{}`, expected {}", variant, expected), std::nullopt};
}

Error custom(std::string message) { return Error{std::move(message), std::nullopt}; }

}  // namespace zarn::json
