#include "base/json/read.hpp"

#include <fmt/format.h>

namespace zarn::json {
namespace detail {

std::optional<Position> element_tail(const Array& items, std::size_t index, const Value& array) {
  // After a failed element serde_json has stepped over the `,` and the blanks behind it (or
  // over the closing `]`).
  if (index + 1 < items.size()) return items[index + 1].before();
  return array.after();
}

std::optional<Position> member_tail(const Object& members, std::size_t index, const Value& object) {
  // After a failed member value serde_json stands at the `,` (not consumed) or past the `}`.
  if (index + 1 < members.size()) return members[index].value_end();
  return object.after();
}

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
      if (v.as_u64() > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, name));
      return static_cast<std::int64_t>(v.as_u64());
    case Value::NumberKind::Signed:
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
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.number_as_f64();
}

Result<float> Reader<float>::read(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.number_as_f64());
}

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
  if (v.has_position()) {
    // serde_json's text reader takes only a string or an object here.
    auto at = *v.before();
    at.column += 1;
    return std::unexpected(Error{"expected value", at});
  }
  if (v.is_object()) {
    return std::unexpected(Error{"invalid value: map, expected map with a single key", std::nullopt});
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

StructReader::StructReader(std::string_view name) : expecting_(fmt::format("struct {}", name)) {}

StructReader& StructReader::alias(std::string_view key) {
  if (!fields_.empty()) fields_.back().aliases.push_back(key);
  return *this;
}

StructReader& StructReader::objects_only() {
  positional_ = false;
  return *this;
}

Result<void> StructReader::read(const Value& v) {
  if (v.is_object()) return read_object(v);
  if (v.is_array() && positional_) return read_array(v);
  return std::unexpected(invalid_type(v, expecting_));
}

Result<void> StructReader::read_object(const Value& v) {
  const auto& members = v.as_object();
  std::vector<bool> seen(fields_.size(), false);
  for (std::size_t m = 0; m < members.size(); ++m) {
    const auto& member = members[m];
    std::size_t f = 0;
    for (; f < fields_.size(); ++f) {
      if (fields_[f].key == member.key) break;
      bool hit = false;
      for (auto a : fields_[f].aliases) hit = hit || a == member.key;
      if (hit) break;
    }
    if (f == fields_.size()) continue;  // unknown member: skipped with its value
    if (seen[f]) {
      auto e = duplicate_field(fields_[f].key);
      e.position = member.key_end();
      return std::unexpected(std::move(e));
    }
    seen[f] = true;
    if (auto r = fields_[f].read(member.value); !r) {
      return std::unexpected(detail::place(std::move(r.error()), detail::member_tail(members, m, v)));
    }
  }
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (seen[f] || fields_[f].missing == Missing::Default) continue;
    if (fields_[f].set_none) {
      fields_[f].set_none();
      continue;
    }
    auto e = missing_field(fields_[f].key);
    e.position = v.after();
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<void> StructReader::read_array(const Value& v) {
  const auto& items = v.as_array();
  const auto n = fields_.size();
  for (std::size_t f = 0; f < n; ++f) {
    if (f < items.size()) {
      if (auto r = fields_[f].read(items[f]); !r) {
        return std::unexpected(detail::place(std::move(r.error()), detail::element_tail(items, f, v)));
      }
      continue;
    }
    if (fields_[f].missing == Missing::Default) continue;
    auto e = invalid_length(f, fmt::format("{} with {} element{}", expecting_, n, n == 1 ? "" : "s"));
    e.position = v.after();
    return std::unexpected(std::move(e));
  }
  if (items.size() > n) {
    if (auto at = items[n].before()) {
      at->column += 1;
      return std::unexpected(Error{"trailing characters", at});
    }
    return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
  }
  return {};
}

}  // namespace zarn::json
