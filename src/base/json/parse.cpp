/*
 * Turns JSON text into a tree of Value in one forward pass over the bytes. A single cursor is
 * shared by all steps: parse_value chooses a routine by the first byte, arrays and objects call it
 * again for their contents, and the first error is handed straight back up. The text form stamps
 * values with positions and keeps repeated keys; the payload form stamps nothing and lets a later
 * value replace an earlier one. Cursor and depth are not reset, so a Parser serves one parse.
 */
#include "base/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text/utf8.hpp"

namespace zarn::json {
namespace {

// The messages of our syntax errors; record readers and the front end match on them.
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

// Nesting deeper than this is refused, which also keeps the recursion bounded.
constexpr int kMaxDepth = 128;

// Gives -1 for a byte that is no hex digit, which decode_hex_escape turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent parser. Its reading order is part of the contract: each error names the
// step that failed and where reading stood then, which for some errors is the byte just read and
// for others the byte about to be read (see the positions in the parse tests).
class Parser {
 public:
  // Records the offset of each line's first byte. The leading 0 means position_of finds an entry
  // for any index; "a\nb" gives 0 and 2. Only a view of the text is kept, so the text must outlive
  // the parser.
  Parser(std::string_view text, bool payload) : s_(text), payload_(payload) {
    line_starts_.push_back(0);
    for (std::size_t k = 0; k < s_.size(); ++k) {
      if (s_[k] == '\n') line_starts_.push_back(k + 1);
    }
  }

  Result<Value> parse_document() {
    auto prefix = parse_prefix();
    // Leftover text turns a good value into an error here. If the value itself failed, trailing is
    // empty and that first error is returned.
    if (prefix.value && prefix.trailing) return std::unexpected(std::move(*prefix.trailing));
    return std::move(prefix.value);
  }

  // Keeps the value and the complaint about what follows it apart, so a caller can accept a value
  // with more text behind it. After a failed value the rest is not looked at.
  detail::Prefix parse_prefix() {
    detail::Prefix out{parse_value(), std::nullopt};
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
  // One byte further than position(), so the column is that of the byte about to be read, counted
  // from 1: 3 for the x in "{\n  x". At the end of the text it stays at the end.
  Position peek_position() const { return position_of(std::min(s_.size(), i_ + 1)); }

  // For faults found after the offending byte was consumed; fail_peek is for faults seen before
  // consuming it. Swapping the two moves the reported column by one.
  Unexpected fail(std::string_view message) const {
    return Unexpected(Error{std::string(message), position()});
  }
  Unexpected fail_peek(std::string_view message) const {
    return Unexpected(Error{std::string(message), peek_position()});
  }

  bool at_end() const { return i_ >= s_.size(); }
  // Has no bounds check: call it only when at_end() is false.
  char peek() const { return s_[i_]; }
  // The byte about to be read, or NUL at the end.
  char peek_or_null() const { return at_end() ? '\0' : s_[i_]; }

  // Skips just the four whitespace bytes JSON allows; any other, such as a form feed, reaches the
  // caller as an unexpected byte.
  void skip_whitespace() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  // Must run when the cursor stands right after the value, because that is taken as its end.
  void stamp(Value& v, Position before) const {
    if (!payload_) v.set_position(before, position());
  }

  Result<Value> parse_value() {
    skip_whitespace();
    if (at_end()) return fail_peek(kEofWhileParsingValue);
    // Taken after the whitespace, so the start stamp belongs to the value's first byte.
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
        ++i_;
        // The minus sign is already consumed here, while for a digit the cursor still stands on
        // it; parse_number relies on this difference to find the start of the text.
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
        // The bracket is left for parse_array to consume, so that a depth error is placed at the
        // bracket. Objects work the same way.
        out = parse_array();
        break;
      case '{':
        out = parse_object();
        break;
      default:
        return fail_peek(kExpectedSomeValue);
    }
    if (out) stamp(*out, before);
    return out;
  }

