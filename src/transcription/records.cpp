/*
 * Turns loosely typed JSON values into numbers and writes the bodies of two outgoing requests. A
 * reader picks its path by the kind of the value: text goes through one of two from_chars parsers,
 * integers through a range check, and the outcome is a number or an error message. The plain
 * readers refuse null, while the optional, zero and empty variants map it to none, 0 or an empty
 * list. No state is kept between calls.
 */
#include "transcription/records.hpp"

#include <charconv>
#include <limits>

#include "base/json/write.hpp"

namespace zarn::transcription {
namespace {

using json::Value;
using NK = Value::NumberKind;

// Decimal text as integer parsers take it: an optional sign ("-" only when signed), digits,
// nothing else, within range.
template <class I>
std::optional<I> parse_decimal(std::string_view s) {
  // from_chars takes no leading plus, so it is dropped first: "+42" gives 42. For an unsigned type
  // a leading minus ends the parse here.
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  else if (!s.empty() && s.front() == '-' && !std::is_signed_v<I>)
    return std::nullopt;
  if (s.empty() || s.front() == '+' || (s.front() == '-' && s.size() == 1)) return std::nullopt;
  I out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character it can't use and still reports success, so without the
  // end check "12ms" would pass as 12.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Takes fixed and exponent notation, so "1.5e3" gives 1500. Text after the number is refused, and
// so is a value outside the range of double, such as "1e999". from_chars ignores the locale, so
// the decimal separator is a point on every machine.
std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::unexpected<json::Error> fail(std::string message) {
  return std::unexpected(json::custom(std::move(message)));
}

// A JSON integer that fits i64, as such; none for floats and larger integers.
std::optional<std::int64_t> plain_i64(const Value& v) {
  if (v.number_kind() == NK::Signed) return v.as_i64();
  // The comparison is made unsigned, before the cast, so a value of 2^63 or more gives none and
  // can't turn negative.
  if (v.number_kind() == NK::Unsigned &&
      v.as_u64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(v.as_u64());
  return std::nullopt;
}

// 2147483648 passes plain_i64 but fails here, so a number too large for the field becomes an error
// and is not cut to its low 32 bits.
json::Result<std::int32_t> narrow_i32(std::int64_t n) {
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return fail("integer out of i32 range");
  return std::int32_t(n);
}

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum NumberOrString";

}  // namespace

json::Result<double> read_f64_number_or_string(const Value& v) {
  if (v.is_number()) return v.number_as_f64();
  if (v.is_string()) {
    if (auto f = parse_float(v.as_string())) return *f;
    return fail("invalid float string");
  }
  return fail(std::string(kNoVariant));
}

// 7 and "7" both give 7. 7.0 is refused because plain_i64 takes no floats, and "7.0" because
// parse_decimal stops at the point.
json::Result<std::int32_t> read_i32_number_or_string(const Value& v) {
  if (v.is_number()) {
    auto n = plain_i64(v);
    if (!n) return fail(std::string(kNoVariant));
    return narrow_i32(*n);
  }
  if (v.is_string()) {
    if (auto n = parse_decimal<std::int32_t>(v.as_string())) return *n;
    return fail("invalid integer string");
  }
  return fail(std::string(kNoVariant));
}

json::Result<std::optional<std::uint64_t>> read_optional_u64_number_or_string(const Value& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  if (v.is_number()) {
    // The kind alone decides, so this relies on non-negative integers arriving as Unsigned: 1500
    // is taken, -1 and 1500.0 are refused with different messages.
    if (v.number_kind() == NK::Unsigned) return std::optional<std::uint64_t>{v.as_u64()};
    if (v.number_kind() == NK::Signed) return fail("negative integer cannot be parsed as u64");
    return fail("invalid numeric duration");
  }
  if (v.is_string()) {
    if (auto n = parse_decimal<std::uint64_t>(v.as_string())) return std::optional<std::uint64_t>{*n};
    return fail("invalid duration string");
  }
  return fail("duration must be a number, string, or null");
}

// Differs from read_f64_number_or_string in taking null as 0. Text that isn't a number stays an
// error and doesn't fall back to 0.
json::Result<double> read_f64_number_or_string_or_zero(const Value& v) {
  if (v.is_null()) return 0.0;
  if (v.is_number()) return v.number_as_f64();
  if (v.is_string()) {
    if (auto f = parse_float(v.as_string())) return *f;
    return fail("invalid float string");
  }
  return fail("expected number, string, or null");
}

json::Result<std::int32_t> read_i32_number_or_string_or_zero(const Value& v) {
  if (v.is_null()) return 0;
  if (v.is_number()) {
    auto n = plain_i64(v);
    if (!n) return fail("invalid integer");
    return narrow_i32(*n);
  }
  if (v.is_string()) {
    if (auto n = parse_decimal<std::int32_t>(v.as_string())) return *n;
    return fail("invalid integer string");
  }
  return fail("expected number, string, or null");
}

// One bad element fails the whole list, and what was collected before it is dropped. Null stands
// for an empty list, but a null inside the array is an error: [1, "2"] gives 1 and 2, [1, null]
// fails.
json::Result<std::vector<std::int32_t>> read_i32_list_number_or_string_or_empty(const Value& v) {
  std::vector<std::int32_t> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return fail("expected array or null");
  for (const auto& item : v.as_array()) {
    if (item.is_number()) {
      auto n = plain_i64(item);
      if (!n) return fail("invalid integer in array");
      out.push_back(TRY(narrow_i32(*n)));
    } else if (item.is_string()) {
      auto n = parse_decimal<std::int32_t>(item.as_string());
      if (!n) return fail("invalid integer string in array");
      out.push_back(*n);
    } else {
      return fail("expected number or string in array");
    }
  }
  return out;
}

// Members are pushed in the same order as in the describe functions of these records, so keep the
// two in step. An absent speaker or title leaves its member out and is not written as null.
std::string write_meeting_summary_request(const GenerateMeetingSummaryOptions& options) {
  auto segments = Value::array();
  for (const auto& s : options.segments) {
    auto o = Value::object();
    o.push("end", s.end);
    if (s.speaker) o.push("speaker", *s.speaker);
    o.push("start", s.start);
    o.push("text", s.text);
    segments.push_back(std::move(o));
  }
  auto body = Value::object();
  body.push("segments", std::move(segments));
  if (options.title) body.push("title", *options.title);
  return json::dump(body);
}

std::string write_batch_request(const BatchTranscribeRequestBody& body) {
  auto o = Value::object();
  o.push("audioUrl", body.audioUrl);
  if (body.language) o.push("language", *body.language);
  auto list = [](const std::vector<std::string>& items) {
    auto a = Value::array();
    for (const auto& s : items) a.push_back(s);
    return a;
  };
  if (!body.keyterms.empty()) o.push("keyterms", list(body.keyterms));
  if (!body.replace.empty()) o.push("replace", list(body.replace));
  return json::dump(o);
}

}  // namespace zarn::transcription
