#pragma once

// The one resolver of the application's folders on Linux. Every module asks here, so tests can
// point the whole application at temporary folders through the XDG variables, HOME and TMPDIR.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::paths {

using PathResult = std::expected<std::filesystem::path, std::string>;

// The bundle identifier that names the per-application folders.
inline constexpr std::string_view kBundleIdentifier = "ai.zarn.desktop";
// The folder of settings, account tokens and window bounds.
inline constexpr std::string_view kConfigFolderName = "Zarn";

// $HOME when it is an absolute path, else the home folder of the user's passwd entry.
PathResult home_dir();

// $XDG_CONFIG_HOME/Zarn (default ~/.config/Zarn). Not created here.
PathResult config_dir();

// $XDG_DATA_HOME/ai.zarn.desktop (default ~/.local/share/ai.zarn.desktop). Not created here.
PathResult app_data_dir();

// $XDG_STATE_HOME/ai.zarn.desktop (default ~/.local/state/ai.zarn.desktop). Not created here.
PathResult log_dir();

// $TMPDIR when set and not empty, as given. Otherwise the private per-user folder
// $XDG_CACHE_HOME/ai.zarn.desktop/tmp (default ~/.cache/...), created 0700 and checked with
// `ensure_private_dir` on every call.
PathResult temp_dir();

// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads. Not created here.
PathResult downloads_dir();

// Makes `dir` a private folder of the current user: created with mode 0700 when missing (its
// parent must exist), refused when it is a symbolic link, not a folder or owned by someone else,
// and narrowed to 0700 when it is group- or world-accessible.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zarn::paths
