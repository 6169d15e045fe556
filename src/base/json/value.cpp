/*
 * Stores a JSON value and answers questions about it, with the index of the variant in data_
 * deciding each answer. Const accessors leave the value as it is and give a fallback when the kind
 * differs, while the mutable string, array and object accessors replace the content, and push_back
 * and push build on them. Text positions live in a separate record that spans() allocates on first
 * write, so position readers must cope with its absence.
 */
#include "base/json/value.hpp"

#include <utility>

namespace zarn::json {
namespace {

// The const accessors return references, so their fallbacks need storage that outlives the call.
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;

}  // namespace

// The position record has one owner and cannot be shared, so a copy gets its own, or none if the
// source has none.
Value::Value(const Value& other)
    : data_(other.data_), spans_(other.spans_ ? std::make_unique<Spans>(*other.spans_) : nullptr) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    data_ = other.data_;
    spans_ = other.spans_ ? std::make_unique<Spans>(*other.spans_) : nullptr;
  }
  return *this;
}

Value Value::array() { return Value(Array{}); }
Value Value::object() { return Value(Object{}); }

Value::Kind Value::kind() const noexcept {
  switch (data_.index()) {
    case kBool:
      return Kind::Bool;
    case kUnsigned:
    case kSigned:
    case kFloat:
      return Kind::Number;
    case kString:
      return Kind::String;
    case kArray:
      return Kind::Array;
    case kObject:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

bool Value::as_bool() const noexcept {
  const auto* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

Value::NumberKind Value::number_kind() const noexcept {
  switch (data_.index()) {
    case kSigned:
      return NumberKind::Signed;
    case kFloat:
      return NumberKind::Float;
    // Non-numbers land here too, so check is_number() before relying on Unsigned.
    default:
      return NumberKind::Unsigned;
  }
}

std::uint64_t Value::as_u64() const noexcept {
  const auto* u = std::get_if<std::uint64_t>(&data_);
  return u ? *u : 0;
}

// No conversion between number kinds: Value(5) is stored unsigned even when built from an int, so
// as_i64() gives 0 for it.
std::int64_t Value::as_i64() const noexcept {
  const auto* i = std::get_if<std::int64_t>(&data_);
  return i ? *i : 0;
}

double Value::as_f64() const noexcept {
  const auto* d = std::get_if<double>(&data_);
  return d ? *d : 0.0;
}

double Value::number_as_f64() const noexcept {
  switch (data_.index()) {
    case kUnsigned:
      // Integers above 2^53 may round: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(std::get<kUnsigned>(data_));
    case kSigned:
      return static_cast<double>(std::get<kSigned>(data_));
    case kFloat:
      return std::get<kFloat>(data_);
    default:
      return 0.0;
  }
}

const std::string& Value::as_string() const noexcept {
  const auto* s = std::get_if<std::string>(&data_);
  return s ? *s : kEmptyString;
}

std::string& Value::as_string() noexcept {
  // The old content is destroyed here, along with whatever references pointed into it; spans_ is
  // untouched.
  if (!is_string()) data_.emplace<std::string>();
  return std::get<std::string>(data_);
}

const Array& Value::as_array() const noexcept {
  const auto* a = std::get_if<Array>(&data_);
  return a ? *a : kEmptyArray;
}

Array& Value::as_array() noexcept {
  if (!is_array()) data_.emplace<Array>();
  return std::get<Array>(data_);
}

const Object& Value::as_object() const noexcept {
  const auto* o = std::get_if<Object>(&data_);
  return o ? *o : kEmptyObject;
}

Object& Value::as_object() noexcept {
  if (!is_object()) data_.emplace<Object>();
  return std::get<Object>(data_);
}

Value& Value::push_back(Value v) {
  auto& items = as_array();
  items.push_back(std::move(v));
  // The reference lasts until the vector next reallocates, so don't hold it across further
  // appends.
  return items.back();
}

Value& Value::push(std::string key, Value v) {
  auto& members = as_object();
  members.push_back(Member{std::move(key), std::move(v)});
  return members.back().value;
}

const Value* Value::find(std::string_view key) const noexcept {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) return nullptr;
  // Walking backwards lets the last duplicate win: with a=1 then a=2, find("a") yields 2.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::optional<Position> Value::before() const noexcept {
  if (!spans_) return std::nullopt;
  return spans_->before;
}

std::optional<Position> Value::after() const noexcept {
  if (!spans_) return std::nullopt;
  return spans_->after;
}

Value::Spans& Value::spans() {
  if (!spans_) spans_ = std::make_unique<Spans>();
  return *spans_;
}

void Value::set_position(Position before, Position after) {
  auto& s = spans();
  s.before = before;
  s.after = after;
}

// The variant compares its index before its content, so 5 and 5.0 differ; a NaN is unequal even to
// itself.
bool operator==(const Value& a, const Value& b) noexcept { return a.data_ == b.data_; }

// The member's positions sit in its value's record, so assigning a new value replaces them as
// well.
std::optional<Position> Member::key_end() const noexcept {
  if (!value.spans_) return std::nullopt;
  return value.spans_->key_end;
}

std::optional<Position> Member::value_end() const noexcept {
  if (!value.spans_) return std::nullopt;
  return value.spans_->value_end;
}

}  // namespace zarn::json

namespace zarn::json {
// The layout's promise (value.hpp): a value costs its largest kind, a tag and one pointer.
static_assert(sizeof(Value) <= 48, "a JSON value grew past a string, a tag and a pointer");
}  // namespace zarn::json
