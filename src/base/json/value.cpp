#include "base/json/value.hpp"

#include <utility>

namespace zarn::json {

Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept {}
Value::Value(bool b) noexcept : kind_(Kind::Bool), bool_(b) {}
Value::Value(double d) noexcept : kind_(Kind::Number), number_kind_(NumberKind::Float), f64_(d) {}
Value::Value(std::string s) noexcept : kind_(Kind::String), string_(std::move(s)) {}
Value::Value(std::string_view s) : kind_(Kind::String), string_(s) {}
Value::Value(const char* s) : kind_(Kind::String), string_(s) {}
Value::Value(Array items) noexcept : kind_(Kind::Array), array_(std::move(items)) {}
Value::Value(Object members) noexcept : kind_(Kind::Object), object_(std::move(members)) {}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::array() { return Value(Array{}); }
Value Value::object() { return Value(Object{}); }

void Value::set_unsigned(std::uint64_t u) noexcept {
  kind_ = Kind::Number;
  number_kind_ = NumberKind::Unsigned;
  u64_ = u;
}

void Value::set_signed(std::int64_t i) noexcept {
  kind_ = Kind::Number;
  number_kind_ = NumberKind::Signed;
  i64_ = i;
}

double Value::number_as_f64() const noexcept {
  switch (number_kind_) {
    case NumberKind::Unsigned:
      return static_cast<double>(u64_);
    case NumberKind::Signed:
      return static_cast<double>(i64_);
    case NumberKind::Float:
      return f64_;
  }
  return f64_;
}

Value& Value::push_back(Value v) {
  array_.push_back(std::move(v));
  return array_.back();
}

Value& Value::push(std::string key, Value v) {
  object_.push_back(Member{std::move(key), std::move(v), std::nullopt, std::nullopt});
  return object_.back().value;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  for (auto it = object_.rbegin(); it != object_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::optional<Position> Value::before() const noexcept {
  if (!has_position_) return std::nullopt;
  return before_;
}

std::optional<Position> Value::after() const noexcept {
  if (!has_position_) return std::nullopt;
  return after_;
}

void Value::set_position(Position before, Position after) noexcept {
  has_position_ = true;
  before_ = before;
  after_ = after;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.bool_ == b.bool_;
    case Value::Kind::Number:
      if (a.number_kind_ != b.number_kind_) return false;
      switch (a.number_kind_) {
        case Value::NumberKind::Unsigned:
          return a.u64_ == b.u64_;
        case Value::NumberKind::Signed:
          return a.i64_ == b.i64_;
        case Value::NumberKind::Float:
          return a.f64_ == b.f64_;
      }
      return false;
    case Value::Kind::String:
      return a.string_ == b.string_;
    case Value::Kind::Array:
      return a.array_ == b.array_;
    case Value::Kind::Object:
      return a.object_ == b.object_;
  }
  return false;
}

}  // namespace zarn::json
