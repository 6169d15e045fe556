#pragma once

// The JSON value layout before it was made compact, kept frozen as the baseline of the JSON
// benchmark: every node carried a string, two vectors, three numbers and two positions, and each
// member two optional positions. Same parser and writer as then; do not use outside bench/.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::bench_old {

// A place in a JSON text, counted the way serde_json reports it: line from 1, column as the
// number of bytes of that line before the place (so the column of a consumed byte is its
// 1-based index on the line, and the very start of a line is column 0).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

// One JSON value. Objects keep their members in document order; a value parsed from text with
// `parse` also keeps repeated keys and where it stood in the text, so record readers can refuse
// duplicates and report positions. Numbers keep serde_json's three kinds: non-negative integers
// are Unsigned (u64), negative integers Signed (i64), everything else Float (f64).
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i) noexcept;
  Value(double d) noexcept;
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Array items) noexcept;
  Value(Object members) noexcept;

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value array();
  static Value object();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Raw accessors; each requires the matching kind.
  bool as_bool() const noexcept { return bool_; }
  NumberKind number_kind() const noexcept { return number_kind_; }
  std::uint64_t as_u64() const noexcept { return u64_; }
  std::int64_t as_i64() const noexcept { return i64_; }
  double as_f64() const noexcept { return f64_; }
  // Any number as f64 (integers converted), the way serde's f64 visitor takes them.
  double number_as_f64() const noexcept;
  const std::string& as_string() const noexcept { return string_; }
  std::string& as_string() noexcept { return string_; }
  const Array& as_array() const noexcept { return array_; }
  Array& as_array() noexcept { return array_; }
  const Object& as_object() const noexcept { return object_; }
  Object& as_object() noexcept { return object_; }

  // Builders. `push_back` requires an array, `push` an object (the key is appended as given,
  // repeated or not; writers never repeat keys).
  Value& push_back(Value v);
  Value& push(std::string key, Value v);

  // The last member under `key`, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const noexcept;

  // Where the value stood in its text (only for values from `parse`): `before` is the position
  // just before its first byte, `after` just after its last byte.
  std::optional<Position> before() const noexcept;
  std::optional<Position> after() const noexcept;
  bool has_position() const noexcept { return has_position_; }
  void set_position(Position before, Position after) noexcept;

  // Structural equality: kinds, number kinds and values, member order; positions are ignored.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void set_unsigned(std::uint64_t u) noexcept;
  void set_signed(std::int64_t i) noexcept;

  Kind kind_ = Kind::Null;
  NumberKind number_kind_ = NumberKind::Unsigned;
  bool bool_ = false;
  bool has_position_ = false;
  std::uint64_t u64_ = 0;
  std::int64_t i64_ = 0;
  double f64_ = 0.0;
  std::string string_;
  Array array_;
  Object object_;
  Position before_{};
  Position after_{};
};

// One object member. For values from `parse`, `key_end` is the position just before the `:`
// after the key (serde_json reports a duplicate key there) and `value_end` the position of the
// `,` or `}` that follows the value.
struct Member {
  std::string key;
  Value value;
  std::optional<Position> key_end;
  std::optional<Position> value_end;

  friend bool operator==(const Member& a, const Member& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I i) noexcept : kind_(Kind::Number) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      set_signed(static_cast<std::int64_t>(i));
      return;
    }
  }
  set_unsigned(static_cast<std::uint64_t>(i));
}

struct Error {
  std::string message;
  std::optional<Position> position;
};
template <class T>
using Result = std::expected<T, Error>;

Result<Value> parse(std::string_view text);
Result<Value> parse_payload(std::string_view text);
std::string dump(const Value& v);

}  // namespace zarn::bench_old
