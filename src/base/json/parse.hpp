#pragma once

#include <optional>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/value.hpp"

namespace zarn::json {

// Strict parse of a whole text: exactly one value, then only whitespace ("trailing characters"
// otherwise), with our syntax errors and their positions. Repeated keys are all kept and every
// value records its position, so record readers can refuse duplicates and say where.
Result<Value> parse(std::string_view text);

// Parse of a command payload, as a plain DOM parser builds it: a repeated key keeps the later
// value (in the place of the first), and values carry no positions, so readers over the result
// give their messages without positions. Syntax errors are those of `parse`.
Result<Value> parse_payload(std::string_view text);

namespace detail {
// `parse` in two steps, for record readers that read the value before they
// look at what follows it: the value (or its syntax error) and, separately, the
// "trailing characters" error when anything but whitespace follows.
struct Prefix {
  Result<Value> value;
  std::optional<Error> trailing;
};
Prefix parse_prefix(std::string_view text);
}  // namespace detail

}  // namespace zarn::json
