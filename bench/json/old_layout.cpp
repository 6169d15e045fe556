// The frozen baseline layout's value, parser and compact writer (see old_layout.hpp).

#include "old_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/json/write.hpp"
#include "base/text/utf8.hpp"

namespace zarn::bench_old {

// Defined here rather than in the class because Value holds a vector of Member, which is still
// incomplete at that point; creating or destroying that vector needs the full type.
Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept {}
// Each constructor sets the kind and the one field that goes with it; the other fields keep their
// defaults. There is no union, so a node always carries all of them.
Value::Value(bool b) noexcept : kind_(Kind::Bool), bool_(b) {}
Value::Value(double d) noexcept : kind_(Kind::Number), number_kind_(NumberKind::Float), f64_(d) {}
Value::Value(std::string s) noexcept : kind_(Kind::String), string_(std::move(s)) {}
Value::Value(std::string_view s) : kind_(Kind::String), string_(s) {}
// Needs a non-null, NUL-terminated string. Without this overload a literal would convert to bool
// rather than to a string.
Value::Value(const char* s) : kind_(Kind::String), string_(s) {}
Value::Value(Array items) noexcept : kind_(Kind::Array), array_(std::move(items)) {}
Value::Value(Object members) noexcept : kind_(Kind::Object), object_(std::move(members)) {}

Value::Value(const Value&) = default;
// The member-wise move copies kind_ as it is, so a moved-from array still reports Kind::Array.
// Assign a new value before relying on its content.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Passing an empty container sets the kind, which a default-constructed Value would leave at Null.
Value Value::array() { return Value(Array{}); }
Value Value::object() { return Value(Object{}); }

// Reached from the integral constructor in the header, which sends negative values to set_signed
// and the rest here: Value(5) is Unsigned even though 5 is an int.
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

// Picks the field named by number_kind_, as the other two hold only defaults. Integers beyond 2^53
// may round: 9007199254740993 becomes 9007199254740992.0.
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

// The kind is not checked: on a non-array the item would land in array_ while kind_ stayed the
// same. The returned reference holds only until the vector next reallocates.
Value& Value::push_back(Value v) {
  array_.push_back(std::move(v));
  return array_.back();
}

// Members built in code have no text behind them, so both positions stay empty. As with push_back,
// a later push may invalidate the returned reference.
Value& Value::push(std::string key, Value v) {
  object_.push_back(Member{std::move(key), std::move(v), std::nullopt, std::nullopt});
  return object_.back().value;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  // Scans from the back so that the last of several equal keys wins: {"a":1,"a":2} yields 2. The
  // search is linear in the number of members.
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

// Kinds are compared first, then only the field in use. The integer 1 and the float 1.0 differ
// because their number kinds do. Floats follow ==, so 0.0 equals -0.0 and NaN equals nothing.
// Arrays and objects recurse through the vectors' own comparison, which makes member order count.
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

}  // namespace zarn::bench_old

namespace zarn::bench_old {
namespace {

// The messages of serde_json's syntax errors.
constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedSomeIdent = "expected ident";
constexpr std::string_view kExpectedSomeValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// serde_json refuses nesting deeper than this, which also keeps our recursion bounded.
constexpr int kMaxDepth = 128;

// Appends one code point as one to four bytes: a lead byte with the top bits, then six bits per
// continuation byte. U+00E9 gives C3 A9 and U+1F600 gives F0 9F 98 80. It does not reject
// surrogates; parse_escape filters or combines them beforehand.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for anything but a hex digit, which decode_hex_escape turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent parser that follows serde_json's reading order step by step, so that
// each error carries serde_json's message and position (including which errors point at the
// byte just read and which at the byte about to be read).
class Parser {
 public:
  // Records where each line starts in one pass, so that a position can later be found by binary
  // search instead of recounting newlines. The text is only viewed and must outlive the parser.
  Parser(std::string_view text, bool payload) : s_(text), payload_(payload) {
    line_starts_.push_back(0);
    for (std::size_t k = 0; k < s_.size(); ++k) {
      if (s_[k] == '\n') line_starts_.push_back(k + 1);
    }
  }

