#pragma once

// Where a page's download (a blob or data link) lands: the user's Downloads folder, under the
// page's suggested name made safe for one folder entry, numbered " (2)", " (3)" … instead of
// replacing a file that is already there.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::shell::downloads {

// Used when nothing is left of the suggested name.
inline constexpr std::string_view kFallbackName = "download";
// The longest name one folder entry takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// Past this many taken names the download is refused rather than searched further.
inline constexpr int kMaxNumber = 9999;

// The suggested name as one entry of a folder: path separators become "_", control characters
// go, and an empty, "." or ".." name becomes the fallback.
std::string clean_name(std::string_view suggested);

// The `number`th candidate for a clean name: the name itself for 1, else " (n)" before the
// extension ("notes (2).txt", ".env (2)"). The stem is shortened, on a character boundary, so
// that the whole stays within kMaxNameBytes.
std::string numbered_name(std::string_view name, int number);

// Creates an empty file for the download in `folder` (made when missing), exclusively and never
// through a symbolic link, under the first free numbered name of the cleaned suggestion.
Result<std::filesystem::path> reserve(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace zarn::shell::downloads
