#include "base/paths/audio_folders.hpp"

#include <string>
#include <system_error>

namespace zarn::paths {

namespace fs = std::filesystem;

bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  while (i != inner.end() && i->empty()) ++i;
  return i != inner.end();
}

Result<AudioFolderCheck> check_audio_folders(const fs::path& temp, const fs::path& app_data,
                                             const fs::path& resolved) {
  std::error_code ec;
  const fs::path temp_root = fs::canonical(temp, ec);
  if (ec) return std::unexpected("Failed to resolve temp dir: " + ec.message());
  if (strictly_inside(resolved, temp_root)) return AudioFolderCheck{.inside = true};

  const fs::path data = fs::canonical(app_data, ec);
  if (ec) return AudioFolderCheck{};
  const fs::path meeting_audio = fs::canonical(data / "meeting-audio", ec);
  if (ec) return AudioFolderCheck{};
  if (!strictly_inside(meeting_audio, data)) return AudioFolderCheck{.escaped = meeting_audio};
  return AudioFolderCheck{.inside = strictly_inside(resolved, meeting_audio)};
}

}  // namespace zarn::paths
