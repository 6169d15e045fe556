/*
 * Decides what a page may do: which commands it can call, which URLs it can have opened and which
 * paths fall inside its file scope. Capability::standard assembles the grants, and check passes a
 * call only if its command, window label and origin are each granted. fs_scope turns scope entries
 * into root folders; FsScope::admit tests a path against them and hands back the resolved path.
 * Refusals from check and admit come back as error values, while url_allowed answers with a bool.
 */
#include "platform/shell/capability.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/net/url.hpp"
#include "base/result/result.hpp"
#include "platform/shell/window_labels.hpp"

namespace zarn::shell {

namespace {

// '*' in an origin pattern stands for host labels or a port, never for a path or user part.
bool origin_glob(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p.front() == '*') {
    for (std::size_t i = 0;; ++i) {
      if (origin_glob(p.substr(1), t.substr(i))) return true;
      // The size test comes first to guard t[i]. It also comes after the recursive try, so a star
      // at the end of the text can still match nothing.
      if (i >= t.size() || t[i] == '/' || t[i] == '@' || t[i] == ':' || t[i] == '?' || t[i] == '#')
        return false;
    }
  }
  return !t.empty() && p.front() == t.front() && origin_glob(p.substr(1), t.substr(1));
}

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Builds the allow list as full command names such as "plugin:app|version", the form check looks
// up. The transparent comparator lets it search with a string_view without building a string. A
// command not listed here is refused, so a new plugin command needs an entry.
std::set<std::string, std::less<>> standard_commands() {
  const std::vector<PluginCommands> table{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"clipboard-manager", {"write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "open", "read_file", "remove", "stat", "write", "write_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"macos-permissions",
       {"check_accessibility_permission", "request_accessibility_permission", "check_camera_permission",
        "request_camera_permission", "check_full_disk_access_permission",
        "request_full_disk_access_permission", "check_input_monitoring_permission",
        "request_input_monitoring_permission", "check_microphone_permission", "request_microphone_permission",
        "check_screen_recording_permission", "request_screen_recording_permission"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"sentry", {"breadcrumb", "envelope"}},
      {"sql", {"close", "execute", "load", "select"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      // Pages may query every window property but change only visibility, focus,
      // minimising, maximising, closing and dragging, and say what their own window draws.
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_drawn_region",
        "set_focus",
        "show",
        "start_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  std::set<std::string, std::less<>> out;
  for (const auto& p : table)
    for (auto c : p.commands) out.insert("plugin:" + std::string(p.plugin) + "|" + std::string(c));
  return out;
}

}  // namespace

// Unlike in origin_glob, a star here matches any characters, including '/' and ':'. The pattern
// must cover the whole text.
bool glob_match(std::string_view p, std::string_view t) {
  // Iterative wildcard match with single-star backtracking.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching restarts after it.
      // For "*ab" against "aab", the first 'a' matches, 'b' fails on the second 'a', and the retry
      // from index 1 succeeds. Earlier stars need no revisiting.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string origin_of(std::string_view url) {
  auto parsed = net::Url::parse(url);
  return parsed ? parsed->origin() : std::string();
}

// Works on the text alone and never touches the disk: "/a/./b/../c" becomes "/a/c". A relative
// path comes back unchanged, so callers must still test is_absolute.
std::filesystem::path lexically_resolved(const std::filesystem::path& path) {
  if (!path.is_absolute()) return path;
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.relative_path()) {
    // A trailing slash yields an empty last part; dropping it makes "/a/b/" and "/a/b" compare
    // equal.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the top there is nothing to pop, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::filesystem::path out = path.root_path();
  for (const auto& part : parts) out /= part;
  return out;
}

namespace {

// A root that exists is a folder of ours, not a link to somewhere else.
bool root_usable(const std::filesystem::path& root) {
  struct stat st{};
  // lstat doesn't follow links, so a root that is itself a link fails the directory test below. A
  // root that doesn't exist yet is accepted; any other error refuses it.
  if (::lstat(root.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// No existing part below the root is a link; parts that do not exist yet are fine.
bool free_of_links(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::filesystem::path at = root;
  // Walks down one part at a time, the last included: for root "/d" and path "/d/a/b" it tests
  // "/d/a", then "/d/a/b". A path equal to the root gives ".", which leaves nothing to test.
  for (const auto& part : path.lexically_relative(root)) {
    if (part == ".") break;
    at /= part;
    struct stat st{};
    // Once a part is missing, or its parent is not a directory, nothing deeper can exist, so the
    // walk ends as a pass. Other errors, such as denied access, count as a refusal.
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> FsScope::admit(std::string_view path, ScopeUse use) const {
  namespace fs = std::filesystem;
  const std::string refused = "forbidden path: " + std::string(path);
  // System calls stop at a NUL byte, so a path containing one could be checked as one name and
  // opened as another.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(refused);
  const fs::path p = lexically_resolved(fs::path(std::string(path)));
  if (!p.is_absolute()) return std::unexpected(refused);
  for (const auto& named_root : roots_) {
    const fs::path root = lexically_resolved(named_root);
    if (!root.is_absolute()) continue;
    // Compares whole path parts, not characters, so root "/t/zarn" covers "/t/zarn/x" but not
    // "/t/zarn-old/x". If ri stops before the root's end, the path lies outside this root and the
    // next one is tried.
    auto [ri, pi] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    if (ri != root.end()) continue;
    const bool is_root = pi == p.end();
    // The root folder itself may be named for other uses but not for a change; only what lies
    // below it can be changed.
    if (is_root && use == ScopeUse::Change) return std::unexpected(refused);
    // The first root that contains the path settles the matter: a failure here refuses at once,
    // without trying later roots.
    if (!root_usable(root) || !free_of_links(root, p)) return std::unexpected(refused);
    // Returns the resolved path, the one these checks were made on, rather than the text passed
    // in.
    return p;
  }
  return std::unexpected(refused);
}

Capability::Capability(std::vector<std::string> windows, std::string app_origin,
                       std::vector<std::string> remote_origins, std::set<std::string, std::less<>> commands,
                       std::vector<std::string> opener_scope, std::vector<std::string> fs_scope_entries,
                       DevOrigins dev)
    : windows_(std::move(windows)),
      app_origin_(std::move(app_origin)),
      remote_origins_(std::move(remote_origins)),
      commands_(std::move(commands)),
      opener_scope_(std::move(opener_scope)),
      fs_scope_entries_(std::move(fs_scope_entries)),
      dev_(dev) {}

namespace {
std::vector<std::string> window_labels() {
  std::vector<std::string> out;
  for (const ShellWindow& w : kShellWindows) out.emplace_back(w.label);
  return out;
}
}  // namespace

Capability Capability::standard(std::string app_origin, DevOrigins dev) {
  return Capability(
      window_labels(), std::move(app_origin),
      {"http://localhost:*", "http://127.0.0.1:*", "http://*.localhost:*", "http://*.local.test:*"},
      standard_commands(), {"mailto:*", "http://*", "https://*", "tel:*", "cursor://*", "vscode:*"},
      {"$APPDATA/meeting-audio/**", "$TEMP/zarn/**"}, dev);
}

bool Capability::origin_granted(std::string_view origin) const {
  if (origin == app_origin_) return true;
  // The remote patterns count only when development origins are allowed; otherwise the exact
  // application origin is the sole one granted.
  if (dev_ != DevOrigins::Allowed) return false;
  return std::any_of(remote_origins_.begin(), remote_origins_.end(),
                     [&](const std::string& p) { return origin_glob(p, origin); });
}

Result<void> Capability::check(std::string_view label, std::string_view origin,
                               std::string_view command) const {
  // All three tests must pass; their order decides only which reason is reported when several
  // fail.
  if (!commands_.contains(command)) return std::unexpected(std::string(command) + " not allowed");
  if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
    return std::unexpected(std::string(command) + " not allowed on window " + std::string(label));
  if (!origin_granted(origin))
    return std::unexpected(std::string(command) + " not allowed for origin " + std::string(origin));
  return {};
}

bool Capability::url_allowed(std::string_view url) const {
  return std::any_of(opener_scope_.begin(), opener_scope_.end(),
                     [&](const std::string& p) { return glob_match(p, url); });
}

FsScope Capability::fs_scope(const std::filesystem::path& app_data_dir,
                             const std::filesystem::path& temp_dir) const {
  return scope_from_entries(fs_scope_entries_, app_data_dir, temp_dir);
}

FsScope scope_from_entries(const std::vector<std::string>& entries, const std::filesystem::path& app_data_dir,
                           const std::filesystem::path& temp_dir) {
  std::vector<std::filesystem::path> roots;
  for (const auto& entry : entries) {
    std::string e = entry;
    // The suffix adds nothing to the match, since admit treats each root as covering everything
    // below it. Any other wildcard stays in the path as a literal character.
    if (e.ends_with("/**")) e.resize(e.size() - 3);
    if (e.starts_with("$APPDATA/"))
      roots.push_back(app_data_dir / e.substr(9));
    else if (e.starts_with("$TEMP/"))
      roots.push_back(temp_dir / e.substr(6));
    else
      roots.emplace_back(e);
  }
  return FsScope(std::move(roots));
}

}  // namespace zarn::shell
