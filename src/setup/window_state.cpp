#include "setup/window_state.hpp"

#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;

// Whole, or not at all: a crash mid-write leaves the bounds of the last save.
Result<void> write_bounds(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return fs::replace_file(file, text, 0644);
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_window_state_path() {
  return TRY(paths::config_dir()) / kAppWindowStateFile;
}

void save_app_window_state(shell::AppHandle& app) {
  auto window = app.get_window("app");
  if (!window) return;
  auto position = window->outer_position();
  auto size = window->inner_size();
  if (!position || !size) return;
  const double s = window->scale_factor() > 0 ? window->scale_factor() : 1.0;
  const types::WindowBounds bounds{
      .x = position->x / s, .y = position->y / s, .width = size->width / s, .height = size->height / s};
  auto path = app_window_state_path();
  if (!path) {
    log::warn(log::targets::kApp, "{} Failed to save app window state: {}", log::kShellPrefix, path.error());
    return;
  }
  if (auto written = write_bounds(*path, json::write_text(bounds)); !written) {
    log::warn(log::targets::kApp, "{} Failed to save app window state: {}", log::kShellPrefix,
              written.error());
  }
}

std::optional<types::WindowBounds> load_app_window_state() {
  auto path = app_window_state_path();
  if (!path) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text) return std::nullopt;
  auto bounds = json::read_text<types::WindowBounds>(*text);
  if (!bounds) return std::nullopt;
  return *bounds;
}

}  // namespace zarn::setup
