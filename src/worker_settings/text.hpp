#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::worker_settings {

// The transcription settings' text rules, over base/text: lengths are code points, never bytes
// (an ill-formed subpart counts as one); white space is the one Unicode table.
std::size_t char_count(std::string_view text);
bool is_unicode_whitespace(char32_t c);

std::string truncate_chars_from_start(std::string_view text, std::size_t max_chars);

// Which end of an over-long text survives the cut.
enum class KeepEnd { Start, End };

// Trims, turns an empty result into none, then cuts to `max_chars` from the chosen end. The cut
// result is not trimmed again.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value,
                                                     std::size_t max_chars, KeepEnd keep);

// Splits at runs of white space, drops empty pieces and joins them with one blank.
std::string collapse_whitespace(std::string_view text);

}  // namespace zarn::worker_settings
