#pragma once

// Reading a page's plugin arguments. Plugin commands take loose objects: a member that is
// missing or of another type reads as absent, and the command decides what absent means.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "platform/shell/invoke.hpp"

namespace zarn::shell {

class Args {
 public:
  Args() : value_(json::Value::object()) {}
  // Anything but an object reads as an empty object.
  explicit Args(json::Value value) : value_(value.is_object() ? std::move(value) : json::Value::object()) {}

  // The call's JSON payload; raw bytes or text that does not parse read as {}.
  static Args of(const Invoke& call);

  const json::Value* get(std::string_view key) const { return value_.find(key); }
  bool has(std::string_view key) const { return get(key) != nullptr; }
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  bool flag(std::string_view key, bool fallback = false) const { return boolean(key).value_or(fallback); }
  // An integer member that fits; a fraction or an out-of-range number is absent.
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
  // A list whose elements are all strings.
  std::optional<std::vector<std::string>> strings(std::string_view key) const;
  // A member object, or an empty one.
  Args object(std::string_view key) const;
  const json::Value& value() const { return value_; }

 private:
  json::Value value_;
};

}  // namespace zarn::shell
