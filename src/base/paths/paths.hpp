#pragma once

// The one resolver of the application's folders on Linux. Every module asks here, so tests can
// point the whole application at temporary folders through the XDG variables, HOME and TMPDIR.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::paths {

using PathResult = Result<std::filesystem::path>;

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

// $XDG_CACHE_HOME (default ~/.cache): the user's cache folder, which the pages may name too.
// Not created here.
PathResult cache_home();

// $XDG_CACHE_HOME/ai.zarn.desktop (default ~/.cache/ai.zarn.desktop). Not created here.
PathResult cache_dir();

// $XDG_RUNTIME_DIR when it is an absolute path, as given. Without one, a folder of ours under
// the temporary root ($TMPDIR when absolute, else /tmp), "zarn-<uid>": created 0700 and checked
// with `ensure_private_dir` on every call, so another user cannot plant it.
PathResult runtime_dir();

// The name of our folder under the temporary root.
inline constexpr std::string_view kTempFolderName = "zarn";

// The temporary root: $TMPDIR when set and not empty, as given (it is shared, like /tmp, and
// not created here). Otherwise, and also when something not ours stands at $TMPDIR/zarn (a link,
// a file, another user's folder), the private per-user folder $XDG_CACHE_HOME/ai.zarn.desktop/tmp
// (default ~/.cache/...), created 0700 and checked with `ensure_private_dir` on every call.
PathResult temp_dir();

// Why $TMPDIR/zarn is passed over for the private folder; nothing when it is used (or unset).
std::optional<std::string> refused_shared_temp_folder();

// Our "zarn" folder under the temporary root, where recordings in progress and exports live.
// Created 0700 when missing and checked on every call: it must be a folder of ours, not a
// symbolic link, so what another local user plants at /tmp/zarn (a link or a folder of theirs)
// is never used and nothing is written there: the private root takes its place. The shared root
// itself must exist. A refusal is an error naming the folder; callers log it, and the
// composition root checks this once at every start.
PathResult zarn_temp_dir();

// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads. Not created here.
PathResult downloads_dir();

// Makes `dir` a private folder of the current user (fs::ensure_private_dir with Create::Yes):
// created with mode 0700 when missing (its parent must exist), refused when it is a symbolic
// link, not a folder or owned by someone else, and narrowed to 0700 when it is group- or
// world-accessible.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zarn::paths
