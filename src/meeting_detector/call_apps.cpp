/*
 * Recognises call applications from running processes, window properties, bundle identifiers and
 * window titles, and gathers the result of a process scan in a detection. A process or window is
 * first resolved to a row number in the Linux identity table; that number then indexes the
 * application table, so both tables must keep the same row order. The scan feeds each process into
 * one detection, which keeps the first call application it meets and a flag that, once set, stays
 * set. A full scan starts afresh, while the polling variant carries earlier reads over and
 * rebuilds its detection only when something changed.
 */
#include "meeting_detector/call_apps.hpp"

#include <algorithm>
#include <filesystem>

namespace zarn::meeting_detector {

namespace {

using platform::workspace::ProcessInfo;
using platform::workspace::WindowInfo;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view value) {
  // Short rows leave empty texts in their arrays, so empty must never match empty: otherwise a
  // process without a sandbox id would be taken for row 0, whose third sandbox place is unused.
  if (value.empty()) return false;
  return std::ranges::any_of(names, [&](std::string_view n) { return !n.empty() && ascii_iequal(n, value); });
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <class Holds>
std::optional<std::size_t> first_row(Holds holds) {
  for (std::size_t i = 0; i < LINUX_APP_IDENTITIES.size(); ++i)
    if (holds(LINUX_APP_IDENTITIES[i])) return i;
  return std::nullopt;
}

}  // namespace

// Bytes outside A to Z, including those of UTF-8 sequences, pass through unchanged whatever the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

MeetingApp app_of(const MeetingAppRow& row) { return {std::string(row.name), std::string(row.bundle_id)}; }

// Each kind of evidence is tried against the whole table before the next, so a sandbox id matching
// a late row beats a command name matching an early one.
std::optional<std::size_t> identify_process(const ProcessInfo& process) {
  const std::string exe_name = std::filesystem::path(process.executable).filename().string();
  if (auto row =
          first_row([&](const LinuxIdentity& id) { return listed(id.sandbox_ids, process.sandbox_id); }))
    return row;
  if (auto row = first_row([&](const LinuxIdentity& id) { return listed(id.processes, process.name); }))
    return row;
  return first_row([&](const LinuxIdentity& id) { return listed(id.processes, exe_name); });
}

std::optional<std::size_t> identify_window(const WindowInfo& window,
                                           const std::optional<ProcessInfo>& owner) {
  // The three window properties are tested together row by row, so the lowest row matching by any
  // of them wins; the owner counts only when none does.
  if (auto row = first_row([&](const LinuxIdentity& id) {
        return listed(id.window_classes, window.window_class) || listed(id.window_classes, window.instance) ||
               listed(id.sandbox_ids, window.application_id);
      }))
    return row;
  if (owner) return identify_process(*owner);
  return std::nullopt;
}

// Dropping everything but ASCII letters and digits lets one search cover many spellings:
// "us.zoom.CptHost" becomes "uszoomcpthost", and "cpt-host" becomes "cpthost".
bool contains_zoom_cpt_host_identifier(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      kept.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      kept.push_back(c);
  }
  return contains(kept, "cpthost");
}

std::optional<MeetingApp> match_bundle(std::string_view bundle, std::span<const MeetingAppRow> rows) {
  for (const auto& row : rows) {
    // The required dot separates keys that share a prefix: "com.microsoft.teams2" does not match
    // the key "com.microsoft.teams" and goes on to its own row, while "com.google.chrome.helper"
    // matches "com.google.chrome". The length test also keeps the index in range.
    if (bundle == row.match_key || (bundle.size() > row.match_key.size() &&
                                    bundle.starts_with(row.match_key) && bundle[row.match_key.size()] == '.'))
      return app_of(row);
  }
  return std::nullopt;
}

bool is_browser_owner(std::string_view owner) {
  constexpr std::array<std::string_view, 6> kBrowsers{"google chrome", "chromium", "microsoft edge",
                                                      "firefox",       "safari",   "arc"};
  return std::ranges::any_of(kBrowsers, [&](std::string_view b) { return contains(owner, b); });
}

