/*
 * Writes the icons and the menu entry into the user's desktop folders, and removes them again on
 * uninstall together with the link handler entry and its association. Both directions build their
 * paths with the same helpers and collect what they did in a DesktopChanges, so one failing file
 * is recorded and the next is still tried. A refresh finds the folders, compares each file with
 * the wanted bytes, replaces those that differ and logs the outcome. The uninstall deletes whole
 * files, but edits the shared mimeapps.list files line by line, because other applications'
 * associations live there too.
 */
#include "setup/launcher.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "platform/desktop_entry/desktop_entry.hpp"
#include "platform/desktop_entry/icon.hpp"
#include "setup/deep_links.hpp"

namespace zarn::setup {
namespace {

namespace fs = std::filesystem;
namespace log = logging;

// Compared exactly, after trimming, with the key of a mimeapps.list line.
constexpr std::string_view kSchemeKey = "x-scheme-handler/zarn";
constexpr std::string_view kMimeAppsList = "mimeapps.list";

// Size 48 gives icons/hicolor/48x48/apps/zarn.png below the data folder; the file name has to
// match the entry's Icon key.
fs::path png_icon(const DesktopPlaces& places, int size) {
  return places.icon_theme() / fmt::format("{0}x{0}", size) / "apps" / fmt::format("{}.png", kIconName);
}

fs::path svg_icon(const DesktopPlaces& places) {
  return places.icon_theme() / "scalable" / "apps" / fmt::format("{}.svg", kIconName);
}

// The files the application writes for the desktop, the menu entry last.
std::vector<fs::path> written_files(const DesktopPlaces& places) {
  // Has to name what write_launcher writes: the uninstall deletes by this list, so a file added
  // there and not here would stay behind.
  std::vector<fs::path> files;
  files.push_back(svg_icon(places));
  for (int size : kIconSizes) files.push_back(png_icon(places, size));
  files.push_back(places.applications() / kLauncherEntry);
  return files;
}

// Writes `bytes` to `target` unless it already holds exactly them; true when it wrote.
Result<bool> refresh_file(const fs::path& target, std::string_view bytes) {
  // A file that is missing or can't be read falls through to the write, so damage is repaired at
  // the next refresh.
  if (auto current = zarn::fs::read_file(target); current && *current == bytes) return false;
  std::error_code ec;
  // Folders that exist already are no error here; a new user may have no icon folders yet.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", target.parent_path().native(), ec.message()));
  if (auto written = zarn::fs::replace_file(target, bytes, 0644); !written)
    return std::unexpected(fmt::format("write {}: {}", target.native(), written.error()));
  return true;
}

// Takes '\r' off the end only, so that group headers and keys in files with CRLF line ends still
// match.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One line of an association group with our handler taken out of its list: the line as it was
// when our handler is not in it, none when nothing else is.
std::optional<std::string> line_without_handler(std::string_view line, bool& changed) {
  const auto eq = line.find('=');
  // Lines without '=' (blank lines, comments) and lines with another key go back unchanged.
  if (eq == std::string_view::npos || trimmed(line.substr(0, eq)) != kSchemeKey) return std::string(line);
  // From "x-scheme-handler/zarn=other.desktop;zarn-url-handler.desktop;" the list keeps
  // other.desktop, and the line becomes "x-scheme-handler/zarn=other.desktop;".
  std::vector<std::string_view> kept;
  bool ours = false;
  std::string_view rest = line.substr(eq + 1);
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view item = trimmed(rest.substr(0, semi));
    // An item with no ';' after it is the last one: the rest becomes empty and ends the loop.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    if (item == kSchemeHandlerEntry) {
      ours = true;
    } else if (!item.empty()) {
      kept.push_back(item);
    }
  }
  // Rebuilding would normalise spaces and separators, so a line without our handler is returned as
  // it was.
  if (!ours) return std::string(line);
  changed = true;
  // With no other handler left the whole line goes, rather than leaving a key with an empty list.
  if (kept.empty()) return std::nullopt;
  std::string out = fmt::format("{}=", kSchemeKey);
  for (auto item : kept) out += fmt::format("{};", item);
  // Trimming took the '\r' away with the last item; it is put back so the line ends like its
  // neighbours.
  if (line.ends_with('\r')) out += '\r';
  return out;
}

void remove_file(const fs::path& target, DesktopChanges& changes) {
  // Whatever a cut-off write of it left behind goes too.
  (void)zarn::fs::remove_replace_leftovers(target);
  std::error_code ec;
  // A missing file makes remove return false with no error, so it counts neither as a change nor
  // as a failure, and a second uninstall does no harm.
  if (fs::remove(target, ec)) {
    changes.files.push_back(target);
  } else if (ec) {
    changes.failures.push_back(fmt::format("remove {}: {}", target.native(), ec.message()));
  }
}

void edit_list(const fs::path& list, DesktopChanges& changes) {
  auto text = zarn::fs::read_file(list);
  // No list means no association to take out; any other read failure is reported.
  if (!text && text.error().kind == zarn::fs::ReadFailure::Missing) return;
  if (!text) {
    changes.failures.push_back(fmt::format("read {}: {}", list.native(), text.error().message));
    return;
  }
  auto edited = without_scheme_association(*text);
  // Nothing to take out, so the file is not rewritten.
  if (!edited) return;
  std::error_code ec;
  // The replacement is given the mode of the old file, so a list kept at 0600 does not become
  // readable to others. If the status can't be read, 0644 is used.
  const auto mode = fs::status(list, ec).permissions();
  const mode_t keep = ec ? 0644 : static_cast<mode_t>(mode) & 07777;
  if (auto written = zarn::fs::replace_file(list, *edited, keep); !written) {
    changes.failures.push_back(fmt::format("write {}: {}", list.native(), written.error()));
    return;
  }
  changes.edited_lists.push_back(list);
}

}  // namespace