  // A failed value takes precedence; text after a good value turns success into an error.
  Result<Value> parse_document() {
    auto prefix = parse_prefix();
    if (prefix.value && prefix.trailing) return std::unexpected(std::move(*prefix.trailing));
    return std::move(prefix.value);
  }

  // Keeps the parsed value apart from a complaint about what follows it, so a good value is still
  // available when trailing is set.
  struct Prefix {
    Result<Value> value;
    std::optional<Error> trailing;
  };
  Prefix parse_prefix() {
    Prefix out{parse_value(), std::nullopt};
    if (!out.value) return out;
    skip_whitespace();
    if (i_ < s_.size()) out.trailing = fail_peek(kTrailingCharacters).error();
    return out;
  }

 private:
  using Unexpected = std::unexpected<Error>;

  Position position_of(std::size_t index) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), index);
    const auto line = static_cast<std::size_t>(it - line_starts_.begin());
    const auto start = *(it - 1);
    return Position{static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(index - start)};
  }
  Position position() const { return position_of(i_); }
  // Reports as if the next byte had been consumed, clamped to the end of the text. In "[1 2]" the
  // missing comma is noticed at offset 3 and reported at column 4.
  Position peek_position() const { return position_of(std::min(s_.size(), i_ + 1)); }

  // For errors about a byte already stepped over; fail_peek is for one still ahead. Choosing the
  // wrong one shifts the reported column by one, except at the end of the text, where they agree.
  Unexpected fail(std::string_view message) const {
    return Unexpected(Error{std::string(message), position()});
  }
  Unexpected fail_peek(std::string_view message) const {
    return Unexpected(Error{std::string(message), peek_position()});
  }

  bool at_end() const { return i_ >= s_.size(); }
  // Requires !at_end(); use peek_or_null where the end is possible.
  char peek() const { return s_[i_]; }
  // The byte about to be read, or NUL at the end (serde_json's peek_or_null).
  char peek_or_null() const { return at_end() ? '\0' : s_[i_]; }

  // Accepts exactly the four whitespace bytes of JSON, unlike isspace, which takes more.
  void skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  // Must run right after the value's last byte is consumed, since the current cursor becomes the
  // end position. In payload form has_position_ stays false.
  void stamp(Value& v, Position before) const {
    if (!payload_) v.set_position(before, position());
  }

  // Dispatches on the first byte after whitespace; before is taken past that whitespace, so it
  // marks the value itself. Arrays and objects call back into this method for their elements.
  Result<Value> parse_value() {
    skip_whitespace();
    if (at_end()) return fail_peek(kEofWhileParsingValue);
    const Position before = position();
    Result<Value> out;
    switch (peek()) {
      case 'n':
        ++i_;
        if (auto r = parse_ident("ull"); !r) return Unexpected(r.error());
        out = Value();
        break;
      case 't':
        ++i_;
        if (auto r = parse_ident("rue"); !r) return Unexpected(r.error());
        out = Value(true);
        break;
      case 'f':
        ++i_;
        if (auto r = parse_ident("alse"); !r) return Unexpected(r.error());
        out = Value(false);
        break;
      case '-':
        // The sign is consumed here, so parse_number starts at the first digit and steps back one
        // byte to include the sign in its text.
        ++i_;
        out = parse_number(false, before);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        out = parse_number(true, before);
        break;
      case '"': {
        ++i_;
        auto s = parse_string();
        if (!s) return Unexpected(s.error());
        out = Value(std::move(*s));
        break;
      }
      case '[':
        out = parse_array();
        break;
      case '{':
        out = parse_object();
        break;
      default:
        return fail_peek(kExpectedSomeValue);
    }
    // Errors from numbers, arrays and objects also arrive here and pass through unstamped.
    if (out) stamp(*out, before);
    return out;
  }

