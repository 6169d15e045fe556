#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::text {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when there is none;
// then `invalid_length`, when given, receives the length of the maximal invalid subpart that one
// replacement character stands for (as in the Unicode standard's substitution practice).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t* invalid_length = nullptr);

bool is_valid_utf8(std::string_view text);

// Replaces each maximal invalid UTF-8 subpart by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace zarn::text
