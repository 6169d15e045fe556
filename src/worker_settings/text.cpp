/*
 * Hands the text rules to base/text, so that counting, cutting and trimming share one notion of a
 * character.
 */
#include "worker_settings/text.hpp"

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::worker_settings {

bool is_unicode_whitespace(char32_t c) { return text::is_white_space(c); }

std::size_t char_count(std::string_view value) { return text::code_point_count(value); }

std::string truncate_chars_from_start(std::string_view value, std::size_t max_chars) {
  return std::string(text::first_code_points(value, max_chars));
}

std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value,
                                                     std::size_t max_chars, KeepEnd keep) {
  if (!value) return std::nullopt;
  // Trimming comes before the cut so that outer blanks use up none of `max_chars`: "  abc" cut to
  // 2 from the start gives "ab".
  const std::string_view trimmed = text::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  if (keep == KeepEnd::Start) return std::string(text::first_code_points(trimmed, max_chars));
  // With `max_chars` 8, "src/main.cpp" becomes "main.cpp".
  return std::string(text::last_code_points(trimmed, max_chars));
}

std::string collapse_whitespace(std::string_view value) { return text::collapse_white_space(value); }

}  // namespace zarn::worker_settings
