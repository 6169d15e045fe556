/*
 * Checks parsed values against the C++ types a reader expects and returns either the converted
 * value or an error, placed where reading stood when the value carries positions. Record reading
 * runs on field indexes alone: StructReader::read turns its fields into rules, read_record picks
 * the object or array form, and that form calls back into a FieldSink, which knows the slots. The
 * first error ends the read, and slots filled before it keep their new values.
 */
#include "base/json/read.hpp"

#include <fmt/format.h>

namespace zarn::json {
namespace detail {

std::optional<Position> element_tail(const Array& items, std::size_t index, const Value& array) {
  // An element that failed without a position is placed past the `,` and the blanks behind it (or
  // over the closing `]`).
  if (index + 1 < items.size()) return items[index + 1].before();
  return array.after();
}

std::optional<Position> member_tail(const Object& members, std::size_t index, const Value& object) {
  // A member value that failed without a position is placed at the `,` after it or past the `}`.
  if (index + 1 < members.size()) return members[index].value_end();
  return object.after();
}

// A number of the wrong range is an invalid value, one of the wrong kind an invalid type: with max
// 255, 300 fails as a value and 1.5 as a type.
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, name));
  switch (v.number_kind()) {
    case Value::NumberKind::Unsigned:
      if (v.as_u64() > max) return std::unexpected(invalid_value(v, name));
      return v.as_u64();
    case Value::NumberKind::Signed:
      return std::unexpected(invalid_value(v, name));
    case Value::NumberKind::Float:
      return std::unexpected(invalid_type(v, name));
  }
  return std::unexpected(invalid_type(v, name));
}

Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, name));
  switch (v.number_kind()) {
    case Value::NumberKind::Unsigned:
      // The comparison is made unsigned, so max must not be negative. For i8, 200 > 127 is refused
      // here, before the cast could change it.
      if (v.as_u64() > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, name));
      return static_cast<std::int64_t>(v.as_u64());
    case Value::NumberKind::Signed:
      // Only the lower bound is tested, which relies on the Signed kind never holding a number
      // above max.
      if (v.as_i64() < min) return std::unexpected(invalid_value(v, name));
      return v.as_i64();
    case Value::NumberKind::Float:
      return std::unexpected(invalid_type(v, name));
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace detail

Result<bool> Reader<bool>::read(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::string> Reader<std::string>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.as_string();
}

Result<double> Reader<double>::read(const Value& v) {
  // Any number kind will do, so an integer such as 3 reads as 3.0.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.number_as_f64();
}

Result<float> Reader<float>::read(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.number_as_f64());
}

