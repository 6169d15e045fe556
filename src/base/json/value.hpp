#pragma once

// The one JSON value type of the application.
//
// A Value is one of null, bool, number, string, array or object, held in a std::variant, so a
// value costs the size of its largest kind (a string) plus a tag and one pointer: 48 bytes on
// x86_64, whatever its kind. Numbers come in three kinds: non-negative integers are Unsigned
// (u64), negative integers Signed (i64), everything else Float (f64); readers tell them apart
// so "5" and "5.0" are different values. Objects keep their members in document order.
//
// Positions exist only for values parsed from text with `parse`: then each value knows where it
// began and ended, and each object member where its key ended and its value ended, so record
// readers can say where a fault is. They are held out of line and cost nothing for values built
// in code or parsed with `parse_payload`. Equality ignores positions.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::json {

// A place in a JSON text: line from 1, column as the number of bytes of that line before the
// place (so the column of a consumed byte is its 1-based index on the line, and the very start
// of a line is column 0).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

  // Defined below, once Member is complete.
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

  Value(const Value& other);
  Value(Value&&) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value array();
  static Value object();

  Kind kind() const noexcept;
  bool is_null() const noexcept { return data_.index() == kNull; }
  bool is_bool() const noexcept { return data_.index() == kBool; }
  bool is_number() const noexcept { return data_.index() >= kUnsigned && data_.index() <= kFloat; }
  bool is_string() const noexcept { return data_.index() == kString; }
  bool is_array() const noexcept { return data_.index() == kArray; }
  bool is_object() const noexcept { return data_.index() == kObject; }

  // Raw accessors, meant for the matching kind. On another kind the scalar ones answer false or
  // zero and the const ones an empty string, array or object; the mutable container accessors
  // first make the value an empty one of their kind.
  bool as_bool() const noexcept;
  NumberKind number_kind() const noexcept;
  std::uint64_t as_u64() const noexcept;
  std::int64_t as_i64() const noexcept;
  double as_f64() const noexcept;
  // Any number as f64, integers converted.
  double number_as_f64() const noexcept;
  const std::string& as_string() const noexcept;
  std::string& as_string() noexcept;
  const Array& as_array() const noexcept;
  Array& as_array() noexcept;
  const Object& as_object() const noexcept;
  Object& as_object() noexcept;

  // Builders: `push_back` appends to an array, `push` a member to an object (the key as given,
  // repeated or not; writers never repeat keys). A value of another kind becomes an empty array
  // or object first.
  Value& push_back(Value v);
  Value& push(std::string key, Value v);

  // The last member under `key`, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const noexcept;

  // Where the value stood in its text (only for values from `parse`): `before` is the position
  // just before its first byte, `after` just after its last byte.
  std::optional<Position> before() const noexcept;
  std::optional<Position> after() const noexcept;
  bool has_position() const noexcept { return spans_ != nullptr; }
  void set_position(Position before, Position after);

  // Structural equality: kinds, number kinds and values, member order; positions are ignored.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend struct Member;

  // Where a parsed value and, for an object member's value, its member stood.
  struct Spans {
    Position before;
    Position after;
    std::optional<Position> key_end;
    std::optional<Position> value_end;
  };

  // Variant indexes, in the order of Storage.
  static constexpr std::size_t kNull = 0, kBool = 1, kUnsigned = 2, kSigned = 3, kFloat = 4, kString = 5,
                               kArray = 6, kObject = 7;
  using Storage =
      std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Spans& spans();

  Storage data_;
  std::unique_ptr<Spans> spans_;
};

// One object member. For members of values from `parse`, `key_end` is the position just before
// the `:` after the key (a duplicate key is reported there) and `value_end` the position of the
// `,` or `}` that follows the value.
struct Member {
  std::string key;
  Value value;

  std::optional<Position> key_end() const noexcept;
  std::optional<Position> value_end() const noexcept;
  void set_key_end(Position p) { value.spans().key_end = p; }
  void set_value_end(Position p) { value.spans().value_end = p; }

  friend bool operator==(const Member& a, const Member& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
inline Value::Value(double d) noexcept : data_(d) {}
inline Value::Value(std::string s) noexcept : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array items) noexcept : data_(std::move(items)) {}
inline Value::Value(Object members) noexcept : data_(std::move(members)) {}
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
Value::Value(I i) noexcept {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      data_.template emplace<std::int64_t>(static_cast<std::int64_t>(i));
      return;
    }
  }
  data_.template emplace<std::uint64_t>(static_cast<std::uint64_t>(i));
}

}  // namespace zarn::json
