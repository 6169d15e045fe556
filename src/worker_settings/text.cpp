#include "worker_settings/text.hpp"

#include <vector>

namespace zarn::worker_settings {

namespace {

struct Decoded {
  char32_t c;
  std::size_t len;
};

// One UTF-8 sequence at the start of `s`. A malformed byte counts as one character of its own,
// so counting and cutting never split or drop bytes of a well-formed neighbour.
Decoded decode_one(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  auto cont = [&](std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1Fu) << 6) | byte(1), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (c >= 0x10000 && c <= 0x10FFFF) return {c, 4};
  }
  return {0xFFFD, 1};
}

// Byte offsets of each character start, plus the end.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < s.size()) {
    starts.push_back(i);
    i += decode_one(s.substr(i)).len;
  }
  starts.push_back(s.size());
  return starts;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = decode_one(s.substr(begin));
    if (!is_unicode_whitespace(d.c)) break;
    begin += d.len;
  }
  std::size_t end = begin;
  std::size_t last_non_space_end = begin;
  while (end < s.size()) {
    const auto d = decode_one(s.substr(end));
    end += d.len;
    if (!is_unicode_whitespace(d.c)) last_non_space_end = end;
  }
  return s.substr(begin, last_non_space_end - begin);
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_one(text.substr(i)).len) ++n;
  return n;
}

std::string truncate_chars_from_start(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) i += decode_one(text.substr(i)).len;
  return std::string(text.substr(0, i));
}

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value,
                                                     std::size_t max_chars, KeepEnd keep) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim(*value);
  if (trimmed.empty()) return std::nullopt;
  if (keep == KeepEnd::start) return truncate_chars_from_start(trimmed, max_chars);
  const auto starts = char_starts(trimmed);
  const std::size_t count = starts.size() - 1;
  if (count <= max_chars) return std::string(trimmed);
  return std::string(trimmed.substr(starts[count - max_chars]));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode_one(text.substr(i));
    if (is_unicode_whitespace(d.c)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

}  // namespace zarn::worker_settings
