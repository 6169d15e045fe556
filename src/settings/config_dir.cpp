/*
 * Finds the configuration folder and creates it if needed; an existing folder counts as success,
 * and a failed creation becomes an error result, not an exception.
 */
#include "settings/config_dir.hpp"

#include "base/fs/fs.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::settings {

Result<std::filesystem::path> app_config_dir() {
  auto dir = paths::config_dir();
  if (!dir) return std::unexpected("No config dir");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return *dir;
}

}  // namespace zarn::settings
