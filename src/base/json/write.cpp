/*
 * Turns a Value tree into JSON text, compact or indented, by appending to a single string handed
 * down the recursion. The indented writer lays out arrays and objects itself and passes scalars to
 * the compact one; both use append_string for keys and strings, and floats go through format_f64.
 * Malformed UTF-8 and non-finite numbers are replaced rather than reported, so callers get no
 * error for them. Stack use grows with the nesting depth of the value.
 */
#include "base/json/write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text/utf8.hpp"

namespace zarn::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_number(std::string& out, const Value& v) {
  // The accessor must match the number kind, since the others answer zero; integers never pass
  // through double and keep all their digits.
  switch (v.number_kind()) {
    case Value::NumberKind::Unsigned:
      out += std::to_string(v.as_u64());
      return;
    case Value::NumberKind::Signed:
      out += std::to_string(v.as_i64());
      return;
    case Value::NumberKind::Float:
      out += format_f64(v.as_f64());
      return;
  }
}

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
      append_string(out, v.as_string());
      return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_array()) {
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
      // Members go out in stored order, and a repeated key is written each time it occurs.
      for (const auto& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, m.key);
        out.push_back(':');
        write_compact(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// The caller has already indented the line on which the opening bracket lands; depth is that
// line's level, used again for the closing bracket, while children sit at depth + 1.
void write_pretty(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::Array: {
      const auto& items = v.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : items) {
        out += first ? "\n" : ",\n";
        first = false;
        indent(out, depth + 1);
        write_pretty(out, item, depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const auto& members = v.as_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& m : members) {
        out += first ? "\n" : ",\n";
        first = false;
        indent(out, depth + 1);
        append_string(out, m.key);
        out += ": ";
        write_pretty(out, m.value, depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back('}');
      return;
    }
    default:
      // Just scalars get here, so the compact writer never recurses from this call.
      write_compact(out, v);
      return;
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain char may be signed, in which case a byte such as 0xC3 would be negative and miss the
    // test below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A zero length marks a malformed sequence, and bad then says how many bytes the one
      // replacement character stands for; the loop relies on it to advance.
      std::size_t bad = 0;
      const auto len = text::utf8_sequence_length(s, i, &bad);
      if (len == 0) {
        out += text::kReplacementCharacter;
        i += bad;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string format_f64(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out;
  // Testing the sign bit instead of d < 0 keeps negative zero, which comes out as -0.0.
  if (std::signbit(d)) out.push_back('-');
  if (d == 0.0) return out + "0.0";
  // Shortest round-trip digits, laid out in plain notation for 1e-5 <= |d| < 1e16 (with ".0"
  // for whole numbers) and in exponent notation outside, without "+" or leading zeros.
  char buf[64];
  // Without a precision, to_chars yields the fewest digits that read back to the same double;
  // scientific form guarantees an 'e' to split at. For 1500 it writes 1.5e+03, giving digits 15
  // and exp10 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // The copy supplies the terminating null that atoi needs and buf lacks; atoi accepts the plus
  // sign and leading zeros.
  const int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;  // exponent of the last digit
  if (k >= 0 && kk <= 16) {
    // Whole numbers: 1500 has kk 4 and k 2, so 15 gains two zeros and becomes 1500.0. The suffix
    // keeps it distinct from the integer 1500.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits 125 and kk 2. Here k is negative, so at
    // least one digit follows the point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // For 0.00123, kk is -2, so two zeros precede 123; the smallest case, 1e-5, has kk -4 and
    // prints 0.00001.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A lone digit takes no point: 1e16 has kk 17 and prints as 1e16.
    out += digits;
    out.push_back('e');
    out += std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// Going through the shortest float text makes 0.1f the double 0.1; a direct cast would print as
// 0.10000000149011612.
Value write_f32(float f) {
  if (!std::isfinite(f)) return Value(static_cast<double>(f));
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0.0;
  std::from_chars(buf, res.ptr, d);
  return Value(d);
}

std::string dump(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string dump_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

}  // namespace zarn::json