Result<DesktopPlaces> desktop_places() {
  // Our own folders sit in the user's base folders, which is where the desktop looks.
  auto data = paths::app_data_dir();
  if (!data) return std::unexpected("no data folder: " + data.error());
  auto config = paths::config_dir();
  if (!config) return std::unexpected("no configuration folder: " + config.error());
  // The parent is the base folder: an application folder /home/u/.local/share/app gives
  // /home/u/.local/share.
  return DesktopPlaces{.data_home = data->parent_path(), .config_home = config->parent_path()};
}

// "Version" is the version of the desktop entry format, not of the application. `program` is
// passed as a single argument, so a path with spaces stays one word of the command.
Result<std::string> launcher_entry(const fs::path& program) {
  return desktop_entry::render(
      {.name = "Zarn",
       .exec = {program.native()},
       .field_code = {},
       .extra = {{"Version", "1.0"},
                 {"GenericName", "Dictation and meeting notes"},
                 {"Comment", "Dictate into any application and take notes of meetings"},
                 {"Icon", std::string(kIconName)},
                 {"Terminal", "false"},
                 {"Categories", "Office;"},
                 {"Keywords", "dictation;speech;transcription;meeting;notes;"},
                 {"StartupWMClass", std::string(kWindowClass)}}});
}

DesktopChanges write_launcher(const DesktopPlaces& places, const fs::path& program, std::string_view svg,
                              std::stop_token stop) {
  DesktopChanges changes;
  // Takes a Result so that an icon that fails to render is recorded under its path and the loop
  // goes on to the next size.
  auto write = [&](const fs::path& target, const Result<std::string>& bytes) {
    if (!bytes) {
      changes.failures.push_back(fmt::format("{}: {}", target.native(), bytes.error()));
      return;
    }
    auto wrote = refresh_file(target, *bytes);
    if (!wrote) {
      changes.failures.push_back(wrote.error());
    } else if (*wrote) {
      changes.files.push_back(target);
    }
  };
  write(svg_icon(places), std::string(svg));
  for (int size : kIconSizes) {
    // Files written before the stop are still returned in `changes`, so the caller reports them.
    if (stop.stop_requested()) return changes;
    write(png_icon(places, size), desktop_entry::render_png(svg, size));
  }
  // Catches a stop that came while the last icon was being drawn; the loop's own check runs only
  // before a drawing.
  if (stop.stop_requested()) return changes;
  // Last, so the menu never offers an entry whose icons are not there yet.
  write(places.applications() / kLauncherEntry, launcher_entry(program));
  return changes;
}

// Logs each failure at warn and a summary only if something was written, so an unchanged start is
// silent.
void refresh_launcher(const fs::path& program, std::string_view svg, std::stop_token stop) {
  auto places = desktop_places();
  if (!places) {
    log::warn(log::targets::kApp, "{} Menu entry not written: {}", log::kShellPrefix, places.error());
    return;
  }
  const DesktopChanges changes = write_launcher(*places, program, svg, stop);
  for (const auto& failure : changes.failures)
    log::warn(log::targets::kApp, "{} Menu entry: {}", log::kShellPrefix, failure);
  if (!changes.files.empty())
    log::info(log::targets::kApp, "{} Menu entry and icons refreshed ({} files written, starting {})",
              log::kShellPrefix, changes.files.size(), program.native());
}

// Walks the text line by line, remembering whether the current group is one that may name the
// handler, and copies what stays.
std::optional<std::string> without_scheme_association(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  bool in_associations = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is copied without one, so the end of the file keeps its form.
    const bool ended = end != std::string_view::npos;
    text = ended ? text.substr(end + 1) : std::string_view();
    std::optional<std::string> kept(line);
    const std::string_view bare = trimmed(line);
    if (bare.starts_with('[')) {
      // Every header sets this anew: the same key under a group such as "[Removed Associations]"
      // is left alone.
      in_associations = bare == "[Default Applications]" || bare == "[Added Associations]";
    } else if (in_associations) {
      kept = line_without_handler(line, changed);
    }
    // A dropped line takes its newline with it, leaving no blank line.
    if (!kept) continue;
    out += *kept;
    if (ended) out += '\n';
  }
  if (!changed) return std::nullopt;
  return out;
}

// Deletes our own files first and then edits the lists. No step depends on an earlier one
// succeeding, and each adds its outcome to `changes`.
DesktopChanges uninstall_desktop_integration(const DesktopPlaces& places, const fs::path& autostart_entry) {
  DesktopChanges changes;
  for (const auto& file : written_files(places)) remove_file(file, changes);
  remove_file(places.applications() / kSchemeHandlerEntry, changes);
  remove_file(autostart_entry, changes);
  // Where xdg-mime records the default handler, and the older place some desktops still read.
  edit_list(places.config_home / kMimeAppsList, changes);
  edit_list(places.applications() / kMimeAppsList, changes);
  return changes;
}

}  // namespace zarn::setup
