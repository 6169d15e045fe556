#include "settings/config_dir.hpp"

#include "base/paths/paths.hpp"
#include "settings/file_replace.hpp"

namespace zarn::settings {

std::expected<std::filesystem::path, std::string> app_config_dir() {
  auto dir = paths::config_dir();
  if (!dir) return std::unexpected("No config dir");
  if (auto made = ensure_dir(*dir); !made) return std::unexpected(made.error());
  return *dir;
}

}  // namespace zarn::settings
