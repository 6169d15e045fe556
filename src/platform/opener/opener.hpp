#pragma once

// Hands paths and URLs to the desktop: `xdg-open` stands in for the system command `open`.

#include <expected>
#include <filesystem>
#include <string>

#include "base/result/result.hpp"

namespace zarn::opener {

// `xdg-open <target>`: a URL, a file or a folder, as its only argument, never through a shell;
// returns once it started (the error is why it could not), and it is reaped when it exits.
Result<void> open(const std::string& target);

// Shows `item` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); when no file manager answers there, opens the folder that holds it.
Result<void> reveal(const std::filesystem::path& item);

}  // namespace zarn::opener
