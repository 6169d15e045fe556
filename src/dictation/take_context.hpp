#pragma once

// The transcription context of a take that came without one: built at the start of the take from
// the focus observer's cached picture of the application the user works in. Besides the app and
// the text around the caret it names the active file, the project (from the window title) and up
// to eight file names the user can see.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/focus_observer.hpp"
#include "llm/records.hpp"

namespace zarn::dictation {

inline constexpr std::size_t kMaxVisibleFiles = 8;
inline constexpr std::size_t kMaxVisibleFileBytes = 160;

// `text` without the white space, quotes, brackets and separators around a file name; none when
// nothing is left.
std::optional<std::string> trim_file_token(std::string_view text);
// Adds the trimmed candidate when it looks like a file name, fits and is not yet listed (case
// ignored); the list never grows past eight.
void push_visible_file(std::vector<std::string>& files, std::string_view candidate);
// Offers every white-space separated piece of `text`, in order, until the list is full.
void collect_visible_file_tokens_from_text(std::vector<std::string>& files,
                                           const std::optional<std::string>& text);
// "main.rs - myproject - Editor" names the project "myproject": the second-to-last part.
std::optional<std::string> project_from_window_title(std::string_view title);

// Always a context, possibly with every member absent.
llm::TranscriptionContext build_transcription_context_from_cached_context(
    const accessibility::CachedContext& cached);

}  // namespace zarn::dictation
