#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/value.hpp"

// Writing: members in the order they were pushed, strings as raw
// UTF-8 with JSON escapes only for `"`, `\` and control characters, f64 in the shortest form that
// reads back to the same value (1.0, 0.1, 1e16, 1e-7), non-finite f64 as null.
//
// A record type T gets its writer by an ADL function in its own namespace:
//   json::Value write_json(const T& v);
// (or, usually, by a field table: record.hpp). Built-in writers cover bool, text, every integer width,
// double, std::optional (null when none), std::vector, std::map<std::string, T> and Value.

namespace zarn::json {

// No whitespace at all.
std::string dump(const Value& v);
// The pretty form: two blanks per level, one member or element per line, ": " after
// keys, empty arrays and objects as [] and {}.
std::string dump_pretty(const Value& v);

// The f64 text we write (and show in "floating point `...`"); "null" if not finite.
std::string format_f64(double d);
// Appends `s` as a JSON string literal. Invalid UTF-8 is written as U+FFFD so the output is
// always valid JSON.
void append_string(std::string& out, std::string_view s);

template <class T>
struct Writer;

template <class T>
concept HasAdlWriter = requires(const T& t) {
  { write_json(t) } -> std::same_as<Value>;
};

template <class T>
Value to_value(const T& v) {
  return Writer<std::remove_cvref_t<T>>::write(v);
}

template <class T>
std::string write_text(const T& v) {
  return dump(to_value(v));
}

template <class T>
std::string write_text_pretty(const T& v) {
  return dump_pretty(to_value(v));
}

template <class T>
  requires HasAdlWriter<T>
struct Writer<T> {
  static Value write(const T& v) { return write_json(v); }
};

template <>
struct Writer<Value> {
  static Value write(const Value& v) { return v; }
};

template <>
struct Writer<bool> {
  static Value write(bool b) { return Value(b); }
};

template <>
struct Writer<std::string> {
  static Value write(const std::string& s) { return Value(s); }
};

template <>
struct Writer<std::string_view> {
  static Value write(std::string_view s) { return Value(s); }
};

template <>
struct Writer<double> {
  static Value write(double d) { return Value(d); }
};

// An f32 is written in the shortest form of the f32 itself (0.1f as 0.1, not as the
// widened 0.10000000149011612): the value is kept as the f64 nearest to that shortest text.
Value write_f32(float f);

template <>
struct Writer<float> {
  static Value write(float f) { return write_f32(f); }
};

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Writer<I> {
  static Value write(I i) { return Value(i); }
};

template <class T>
struct Writer<std::optional<T>> {
  static Value write(const std::optional<T>& v) { return v ? to_value(*v) : Value(); }
};

template <class T>
struct Writer<std::vector<T>> {
  static Value write(const std::vector<T>& items) {
    Array out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(to_value(item));
    return Value(std::move(out));
  }
};

template <class T>
struct Writer<std::map<std::string, T>> {
  static Value write(const std::map<std::string, T>& items) {
    Value out = Value::object();
    for (const auto& [k, v] : items) out.push(k, to_value(v));
    return out;
  }
};

}  // namespace zarn::json
