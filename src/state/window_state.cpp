#include "state/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "base/fs/fs.hpp"
#include "base/json/write.hpp"
#include "base/paths/paths.hpp"

namespace zarn::state {

std::optional<std::filesystem::path> window_state_path() {
  auto dir = paths::config_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  return *dir / kAppWindowStateFile;
}

std::optional<types::WindowBounds> load_app_window_state() {
  const auto path = window_state_path();
  if (!path) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text) return std::nullopt;
  // The reader allows JSON white space after the object; anything else is trailing text.
  auto bounds = json::read_text<types::WindowBounds>(*text);
  if (!bounds) return std::nullopt;
  return *bounds;
}

void write_app_window_state(const types::WindowBounds& bounds) {
  const auto path = window_state_path();
  if (!path) return;
  const std::string text = json::write_text(bounds);
  // A whole new file renamed over the old one, so a reader never sees half of it; without a
  // flush, so a drag costs no disk wait.
  auto temp = *path;
  temp += ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!whole || !closed || std::rename(temp.c_str(), path->c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace zarn::state
