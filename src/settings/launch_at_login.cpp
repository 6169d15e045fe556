/*
 * Switches start at login on and off by writing, deleting and reading one desktop entry in the
 * user's autostart folder. The switching and reading methods first get the path from entry_path
 * and pass its error on. No on/off flag is kept in memory: is_enabled judges the entry's text, so
 * an entry that exists but carries a disabling line counts as off.
 */
#include "settings/launch_at_login.hpp"

#include <sstream>

#include "base/fs/fs.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "platform/desktop_entry/desktop_entry.hpp"

namespace zarn::settings {

namespace {

// Lines of the entry that switch it off without removing it.
bool disables_entry(std::string_view line) {
  // Gives the value when the line is this key, optional blanks and '='. "Hidden = true" gives
  // "true", while "HiddenX=true" and "Hidden[de]=true" give nothing, since the character after the
  // key is not '='.
  auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!line.starts_with(key)) return std::nullopt;
    auto rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    return rest;
  };
  if (auto v = value_of("Hidden"); v && *v == "true") return true;
  if (auto v = value_of("X-GNOME-Autostart-enabled"); v && *v == "false") return true;
  return false;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path executable, std::vector<std::string> args)
    : executable_(std::move(executable)), args_(std::move(args)) {}

LaunchAtLogin LaunchAtLogin::for_this_process() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read the entry names plain "zarn", which leaves finding the program to
  // the session's PATH.
  return LaunchAtLogin(ec ? std::filesystem::path("zarn") : exe, {"--hidden"});
}

Result<std::filesystem::path> LaunchAtLogin::entry_path() {
  // The autostart folder sits beside our own folder in the user's configuration directory.
  auto ours = paths::config_dir();
  if (!ours) return std::unexpected("No config dir");
  return ours->parent_path() / "autostart" / "Zarn.desktop";
}

// Rewrites the whole entry, so a "Hidden=true" added by hand is gone afterwards.
Result<void> LaunchAtLogin::enable() const {
  const auto path = TRY(entry_path());
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  const std::string entry = TRY(desktop_entry::render({.name = "Zarn",
                                                       .exec = std::move(argv),
                                                       .field_code = {},
                                                       .extra = {{"Version", "1.0"},
                                                                 {"Comment", "Start Zarn at login"},
                                                                 {"Terminal", "false"},
                                                                 {"StartupNotify", "false"},
                                                                 {"X-GNOME-Autostart-enabled", "true"}}}));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return fs::replace_file(path, entry, 0644);
}

Result<void> LaunchAtLogin::disable() const {
  const auto path = TRY(entry_path());
  std::error_code ec;
  // Removing an entry that is not there sets no error code, so switching off twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return {};
}

Result<bool> LaunchAtLogin::is_enabled() const {
  const auto path = TRY(entry_path());
  auto read = fs::read_file(path);
  // A missing entry is a plain "off"; another read failure is reported, because the state is then
  // unknown.
  if (!read && read.error().kind == fs::ReadFailure::Missing) return false;
  if (!read) return std::unexpected(read.error().message);
  std::istringstream lines(*read);
  std::string line;
  bool in_main_group = false;
  while (std::getline(lines, line)) {
    // Only keys under "[Desktop Entry]" count: a "Hidden=true" below a later "[Desktop Action x]"
    // header is ignored.
    if (line.starts_with('[')) {
      in_main_group = line.starts_with("[Desktop Entry]");
      continue;
    }
    if (in_main_group && disables_entry(line)) return false;
  }
  return true;
}

}  // namespace zarn::settings