  // Compares the rest of a literal after its first letter. A wrong byte is consumed first, so
  // "nulx" fails at column 4. What follows the word is not checked: "nullx" yields null, and the x
  // is left for the caller to refuse.
  Result<void> parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail(kEofWhileParsingValue);
      const char c = s_[i_++];
      if (c != expected) return fail(kExpectedSomeIdent);
    }
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Integer part, fraction and exponent, each checked as it is read so that a fault is placed at
  // its byte. Values come from from_chars on the consumed text (correctly rounded).
  Result<Value> parse_number(bool positive, Position /*before*/) {
    // Steps back over a consumed minus sign so that to_double sees the whole number.
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) return fail(kEofWhileParsingValue);
    const char first = s_[i_++];
    bool is_float = false;
    bool overflow = false;
    std::uint64_t significand = 0;
    if (first == '0') {
      // A leading zero must stand alone: "01" is refused at the 1.
      if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_null())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        // Tests before multiplying, so the sum cannot wrap. The maximum is 18446744073709551615:
        // with 1844674407370955161 read so far, a next digit of 5 still fits and a 6 sets
        // overflow.
        if (!overflow && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) {
          overflow = true;
        }
        if (!overflow) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(kInvalidNumber);
    }
    // An integer beyond 64 bits is not an error but is read as a double. The loop above went on
    // consuming its digits, so the slice for to_double is complete.
    if (overflow) is_float = true;
    if (peek_or_null() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (is_digit(peek_or_null())) {
        ++i_;
        ++digits;
      }
      // A point needs a digit after it: "1." ends too early, while "1.x" is an invalid number
      // placed at the x.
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
      if (at_end()) return fail(kEofWhileParsingValue);
      const char d = s_[i_++];
      // The byte is already consumed, hence fail and not fail_peek: "1ex" is reported at column 3.
      if (!is_digit(d)) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
    if (!is_float) {
      if (positive) return Value(significand);
      if (significand == 0) return Value(-0.0);  // "-0" keeps its sign, so it is a float
      // The extra 1 admits 9223372036854775808, the magnitude of the lowest signed 64-bit integer.
      if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // Negates in unsigned arithmetic, where wrapping is defined, and then converts. Negating
        // after a cast to signed would overflow for the lowest integer.
        return Value(static_cast<std::int64_t>(0 - significand));
      }
      // Below the signed range, as with -9223372036854775809, the number becomes a double and may
      // lose precision.
      return Value(-static_cast<double>(significand));
    }
    return to_double(s_.substr(start, i_ - start));
  }

  Result<Value> to_double(std::string_view text) const {
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    (void)ptr;
    // This code covers both too large and too small, and d is not set, so the text itself must
    // decide: 1e-400 reads as 0.0 and -1e-400 as -0.0, while 1e400 is refused.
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
    // With only zeros before the exponent the value is zero, whatever the exponent says.
    if (!seen_nonzero) return true;
    // Gives the power of ten of the first non-zero digit: 123.4 has three integer digits and gives
    // 2, 0.00012 has three zeros after the point and gives -4.
    magnitude = int_digits > 0 ? int_digits - 1 : -(leading_fraction_zeros + 1);
    long long exponent = 0;
    if (k < text.size()) {
      ++k;
      bool negative = false;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
      for (; k < text.size(); ++k) {
        // The cap keeps a very long exponent from overflowing the sum; at that size only its sign
        // still matters.
        exponent = std::min<long long>(exponent * 10 + (text[k] - '0'), 1'000'000'000LL);
      }
      if (negative) exponent = -exponent;
    }
    // The sign is enough because the number is already known to be out of range, far from 1 on one
    // side or the other. For 0.00012e-320 the sum is -4 - 320 = -324, so it is tiny.
    return magnitude + exponent < 0;
  }

  // After the opening quote.
  Result<std::string> parse_string() {
    std::string out;
    bool escaped = false;
    while (true) {
      // Plain bytes are gathered as a run and appended at once; the run ends at a quote, a
      // backslash, a control byte or the end of the text.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative
        // and pass for a control character.
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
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
      ++i_;
      return fail(kControlCharacter);
    }
    (void)escaped;
    // Checked once on the decoded string, so invalid UTF-8 is reported after the closing quote and
    // not at the bad byte.
    if (!text::is_valid_utf8(out)) return fail(kInvalidUnicodeCodePoint);
    return out;
  }

  // Starts after the backslash and appends the decoded character to out. An unknown escape letter
  // is consumed before the error.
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
    // A trailing surrogate cannot come first, as there is no leading half to join it to.
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return fail(kLoneLeadingSurrogate);
    // Outside the surrogate range one escape is a whole code point.
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
      text::append_utf8(out, *n1);
      return {};
    }
    // A leading surrogate must be followed by `\u` and a trailing one; the offending byte is
    // consumed before the error is reported, so the position is after it.
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail(kEofWhileParsingString);
      const char c2 = s_[i_++];
      if (c2 != expected) return fail(kUnexpectedEndOfHexEscape);
    }
    auto n2 = decode_hex_escape();
    if (!n2) return Unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail(kLoneLeadingSurrogate);
    // Each half carries ten bits. For D83D and DE00 these are 0x3D and 0x200, which join to
    // 0xF600; adding 0x10000 gives 0x1F600.
    text::append_utf8(out, (((*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
    return {};
  }

  Result<std::uint32_t> decode_hex_escape() {
    // Four bytes must remain, of whatever kind. If they do not, the cursor moves to the end so
    // that the error is placed there; this check also keeps the loop below inside the text.
    if (s_.size() < i_ + 4) {
      i_ = s_.size();
      return fail(kEofWhileParsingString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_++]);
      if (h < 0) return fail(kInvalidEscape);
      n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return n;
  }

  Result<Value> parse_array() {
    // The counter starts at 128 and is shared with objects, so 127 open containers are accepted
    // and the 128th is refused. It is raised again only on success, since an error ends the parse.
    if (--depth_ == 0) return fail_peek(kRecursionLimitExceeded);
    ++i_;
    Array items;
    bool first = true;
    while (true) {
      skip_whitespace();
      if (at_end()) return fail_peek(kEofWhileParsingList);
      // Ends both an empty array and one whose last item has just been read.
      if (peek() == ']') break;
      if (first) {
        first = false;
      } else if (peek() == ',') {
        ++i_;
        skip_whitespace();
        if (at_end()) return fail_peek(kEofWhileParsingValue);
        // Without this check parse_value would meet the bracket and report "expected value"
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
      // Runs after the whitespace and before any check, so the last member's end is known even if
      // the next byte is a fault. In `{"a":1 ,` this is column 7, at the comma, while the value's
      // own end stamp is column 6.
      if (!payload_ && !members.empty()) members.back().set_value_end(position());
      if (at_end()) return fail_peek(kEofWhileParsingObject);
      char c = peek();
      if (c == '}') break;
      // A comma before the first member is not accepted here; it falls through and is refused as a
      // key that is not a string.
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
      // An empty object has already left the loop, so a brace at this point can only follow a
      // comma.
      if (c == '}') return fail_peek(kTrailingComma);
      if (c != '"') return fail_peek(kKeyMustBeAString);
      ++i_;
      auto key = parse_string();
      if (!key) return Unexpected(key.error());
      skip_whitespace();
      if (at_end()) return fail_peek(kEofWhileParsingObject);
      if (peek() != ':') return fail_peek(kExpectedColon);
      // Taken with the cursor on the colon, after any whitespace behind the key and before the
      // colon is consumed.
      const Position key_end = position();
      ++i_;
      auto value = parse_value();
      if (!value) return value;
      if (payload_) {
        // The map copies the key, so the original can still be moved into the member below. A
        // repeated key keeps its first place and takes the last value: `{"a":1,"b":2,"a":3}` gives
        // a = 3, then b = 2. Stored indexes stay valid because members are only appended.
        auto [it, inserted] = index.try_emplace(*key, members.size());
        if (!inserted) {
          members[it->second].value = std::move(*value);
          continue;
        }
        members.push_back(Member{std::move(*key), std::move(*value)});
      } else {
        // Repeated keys stay as separate members in reading order, so a reader of the tree can
        // still see the repetition.
        members.push_back(Member{std::move(*key), std::move(*value)});
        members.back().set_key_end(key_end);
      }
    }
    ++i_;
    ++depth_;
    return Value(std::move(members));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool payload_ = false;
  int depth_ = kMaxDepth;
  // Ascending, as the binary search in position_of requires.
  std::vector<std::size_t> line_starts_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text, false).parse_document(); }

Result<Value> parse_payload(std::string_view text) { return Parser(text, true).parse_document(); }

// Uses the text form, so the value is stamped; text after it is reported beside the value instead
// of replacing it.
detail::Prefix detail::parse_prefix(std::string_view text) { return Parser(text, false).parse_prefix(); }

}  // namespace zarn::json
