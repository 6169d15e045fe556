#pragma once

// The two folders audio of ours lies in: our temporary folder (takes being recorded, exports) and
// the meeting-audio folder of the application data. A page's or a job row's path is admitted only
// inside them, with every link resolved.

#include <filesystem>
#include <optional>

#include "base/result/result.hpp"

namespace zarn::paths {

// True when `inner` has every component of `outer` and more, by whole components (both resolved):
// never the folder itself.
bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

struct AudioFolderCheck {
  bool inside = false;
  // A meeting-audio folder that resolves outside the application data (a link planted there): it
  // is never used, and the caller says so in its log.
  std::optional<std::filesystem::path> escaped;
};

// Whether `resolved`, a path with its links resolved, lies inside `temp` (our temporary folder,
// which must resolve) or `app_data`/meeting-audio (nothing is inside a data folder that does not
// resolve).
Result<AudioFolderCheck> check_audio_folders(const std::filesystem::path& temp,
                                             const std::filesystem::path& app_data,
                                             const std::filesystem::path& resolved);

}  // namespace zarn::paths
