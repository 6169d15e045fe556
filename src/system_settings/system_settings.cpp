/*
 * Maps a requested settings pane to a desktop program and starts it detached. A sound pane walks a
 * short list of candidate commands, looks each one up in the given search path and launches the
 * first that is installed. Any other request ends in an error text, with a separate one for panes
 * this desktop lacks.
 */
#include "system_settings/system_settings.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/process/process.hpp"

namespace zarn::system_settings {
namespace {

// The desktops' sound settings, the input tab where the program has one, in order of preference.
const std::array<std::vector<std::string>, 2> kSoundSettings = {{
    {"gnome-control-center", "sound"},
    {"pavucontrol", "--tab=4"},
}};

// The executable `name` in the first folder of `search_path` that holds one.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    const auto folder = search_path.substr(0, colon);
    // Empty entries, as in "/bin::/usr/bin", are skipped, so the current folder is not searched.
    if (!folder.empty()) {
      const auto candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // The file type is tested as well, because a folder can also pass the X_OK check.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

Result<void> open_sound_settings(std::string_view search_path) {
  for (const auto& argv : kSoundSettings) {
    const auto program = find_program(argv.front(), search_path);
    if (!program) continue;
    process::Command command{.argv = argv, .out = process::Stream::Null, .err = process::Stream::Null};
    // The command's own copy gets the full path, so the file that was found is the one started.
    command.argv.front() = program->string();
    // A program that is found but fails to start ends the search with its error; the next
    // candidate is not tried.
    if (auto started = process::spawn_detached(command); !started)
      return std::unexpected("Failed to open system settings: " + started.error());
    return {};
  }
  return std::unexpected(
      std::string("Failed to open system settings: no sound settings program is installed"));
}

}  // namespace

Result<void> open_system_settings(std::string_view path, std::string_view search_path) {
  if (path == kMicrophone || path == kSoundInput) return open_sound_settings(search_path);
  if (path == kAccessibility || path == kAutomation)
    return std::unexpected(
        std::string("Failed to open system settings: this desktop has no such settings pane"));
  return std::unexpected(std::string("Unsupported system settings path"));
}

}  // namespace zarn::system_settings
