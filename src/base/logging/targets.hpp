#pragma once

#include <string_view>

// Log targets of the application's own modules, in module-path style.
namespace zarn::logging::targets {

inline constexpr std::string_view kApp = "zarn_lib";  // the top-level target
inline constexpr std::string_view kConfig = "zarn_lib::config";
inline constexpr std::string_view kCommands = "zarn_lib::commands";
inline constexpr std::string_view kLogging = "zarn_lib::logging";

}  // namespace zarn::logging::targets

namespace zarn::logging {
// The shell and start-up code's own message prefix (followed by a blank).
inline constexpr std::string_view kShellPrefix = "[zarn]";
}  // namespace zarn::logging
