/*
 * Decodes, checks, repairs and cuts UTF-8. decode_utf8 wraps ICU's macro, and the walks over text
 * advance by the length it reports, so they agree on where each code point or ill-formed subpart
 * ends. That length is at least one, which is what ends their loops. The cutting functions return
 * views into the caller's text.
 */
#include "base/text/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace zarn::text {

CodePoint decode_utf8(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  auto at = static_cast<std::int64_t>(i);
  UChar32 c = 0;
  // The macro reads s[at] before it compares with the length, hence the precondition on i. It
  // moves `at` past what it consumed and leaves c negative for an ill-formed subpart.
  U8_NEXT(s, at, length, c);
  const auto taken = static_cast<std::size_t>(at) - i;
  if (c < 0) return CodePoint{kReplacementCodePoint, taken, false};
  return CodePoint{static_cast<char32_t>(c), taken, true};
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t* invalid_length) {
  const auto cp = decode_utf8(text, i);
  if (cp.valid) return cp.length;
  // Written on failure only; after a valid sequence the caller's variable keeps its old value.
  if (invalid_length) *invalid_length = cp.length;
  return 0;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII are the common case of every caller.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto cp = decode_utf8(text, i);
    if (!cp.valid) return false;
    i += cp.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A one-byte subpart grows by two bytes when replaced, so the extra eight cover four of them
  // before the string must grow.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = decode_utf8(text, i);
    if (cp.valid) {
      out.append(text.substr(i, cp.length));
    } else {
      out += kReplacementCharacter;
    }
    i += cp.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // The append macro below checks nothing, so values that have no UTF-8 form must be turned away
  // first.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += kReplacementCharacter;
    return;
  }
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(cp));
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).length) ++n;
  return n;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode_utf8(text, i).length;
  return text.substr(0, i);
}

std::string_view last_code_points(std::string_view text, std::size_t n) {
  // Decoded forwards: an ill-formed subpart's length depends on what precedes it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).length) starts.push_back(i);
  if (starts.size() <= n) return text;
  return text.substr(starts[starts.size() - n]);
}

std::string_view first_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A sequence is at most four bytes: its lead stands at most three before the cut.
  std::size_t lead = max_bytes;
  while (lead > 0 && max_bytes - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  // The cut moves back only if the sequence at `lead` reaches over it. For "a😀" and 3 bytes, lead
  // goes back to 1, and 1 + 4 > 3 leaves "a". Stray continuation bytes decode with length one, so
  // the cut stays at max_bytes.
  if (lead < max_bytes && lead + decode_utf8(text, lead).length > max_bytes) return text.substr(0, lead);
  return text.substr(0, max_bytes);
}

}  // namespace zarn::text
