#include "setup/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;

std::expected<void, std::string> write_in_place(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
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
  if (auto written = write_in_place(*path, json::write_text(bounds)); !written) {
    log::warn(log::targets::kApp, "{} Failed to save app window state: {}", log::kShellPrefix,
              written.error());
  }
}

std::optional<types::WindowBounds> load_app_window_state() {
  auto path = app_window_state_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto bounds = json::read_text<types::WindowBounds>(text.str());
  if (!bounds) return std::nullopt;
  return *bounds;
}

}  // namespace zarn::setup