// The rules run in order, so a browser title naming both Google Meet and WhatsApp gives Google
// Meet. An owner of just "teams" must match whole, whereas the other owner names may be part of a
// longer one.
std::optional<MeetingApp> classify_window_title(std::string_view owner, std::string_view title) {
  if (contains(owner, "zoom") && (contains(title, "zoom meeting") || contains(title, "zoom webinar") ||
                                  contains(title, "meeting controls")))
    return MeetingApp::zoom();
  if ((contains(owner, "microsoft teams") || owner == "teams") &&
      (contains(title, "meeting") || contains(title, "call")))
    return MeetingApp{"Microsoft Teams", "com.microsoft.teams2"};
  const bool browser = is_browser_owner(owner);
  if (browser && (contains(title, "meet.google.com") || contains(title, "google meet") ||
                  title.starts_with("meet - ") || contains(title, " - meet")))
    return MeetingApp{"Google Meet", "meet.google.com"};
  if ((contains(owner, "whatsapp") || (browser && contains(title, "whatsapp"))) &&
      (contains(title, "call") || contains(title, "voice") || contains(title, "video") ||
       contains(title, "meeting")))
    return MeetingApp{"WhatsApp", "net.whatsapp.WhatsApp"};
  return std::nullopt;
}

void CallAppDetection::observe_running_application(std::optional<std::string_view> bundle_id,
                                                   std::optional<std::string_view> name,
                                                   std::optional<std::string_view> path) {
  // Only call application rows are searched, so a browser's identifier leaves this empty for a
  // later process to fill.
  if (!app && bundle_id) {
    for (const auto& row : call_app_rows()) {
      if (ascii_iequal(*bundle_id, row.bundle_id)) {
        app = app_of(row);
        break;
      }
    }
  }
  for (const auto& given : {bundle_id, name, path}) {
    if (given && contains_zoom_cpt_host_identifier(*given)) {
      zoom_cpt_host = true;
      return;
    }
  }
}

namespace {

// A known process is reported by its row's canonical identifier, so the command name "zoom"
// becomes "us.zoom.xos" and is found among the call rows. Name and executable are checked here
// only until the flag is set.
void observe_process(CallAppDetection& detection, const ProcessInfo& p) {
  std::optional<std::string_view> bundle;
  if (auto row = identify_process(p))
    bundle = MEETING_APP_TABLE[*row].bundle_id;
  else if (!p.sandbox_id.empty())
    bundle = p.sandbox_id;
  detection.observe_running_application(bundle, std::nullopt, std::nullopt);
  if (!detection.zoom_cpt_host && !p.name.empty())
    detection.zoom_cpt_host = contains_zoom_cpt_host_identifier(p.name);
  if (!detection.zoom_cpt_host && !p.executable.empty())
    detection.zoom_cpt_host = contains_zoom_cpt_host_identifier(p.executable);
}

}  // namespace

CallAppDetection detect_call_app_signals_impl(platform::workspace::ProcessTable& processes) {
  CallAppDetection detection;
  for (const auto& p : processes.running_processes()) observe_process(detection, p);
  return detection;
}

CallAppDetection RunningApplications::poll(platform::workspace::ProcessTable& processes, bool read_all) {
  const std::vector<std::int32_t> pids = processes.running_pids();
  std::map<std::int32_t, Known> next;
  // Without a stored detection the first poll must build one, even for an empty listing, because
  // the return dereferences it.
  bool changed = read_all || !detection_;
  for (const auto pid : pids) {
    // Extracting removes the entry from the old table, so what remains there after the loop was
    // not listed this time.
    auto known = known_.extract(pid);
    if (known && known.mapped().settled && !read_all) {
      next.insert(std::move(known));
      continue;
    }
    // A process gone between the listing and its read is simply not there.
    auto p = processes.process(pid);
    if (!p) {
      // The extracted entry is no longer among the leftovers, so its loss has to be noted here; a
      // process never seen before changes nothing.
      changed = changed || !known.empty();
      continue;
    }
    // A process seen for the first time may still be on its way to the program it will run (a
    // fork that has not yet exec'd, a sandbox still being set up): it is read once more.
    const bool seen_before = !known.empty();
    // The order matters: an empty node has no mapped value to compare, and the comparison must
    // come before the new read is moved away.
    if (!seen_before || known.mapped().info != *p) changed = true;
    // A new process is stored unsettled at its first poll, read again and settled at the second,
    // and carried over unread from the third.
    next.emplace(pid, Known{std::move(*p), seen_before});
  }
  // Whatever is left of the old table has ended.
  if (!known_.empty()) changed = true;
  known_ = std::move(next);
  if (changed) {
    // A detection cannot take back what an ended process contributed, so it is rebuilt from all
    // known processes, in ascending pid order.
    CallAppDetection detection;
    for (const auto& [pid, k] : known_) observe_process(detection, k.info);
    detection_ = detection;
  }
  return *detection_;
}

}  // namespace zarn::meeting_detector
