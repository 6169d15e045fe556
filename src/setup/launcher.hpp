#pragma once

// Zarn's place on the desktop: the menu entry with its icons, refreshed at every start, and the
// uninstall that takes back exactly what the application wrote for the desktop (the menu entry,
// the icons, the login item, the link handler entry and its association) and nothing of the
// user's data or settings.

#include <array>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::setup {

inline constexpr std::string_view kLauncherEntry = "zarn.desktop";
inline constexpr std::string_view kIconName = "zarn";
// The sizes of the hicolor theme's fixed-size folders; the SVG goes to "scalable" beside them.
inline constexpr std::array<int, 7> kIconSizes{16, 32, 48, 64, 128, 256, 512};
// The class GTK gives the windows (the program name, capitalised): the shell's launchers match
// a running window to this entry by it.
inline constexpr std::string_view kWindowClass = "Zarn";

// The user's base folders the desktop reads entries and icons from.
struct DesktopPlaces {
  std::filesystem::path data_home;    // $XDG_DATA_HOME
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME

  std::filesystem::path applications() const { return data_home / "applications"; }
  std::filesystem::path icon_theme() const { return data_home / "icons" / "hicolor"; }
};

// The places of this user, from the path resolver.
Result<DesktopPlaces> desktop_places();

// The menu entry's text, starting `program`.
Result<std::string> launcher_entry(const std::filesystem::path& program);

// What a refresh or an uninstall did: the files it wrote or removed, the association lists it
// edited, and each failure's text; a failure never stops the files after it.
struct DesktopChanges {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> edited_lists;
  std::vector<std::string> failures;
};

// Writes the icons drawn from `svg` and then the entry starting `program`, each atomically and
// only when what is there differs, so an unchanged start touches nothing. A stop asked for ends it
// before the next icon is drawn, without the entry: a quit never waits for the drawing.
DesktopChanges write_launcher(const DesktopPlaces& places, const std::filesystem::path& program,
                              std::string_view svg, std::stop_token stop = {});

// The same for this user, its outcome logged; never fails start-up.
void refresh_launcher(const std::filesystem::path& program, std::string_view svg, std::stop_token stop = {});

// `text` of a mimeapps.list without the link handler's association, other lines byte for byte;
// nothing when it holds none.
std::optional<std::string> without_scheme_association(std::string_view text);

// Removes the entries, the icons, the login item at `autostart_entry` and the handler's
// association from the mimeapps.list files, leaving everything else in those folders.
DesktopChanges uninstall_desktop_integration(const DesktopPlaces& places,
                                             const std::filesystem::path& autostart_entry);

}  // namespace zarn::setup
