#pragma once

// Hands paths and URLs to the desktop: `xdg-open` stands in for the system command `open`.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::opener {

// Starts `argv[0]` (looked up on PATH) with the given arguments, never through a shell, and
// returns once it has started. The child is reaped in the background so no zombie is left.
// The error text is the reason it could not be started.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// `xdg-open <target>`: a URL, a file or a folder, as its only argument.
std::expected<void, std::string> open(const std::string& target);

// Shows `item` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); when no file manager answers there, opens the folder that holds it.
std::expected<void, std::string> reveal(const std::filesystem::path& item);

}  // namespace zarn::opener