// The index returned is always below names.size(), so read_enum can use it on its table unchecked.
// If a name is listed twice, the first entry wins.
Result<std::size_t> read_variant_index(const Value& v, std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  if (v.is_string()) {
    if (auto i = lookup(v.as_string())) return *i;
    auto e = unknown_variant(v.as_string(), names);
    e.position = v.after();
    return std::unexpected(std::move(e));
  }
  if (v.is_object() && v.as_object().size() == 1) {
    // The externally tagged form of a unit variant: {"name": null}.
    const auto& m = v.as_object().front();
    auto i = lookup(m.key);
    if (!i) {
      auto e = unknown_variant(m.key, names);
      e.position = m.key_end();
      return std::unexpected(std::move(e));
    }
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit"));
    return *i;
  }
  // Objects with no member or with several also end here in the text form, along with null,
  // numbers, booleans and arrays.
  if (v.has_position()) {
    // In text form only a string or an object can start a variant; anything else is a syntax fault.
    auto at = *v.before();
    at.column += 1;
    return std::unexpected(Error{"expected value", at});
  }
  if (v.is_object()) {
    return std::unexpected(Error{"invalid value: map, expected map with a single key", std::nullopt});
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

namespace detail {
namespace {

// Two passes: members in document order, then fields in table order. A bad or repeated member is
// therefore reported ahead of a missing field.
Result<void> read_object(const Value& v, std::span<const FieldRule> rules, FieldSink& sink) {
  const auto& members = v.as_object();
  // Records have few fields: a state per field on the stack, no allocation.
  enum class Seen : unsigned char { No, Read, Null };
  constexpr std::size_t kInline = 64;
  Seen seen_inline[kInline] = {};
  std::vector<Seen> seen_heap;
  if (rules.size() > kInline) seen_heap.assign(rules.size(), Seen::No);
  auto seen = [&](std::size_t f) -> Seen& { return rules.size() > kInline ? seen_heap[f] : seen_inline[f]; };
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto& member = members[m];
    std::size_t f = 0;
    // The first rule whose key or alias matches wins; f ends at rules.size() when none does.
    for (; f < rules.size(); ++f) {
      if (rules[f].key == member.key) break;
      bool hit = false;
      for (auto a : rules[f].aliases) hit = hit || a == member.key;
      if (hit) break;
    }
    if (f == rules.size()) continue;  // unknown member: skipped with its value
    // Tested before the null check, so a null followed by a value for one field is refused too. A
    // key and its alias share one state, and the message names the main key.
    if (seen(f) != Seen::No) {
      auto e = duplicate_field(rules[f].key);
      e.position = member.key_end();
      return std::unexpected(std::move(e));
    }
    if (rules[f].null_as_missing && member.value.is_null()) {
      seen(f) = Seen::Null;
      continue;
    }
    seen(f) = Seen::Read;
    if (auto r = sink.read(f, member.value); !r) {
      return std::unexpected(place(std::move(r.error()), member_tail(members, m, v)));
    }
  }
  for (std::size_t f = 0; f < rules.size(); ++f) {
    if (seen(f) == Seen::Read) continue;
    // Filling waits for this pass because a derived value may depend on members that came later in
    // the document. An optional field with Missing::Default is not reset to none: it falls through
    // and keeps its preset.
    if (rules[f].derived_when_missing ||
        (rules[f].none_when_missing && rules[f].missing == Missing::Refuse)) {
      sink.fill_missing(f);
      continue;
    }
    if (rules[f].missing == Missing::Default) continue;
    auto e = missing_field(rules[f].key);
    e.position = v.after();
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<void> read_array(const Value& v, std::string_view name, std::span<const FieldRule> rules,
                        FieldSink& sink) {
  const auto& items = v.as_array();
  const auto n = rules.size();
  // A null that counts as missing still takes up its position, so the elements after it do not
  // shift.
  auto present = [&](std::size_t f) {
    return f < items.size() && !(rules[f].null_as_missing && items[f].is_null());
  };
  for (std::size_t f = 0; f < n; ++f) {
    if (present(f)) {
      if (auto r = sink.read(f, items[f]); !r) {
        return std::unexpected(place(std::move(r.error()), element_tail(items, f, v)));
      }
      continue;
    }
    // Absent optional fields get no exception here. With one element, a defaulted field 1 and a
    // required field 2, the loop passes 1 and fails at 2 with "invalid length 2".
    if (f < items.size() || rules[f].missing == Missing::Default) continue;
    auto e = invalid_length(f, fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s"));
    e.position = v.after();
    return std::unexpected(std::move(e));
  }
  // Surplus elements are looked at only after every field was read, so an error inside a field
  // comes first.
  if (items.size() > n) {
    if (auto at = items[n].before()) {
      at->column += 1;
      return std::unexpected(Error{"trailing characters", at});
    }
    return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
  }
  // A separate loop, since a derived value may use fields that stand after its own.
  for (std::size_t f = 0; f < n; ++f)
    if (rules[f].derived_when_missing && !present(f)) sink.fill_missing(f);
  return {};
}

}  // namespace

Result<void> read_record(const Value& v, std::string_view name, bool positional,
                         std::span<const FieldRule> rules, FieldSink& sink) {
  if (v.is_object()) return read_object(v, rules, sink);
  if (v.is_array() && positional) return read_array(v, name, rules, sink);
  return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
}

}  // namespace detail

StructReader::StructReader(std::string_view name) : name_(name) {}

// Applies to the last declared field and does nothing before the first one. Keys and aliases are
// held as views, so their text must outlive the call to read().
StructReader& StructReader::alias(std::string_view key) {
  if (!fields_.empty()) fields_.back().aliases.push_back(key);
  return *this;
}

StructReader& StructReader::objects_only() {
  positional_ = false;
  return *this;
}

Result<void> StructReader::read(const Value& v) {
  std::vector<detail::FieldRule> rules;
  rules.reserve(fields_.size());
  // Rules keep the order of fields_, so one index serves both. They borrow each field's key and
  // aliases, so fields_ must not change during the read.
  for (const auto& f : fields_)
    rules.push_back({.key = f.key,
                     .aliases = f.aliases,
                     .missing = f.missing,
                     .none_when_missing = static_cast<bool>(f.set_none)});
  struct Sink final : detail::FieldSink {
    std::vector<Field>& fields;
    explicit Sink(std::vector<Field>& f) : fields(f) {}
    Result<void> read(std::size_t field, const Value& value) override { return fields[field].read(value); }
    // set_none is filled whenever this is called: read_record asks only for fields with
    // none_when_missing, which was taken from set_none itself.
    void fill_missing(std::size_t field) override { fields[field].set_none(); }
  } sink(fields_);
  return detail::read_record(v, name_, positional_, rules, sink);
}

}  // namespace zarn::json
