#pragma once

// The one UTF-8 decoder of the application (ICU's), and validation and repair built on it.
//
// Ill-formed input is read the way the Unicode standard recommends for substitution: each
// maximal subpart of an ill-formed sequence (the longest prefix of a well-formed sequence, or a
// single byte) stands for one U+FFFD. So "\xE2\x82x" is one replacement and an "x", "\xC0\xAF"
// is two, and counting, cutting and repairing never split a well-formed neighbour.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
inline constexpr char32_t kReplacementCodePoint = 0xFFFD;

// One code point read from UTF-8: the value (U+FFFD for an ill-formed subpart), the bytes it
// took (at least one) and whether those bytes were well formed.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

// The code point that starts at text[i]; requires i < text.size().
CodePoint decode_utf8(std::string_view text, std::size_t i);

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when there is none;
// then `invalid_length`, when given, receives the length of the maximal invalid subpart that one
// replacement character stands for.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t* invalid_length = nullptr);

bool is_valid_utf8(std::string_view text);

// Replaces each maximal invalid UTF-8 subpart by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The number of code points, an ill-formed subpart counting as one.
std::size_t code_point_count(std::string_view text);

// The first `n` code points of `text` (all of it when shorter), never cutting a sequence.
std::string_view first_code_points(std::string_view text, std::size_t n);

// The last `n` code points of `text` (all of it when shorter), never cutting a sequence.
std::string_view last_code_points(std::string_view text, std::size_t n);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a
// well-formed sequence.
std::string_view first_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace zarn::text
