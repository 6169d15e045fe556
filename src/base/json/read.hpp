#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/parse.hpp"
#include "base/json/value.hpp"
#include "base/result/result.hpp"

// Record reading: the rules and messages every record of the application follows.
//
// A record type T gets its reader by an ADL function in its own namespace:
//   json::Result<T> read_json(const json::Value& v, json::Tag<T>);
// or, usually, by a field table (record.hpp). Built-in readers cover bool, std::string, every
// integer width, double, float, std::optional, std::vector, std::map<std::string, T> and Value.
// Read a value with read_value<T>(v), or a whole text with read_text<T>(text).
//
// Text form and value form: a Value from `parse` carries positions and may repeat keys, and
// readers report both (a repeated record member is refused, and every message says where); a
// Value from `parse_payload` (or built in code) has neither, and readers answer without
// positions (a positional array too long is "invalid length N, expected fewer elements in
// array", as there is no text to point into).

namespace zarn::json {

template <class T>
struct Tag {
  using type = T;
};

template <class T>
struct Reader;

template <class T>
concept HasAdlReader = requires(const Value& v) {
  { read_json(v, Tag<T>{}) } -> std::same_as<Result<T>>;
};

template <class T>
concept Readable = requires(const Value& v) {
  { Reader<T>::read(v) } -> std::same_as<Result<T>>;
};

template <class T>
Result<T> read_value(const Value& v) {
  return Reader<T>::read(v);
}

// Parses `text` strictly (whole text one value, positions kept) and reads it as T. The value is
// read before what follows it is looked at: an error of the value comes before "trailing
// characters" after it.
template <class T>
Result<T> read_text(std::string_view text) {
  auto parsed = detail::parse_prefix(text);
  const Value value = TRY(std::move(parsed.value));
  auto r = Reader<T>::read(value);
  if (r && parsed.trailing) return std::unexpected(std::move(*parsed.trailing));
  return r;
}

namespace detail {
// Where reading stands after an element or member that failed without a position of its
// own: used to place custom errors the way the enclosing container does.
std::optional<Position> element_tail(const Array& items, std::size_t index, const Value& array);
std::optional<Position> member_tail(const Object& members, std::size_t index, const Value& object);
inline Error place(Error e, std::optional<Position> where) {
  if (!e.position) e.position = where;
  return e;
}
std::string_view integer_name(bool is_signed, std::size_t bytes);
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name);
}  // namespace detail

// ---- built-in readers ----

template <class T>
  requires HasAdlReader<T>
struct Reader<T> {
  static Result<T> read(const Value& v) { return read_json(v, Tag<T>{}); }
};

template <>
struct Reader<Value> {
  static Result<Value> read(const Value& v) { return v; }
};

template <>
struct Reader<bool> {
  static Result<bool> read(const Value& v);
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Value& v);
};

template <>
struct Reader<double> {
  static Result<double> read(const Value& v);
};

template <>
struct Reader<float> {
  static Result<float> read(const Value& v);
};

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Reader<I> {
  static Result<I> read(const Value& v) {
    constexpr auto name = [] {
      if constexpr (std::is_signed_v<I>) {
        return sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64";
      } else {
        return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
      }
    }();
    if constexpr (std::is_signed_v<I>) {
      return static_cast<I>(
          TRY(detail::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name)));
    } else {
      return static_cast<I>(TRY(detail::read_unsigned(v, std::numeric_limits<I>::max(), name)));
    }
  }
};

// null gives none; anything else is read as T. (A missing member is the record reader's case.)
template <class T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    return std::optional<T>{TRY(Reader<T>::read(v))};
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    const auto& items = v.as_array();
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto r = Reader<T>::read(items[i]);
      if (!r) return std::unexpected(detail::place(std::move(r.error()), detail::element_tail(items, i, v)));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A map of text keys; a repeated key keeps the later value (maps are not records: no refusal).
template <class T>
struct Reader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    const auto& members = v.as_object();
    std::map<std::string, T> out;
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto r = Reader<T>::read(members[i].value);
      if (!r) return std::unexpected(detail::place(std::move(r.error()), detail::member_tail(members, i, v)));
      out.insert_or_assign(members[i].key, std::move(*r));
    }
    return out;
  }
};

// ---- enums from their names ----

// Index of the variant named by `v` among `names`: a string, or an object with one member whose
// value is null ({"full": null}, the tagged form of a variant without data); else an error.
Result<std::size_t> read_variant_index(const Value& v, std::span<const std::string_view> names);

