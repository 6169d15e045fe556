/*
 * Puts the program's menu entry on the desktop and takes it away again. The refresh runs as one
 * job on the blocking pool: it looks up the icon, unpacks it, finds the executable and then hands
 * all three to the launcher writer, so a failure in an earlier step logs a warning and leaves the
 * existing entry as it was. The removal runs on the caller's thread and resolves both places it
 * needs before it deletes anything.
 */
#include "lib/desktop_integration.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <string>
#include <system_error>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/runtime/runtime.hpp"
#include "platform/shell/asset_server.hpp"
#include "settings/launch_at_login.hpp"
#include "setup/launcher.hpp"
#include "update_channel/relaunch.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace log = logging;

constexpr std::string_view kIconAsset = "/zarn-icon.svg";

// An unresolved folder prints as a placeholder, so the closing message of the uninstall still
// comes out whole.
std::string folder_text(const paths::PathResult& dir) { return dir ? dir->native() : "(unknown)"; }

}  // namespace

fs::path launcher_program(const fs::path& executable) {
  if (auto bundle = update_channel::update_bundle_dir(executable)) {
    // With the error code, an AppRun that is missing or cannot be examined counts as absent
    // instead of throwing, and the plain executable is returned.
    std::error_code ec;
    if (fs::is_regular_file(*bundle / "AppRun", ec)) return *bundle / "AppRun";
  }
  return executable;
}

void spawn_launcher_refresh(const shell::AssetTable& assets, std::stop_token stop) {
  // The table is captured by reference and read when the job runs, so it must outlive the job; the
  // stop token moves into the job.
  boost::asio::post(runtime::blocking_executor(), [&assets, stop = std::move(stop)] {
    const shell::EmbeddedAsset* icon = assets.find(kIconAsset);
    if (icon == nullptr) {
      log::warn(log::targets::kApp, "{} Menu entry not written: the front end has no {}", log::kShellPrefix,
                kIconAsset);
      return;
    }
    auto svg = shell::decompress_asset(*icon);
    if (!svg) {
      log::warn(log::targets::kApp, "{} Menu entry not written: {}", log::kShellPrefix, svg.error());
      return;
    }
    auto executable = update_channel::current_executable();
    if (!executable) {
      log::warn(log::targets::kApp, "{} Menu entry not written: {}", log::kShellPrefix, executable.error());
      return;
    }
    // The stop token is handed on here; the steps above run to their end even after a stop
    // request.
    setup::refresh_launcher(launcher_program(*executable), *svg, stop);
  });
}

int uninstall(std::FILE* out, std::FILE* err) {
  auto places = setup::desktop_places();
  if (!places) {
    fmt::print(err, "zarn: cannot uninstall: {}\n", places.error());
    return 1;
  }
  auto autostart = settings::LaunchAtLogin::entry_path();
  if (!autostart) {
    fmt::print(err, "zarn: cannot uninstall: {}\n", autostart.error());
    return 1;
  }
  const setup::DesktopChanges changes = setup::uninstall_desktop_integration(*places, *autostart);
  for (const auto& file : changes.files) fmt::print(out, "Removed {}\n", file.native());
  for (const auto& list : changes.edited_lists)
    fmt::print(out, "Removed the zarn: link handler from {}\n", list.native());
  if (changes.files.empty() && changes.edited_lists.empty())
    fmt::print(out, "Nothing of Zarn was on the desktop: no menu entry, icon, login item or link handler.\n");
  fmt::print(out,
             "Kept your settings and account in {}, your recordings and notes in {} and the logs in {}; "
             "delete those folders to remove them too.\n"
             "Zarn writes its menu entry and icons again when it next starts: quit it before uninstalling, "
             "and remove the program itself if you no longer want it.\n",
             folder_text(paths::config_dir()), folder_text(paths::app_data_dir()),
             folder_text(paths::log_dir()));
  for (const auto& failure : changes.failures) fmt::print(err, "zarn: {}\n", failure);
  // A partial removal has already reported what went, yet a single failure makes the exit code 1.
  return changes.failures.empty() ? 0 : 1;
}

}  // namespace zarn