  // Checks the rest of a literal after its first letter. "nul" runs out of text, while "nulx"
  // fails with the position just past the x.
  Result<void> parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail(kEofWhileParsingValue);
      const char c = s_[i_++];
      if (c != expected) return fail(kExpectedSomeIdent);
    }
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Integer part, fraction and exponent, as serde_json's parse_integer and its helpers walk
  // them. Values come from from_chars on the consumed text (correctly rounded).
  Result<Value> parse_number(bool positive, Position /*before*/) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return fail(kEofWhileParsingValue);
    const char first = s_[i_++];
    bool is_float = false;
    bool overflow = false;
    std::uint64_t significand = 0;
    if (first == '0') {
      // A leading zero must stand alone, so "01" is rejected at the 1.
      if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_null())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        // Tests before multiplying, because unsigned arithmetic would wrap silently. The maximum
        // is 18446744073709551615, so with 1844674407370955161 read so far a further 5 still fits
        // and a 6 overflows. After an overflow the digits are still consumed, because the text is
        // converted later as a whole.
        if (!overflow && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
          overflow = true;
        }
        if (!overflow) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(kInvalidNumber);
    }
    // An integer too large for 64 bits is not an error; it is read as a float.
    if (overflow) is_float = true;
    if (peek_or_null() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (is_digit(peek_or_null())) {
        ++i_;
        ++digits;
      }
      // At least one digit must follow the point: "1." ends too early, while "1.x" is an invalid
      // number.
      if (digits == 0) {
        if (!at_end()) return fail_peek(kInvalidNumber);
        return fail_peek(kEofWhileParsingValue);
      }
    }
    const char e = peek_or_null();
    if (e == 'e' || e == 'E') {
      is_float = true;
      ++i_;
      const char sign = peek_or_null();
      if (sign == '+' || sign == '-') ++i_;
      // An exponent needs a digit after its optional sign, so "1e" and "1e+" report the end of the
      // text. The byte read next is consumed before it is checked, hence fail rather than
      // fail_peek.
      if (at_end()) return fail(kEofWhileParsingValue);
      const char d = s_[i_++];
      if (!is_digit(d)) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
    if (!is_float) {
      if (positive) return Value(significand);
      if (significand == 0) return Value(-0.0);  // serde_json reads "-0" as a float
      // The limit is 2^63, one more than the largest int64, so that the smallest int64 stays an
      // integer. Subtracting from zero in unsigned arithmetic avoids negating a value that has no
      // positive signed form: 5 wraps to 2^64 - 5, which converts to -5.
      if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Value(static_cast<std::int64_t>(0 - significand));
      }
      // Below the int64 range the number becomes a float: -9223372036854775809 is stored as
      // -9223372036854775808.0.
      return Value(-static_cast<double>(significand));
    }
    return to_double(s_.substr(start, i_ - start));
  }

  Result<Value> to_double(std::string_view text) const {
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    (void)ptr;
    // from_chars reports too large and too small with the same code and leaves d untouched, so the
    // text has to tell them apart. "-1e-400" becomes -0.0, while "1e400" is an error.
    if (ec == std::errc::result_out_of_range) {
      if (underflows(text)) return Value(text.front() == '-' ? -0.0 : 0.0);
      return fail(kNumberOutOfRange);
    }
    if (ec != std::errc{}) return fail(kInvalidNumber);
    return Value(d);
  }

  // Whether an out-of-range decimal is tiny (reads as zero) rather than huge.
  static bool underflows(std::string_view text) {
    std::size_t k = 0;
    if (k < text.size() && text[k] == '-') ++k;
    long long magnitude = 0;  // decimal exponent of the first non-zero digit, before 'e'
    bool seen_nonzero = false;
    bool in_fraction = false;
    long long int_digits = 0;
    long long leading_fraction_zeros = 0;
    for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
      const char c = text[k];
      if (c == '.') {
        in_fraction = true;
        continue;
      }
      if (!in_fraction) {
        // Leading zeros do not count, but zeros after the first non-zero digit do: "100" has three
        // digits and "007" one.
        if (seen_nonzero || c != '0') {
          seen_nonzero = true;
          ++int_digits;
        }
      } else if (!seen_nonzero) {
        if (c == '0') {
          ++leading_fraction_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
    if (!seen_nonzero) return true;
    // Gives the power of ten of the first non-zero digit: 2 for "123", -4 for "0.00012".
    magnitude = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
    long long exponent = 0;
    if (k < text.size()) {
      ++k;
      bool negative = false;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
      for (; k < text.size(); ++k) {
        // The cap keeps a very long exponent from overflowing long long; a billion is already far
        // outside the range of a double.
        exponent = std::min<long long>(exponent * 10 + (text[k] - '0'), 1'000'000'000LL);
      }
      if (negative) exponent = -exponent;
    }
    // The sign is enough because the text is already known to be out of range: "123e-400" gives 2
    // - 400, so tiny; "1e400" gives 400, so huge.
    return magnitude + exponent < 0;
  }

  // After the opening quote.
  Result<std::string> parse_string() {
    std::string out;
    bool escaped = false;
    while (true) {
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // be taken for control characters.
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      // Plain bytes are copied a run at a time; only quotes, backslashes and control bytes end a
      // run.
      out.append(s_.substr(run, i_ - run));
      if (at_end()) return fail(kEofWhileParsingString);
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        break;
      }
      if (c == '\\') {
        ++i_;
        escaped = true;
        if (auto r = parse_escape(out); !r) return Unexpected(r.error());
        continue;
      }
      // Stepping over the control byte first makes the reported column point at it.
      ++i_;
      return fail(kControlCharacter);
    }
    (void)escaped;
    // Checked once on the whole decoded string, after the closing quote, so the error position is
    // past the quote and not at the bad byte. This applies to keys as well, as they are read here
    // too.
    if (!zarn::text::is_valid_utf8(out)) return fail(kInvalidUnicodeCodePoint);
    return out;
  }

  // Expects the cursor just past the backslash and appends the decoded character to out.
  Result<void> parse_escape(std::string& out) {
    if (at_end()) return fail(kEofWhileParsingString);
    const char c = s_[i_++];
    switch (c) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        break;
      default:
        return fail(kInvalidEscape);
    }
    auto n1 = decode_hex_escape();
    if (!n1) return Unexpected(n1.error());
    // A code unit from DC00 to DFFF may only come second in a pair, so it is refused here.
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return fail(kLoneLeadingSurrogate);
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
      push_utf8(out, *n1);
      return {};
    }
    // A leading surrogate must be followed by `\u` and a trailing one; serde_json steps over
    // the offending byte before it reports.
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail(kEofWhileParsingString);
      const char c2 = s_[i_++];
      if (c2 != expected) return fail(kUnexpectedEndOfHexEscape);
    }
    auto n2 = decode_hex_escape();
    if (!n2) return Unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(kLoneLeadingSurrogate);
    // Each half carries ten bits, and the pair counts from 0x10000. For D83D DE00 the halves leave
    // 0x3D and 0x200, which join to 0xF600 and give U+1F600.
    push_utf8(out, (((*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
    return {};
  }

  Result<std::uint32_t> decode_hex_escape() {
    if (s_.size() < i_ + 4) {
      // With fewer than four bytes left the cursor jumps to the end, so the error is placed there.
      i_ = s_.size();
      return fail(kEofWhileParsingString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_++]);
      if (h < 0) return fail(kInvalidEscape);
      // Shifts in four bits per digit, so 00e9 becomes 0xE9.
      n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return n;
  }

  Result<Value> parse_array() {
    // depth_ counts down from 128 and fails on reaching zero, so 127 open containers pass and the
    // next is refused. Arrays and objects share the count. The bracket is consumed only
    // afterwards, so the error points at it.
    if (--depth_ == 0) return fail_peek(kRecursionLimitExceeded);
    ++i_;
    Array items;
    bool first = true;
    while (true) {
      skip_whitespace();
      if (at_end()) return fail_peek(kEofWhileParsingList);
      if (peek() == ']') break;
      if (first) {
        first = false;
      } else if (peek() == ',') {
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(kEofWhileParsingValue);
        // "[1,]" is caught here; without this check parse_value would report a missing value
        // instead.
        if (peek() == ']') return fail_peek(kTrailingComma);
      } else {
        return fail_peek(kExpectedListCommaOrEnd);
      }
      auto item = parse_value();
      if (!item) return item;
      items.push_back(std::move(*item));
    }
    ++i_;
    // Gives the level back so that siblings do not add up. Error paths skip this, since an error
    // ends the whole parse.
    ++depth_;
    return Value(std::move(items));
  }

  Result<Value> parse_object() {
    if (--depth_ == 0) return fail_peek(kRecursionLimitExceeded);
    ++i_;
    Object members;
    std::unordered_map<std::string, std::size_t> index;  // payload form: key -> member
    bool first = true;
    while (true) {
      skip_whitespace();
      // The cursor has just passed the whitespace after the previous value, so it stands on the
      // following comma or brace, which is the place value_end records.
      if (!payload_ && !members.empty()) members.back().value_end = position();
      if (at_end()) return fail_peek(kEofWhileParsingObject);
      char c = peek();
      if (c == '}') break;
      // The test for first keeps "{,": the comma is then not taken as a separator and fails below
      // as a key that is not a string.
      if (c == ',' && !first) {
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(kEofWhileParsingValue);
        c = peek();
      } else if (first) {
        first = false;
      } else {
        return fail_peek(kExpectedObjectCommaOrEnd);
      }
      // A closing brace without a comma has left the loop above, so one seen here follows a comma,
      // as in {"a":1,}.
      if (c == '}') return fail_peek(kTrailingComma);
      if (c != '"') return fail_peek(kKeyMustBeAString);
      ++i_;
      auto key = parse_string();
      if (!key) return Unexpected(key.error());
      skip_whitespace();
      if (at_end()) return fail_peek(kEofWhileParsingObject);
      if (peek() != ':') return fail_peek(kExpectedColon);
      // Taken before the colon is consumed, so it lies after any whitespace that follows the key.
      const Position key_end = position();
      ++i_;
      auto value = parse_value();
      if (!value) return value;
      if (payload_) {
        // A repeated key overwrites the earlier value in place: {"a":1,"b":2,"a":3} becomes a=3,
        // b=2 in that order. The key is copied into the map because the original is moved into the
        // member below, and the map holds indices because growth of members would invalidate
        // pointers.
        auto [it, inserted] = index.try_emplace(*key, members.size());
        if (!inserted) {
          members[it->second].value = std::move(*value);
          continue;
        }
        members.push_back(Member{std::move(*key), std::move(*value), std::nullopt, std::nullopt});
      } else {
        // The full form keeps repeated keys as separate members; value_end is filled in on the
        // next pass of the loop.
        members.push_back(Member{std::move(*key), std::move(*value), key_end, std::nullopt});
      }
    }
    ++i_;
    ++depth_;
    return Value(std::move(members));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool payload_ = false;
  // Nesting levels still available, lowered on entering a container and raised on leaving it.
  int depth_ = kMaxDepth;
  std::vector<std::size_t> line_starts_;
};

}  // namespace

// Keeps repeated keys and positions; parse_payload drops both. Each call uses a new Parser, since
// the cursor is never rewound.
Result<Value> parse(std::string_view text) { return Parser(text, false).parse_document(); }

Result<Value> parse_payload(std::string_view text) { return Parser(text, true).parse_document(); }

}  // namespace zarn::bench_old

namespace zarn::bench_old {
namespace {

// Reads only the field that number_kind names. Integers are written exactly, without a detour
// through double, which would lose digits above 2^53.
void write_number(std::string& out, const Value& v) {
  switch (v.number_kind()) {
    case Value::NumberKind::Unsigned:
      out += std::to_string(v.as_u64());
      return;
    case Value::NumberKind::Signed:
      out += std::to_string(v.as_i64());
      return;
    case Value::NumberKind::Float:
      out += zarn::json::format_f64(v.as_f64());
      return;
  }
}

// Appends to one shared string, so nested values create no strings to be joined. Recursion follows
// the nesting: the parser bounds it for parsed values, but nothing here bounds it for values built
// in code.
void write_compact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Number:
      write_number(out, v);
      return;
    case Value::Kind::String:
      zarn::json::append_string(out, v.as_string());
      return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_array()) {
        // The comma goes before each item but the first, so an empty array comes out as [] and no
        // trailing comma can appear.
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys need the same quoting and escaping as string values. Members are written as stored,
        // repeats included.
        zarn::json::append_string(out, m.key);
        out.push_back(':');
        write_compact(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string dump(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

}  // namespace zarn::bench_old