template <class E, std::size_t N>
Result<E> read_enum(const Value& v, const std::array<std::pair<std::string_view, E>, N>& table) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].first;
  return table[TRY(read_variant_index(v, names))].second;
}

// ---- records ----

// What a missing member means. Refuse: a plain field is "missing field `k`" in the object form;
// a std::optional field read by its plain reader is none there; in the positional form both are
// required positions. Default: the slot keeps the value it had before reading, in both forms.
enum class Missing { Refuse, Default };

namespace detail {

// One field as the record reader sees it.
struct FieldRule {
  std::string_view key;
  std::span<const std::string_view> aliases;
  Missing missing = Missing::Refuse;
  // A plain std::optional field: none when its member is missing from the object form.
  bool none_when_missing = false;
  // A null member counts as missing.
  bool null_as_missing = false;
  // A missing member's value comes from the rest of the record: filled once every member present
  // was read, in either form.
  bool derived_when_missing = false;
};

// The fields' side of a record read: read field i from a member's value, or fill it as missing
// (none, or its derived value).
class FieldSink {
 public:
  virtual Result<void> read(std::size_t field, const Value& v) = 0;
  virtual void fill_missing(std::size_t field) = 0;

 protected:
  ~FieldSink() = default;
};

// The one implementation of the record rules (StructReader's comment below), for StructReader
// and for described records (record.hpp). `name` is the record's name in messages.
Result<void> read_record(const Value& v, std::string_view name, bool positional,
                         std::span<const FieldRule> rules, FieldSink& sink);

}  // namespace detail

// Reads one record into slots given one by one. Records with a field table (record.hpp) get
// these rules without a hand-written reader; this is for readers that must decide more.
// Declare the fields in record order, then call read():
//
//   Foo out;  // defaults preset in the slots
//   auto ok = json::StructReader("Foo")
//                 .field("text", out.text)
//                 .field("duration", out.duration, json::Missing::Default)
//                 .read(v);
//
// Object form: members in document order, keys matched exactly, unknown keys skipped with any
// value, a second member for an already-set field is "duplicate field `k`" (text form only: a
// payload value holds each key once), and after the object ends the first missing required
// field in declaration order is "missing field `k`". Array form (unless objects_only()):
// element i is field i; the first missing required position is "invalid length i, expected
// struct Foo with N elements"; extra elements are "trailing characters" (text form) or "invalid
// length n, expected fewer elements in array" (value form). Anything else is "invalid type: ...,
// expected struct Foo". Reading stops at the first error.
class StructReader {
 public:
  explicit StructReader(std::string_view name);

  template <class T>
    requires Readable<T>
  StructReader& field(std::string_view key, T& slot, Missing missing = Missing::Refuse) {
    Field f;
    f.key = key;
    f.missing = missing;
    f.read = [&slot](const Value& v) -> Result<void> {
      slot = TRY(Reader<T>::read(v));
      return {};
    };
    if constexpr (is_optional<T>::value) f.set_none = [&slot] { slot = std::nullopt; };
    fields_.push_back(std::move(f));
    return *this;
  }

  // A field read by a reader of its own (`read` takes the member's value and returns
  // Result<T>); its errors without a position get the member's position. With Refuse a missing
  // member is "missing field `k`" whatever T is: a reader of its own decides what null means,
  // so a missing member is never taken as none.
  template <class T, class F>
    requires std::same_as<std::invoke_result_t<F&, const Value&>, Result<T>>
  StructReader& field_with(std::string_view key, T& slot, F read, Missing missing = Missing::Refuse) {
    Field f;
    f.key = key;
    f.missing = missing;
    f.read = [&slot, read = std::move(read)](const Value& v) mutable -> Result<void> {
      slot = TRY(read(v));
      return {};
    };
    fields_.push_back(std::move(f));
    return *this;
  }

  // Another key for the field declared last; a member under either key sets the same field.
  StructReader& alias(std::string_view key);

  // Refuse the positional array form ("invalid type: sequence, expected struct Foo").
  StructReader& objects_only();

  Result<void> read(const Value& v);

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  struct Field {
    std::string_view key;
    std::vector<std::string_view> aliases;
    Missing missing = Missing::Refuse;
    std::function<Result<void>(const Value&)> read;
    std::function<void()> set_none;  // set for plain std::optional fields
  };

  std::string name_;
  bool positional_ = true;
  std::vector<Field> fields_;
};

}  // namespace zarn::json
