#pragma once

// The known call applications and browsers, how a Linux desktop shows each of them (process
// names, window classes, sandbox ids), and the rules that recognise a call from a bundle
// identifier, a process name or a window title.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/workspace/processes.hpp"
#include "platform/workspace/window_list.hpp"

namespace zarn::meeting_detector {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_detector";

struct MeetingApp {
  std::string name;       // display name
  std::string bundle_id;  // canonical bundle identifier, or a web meeting's domain
  static MeetingApp zoom() { return {"Zoom", "us.zoom.xos"}; }
  friend bool operator==(const MeetingApp&, const MeetingApp&) = default;
};

struct MeetingAppRow {
  std::string_view match_key;  // lower case
  std::string_view bundle_id;
  std::string_view name;
};

// Rows 0 to 9 are the call applications, 10 to 16 the browsers; the first matching row wins.
inline constexpr std::array<MeetingAppRow, 17> MEETING_APP_TABLE{{
    {"us.zoom.xos", "us.zoom.xos", "Zoom"},
    {"com.microsoft.teams", "com.microsoft.teams", "Microsoft Teams"},
    {"com.microsoft.teams2", "com.microsoft.teams2", "Microsoft Teams"},
    {"com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap", "Slack"},
    {"com.discordinc.discord", "com.DiscordInc.Discord", "Discord"},
    {"com.apple.facetime", "com.apple.FaceTime", "FaceTime"},
    {"net.whatsapp.whatsapp", "net.whatsapp.WhatsApp", "WhatsApp"},
    {"net.whatsapp.whatsappsmb", "net.whatsapp.WhatsAppSMB", "WhatsApp"},
    {"com.webex.meetingmanager", "com.webex.meetingmanager", "Webex"},
    {"com.cisco.webexmeetings", "com.cisco.webexmeetings", "Webex"},
    {"com.google.chrome", "com.google.Chrome", "Google Chrome"},
    {"org.chromium.chromium", "org.chromium.Chromium", "Chromium"},
    {"com.microsoft.edgemac", "com.microsoft.edgemac", "Microsoft Edge"},
    {"org.mozilla.firefox", "org.mozilla.firefox", "Firefox"},
    {"com.apple.safari", "com.apple.Safari", "Safari"},
    {"com.apple.webkit.gpu", "com.apple.Safari", "Safari"},
    {"company.thebrowser.browser", "company.thebrowser.Browser", "Arc"},
}};
inline constexpr std::size_t kCallAppRows = 10;

inline constexpr std::span<const MeetingAppRow> call_app_rows() {
  return std::span(MEETING_APP_TABLE).first(kCallAppRows);
}
inline constexpr std::span<const MeetingAppRow> browser_rows() {
  return std::span(MEETING_APP_TABLE).subspan(kCallAppRows);
}

// How one row's application shows on a Linux desktop, all in lower case; empty texts are unused
// places. A row with nothing (no Linux application) never matches.
struct LinuxIdentity {
  std::string_view match_key;                      // the row of MEETING_APP_TABLE
  std::array<std::string_view, 4> processes;       // command names and executable file names
  std::array<std::string_view, 4> window_classes;  // WM_CLASS class or instance names
  std::array<std::string_view, 3> sandbox_ids;     // flatpak application ids and snap names
  // The process name the window title rules know its windows by; empty: its windows are not read.
  std::string_view window_owner;
};

inline constexpr std::array<LinuxIdentity, 17> LINUX_APP_IDENTITIES{{
    {"us.zoom.xos",
     {"zoom", "zoom.real", "zoomlauncher"},
     {"zoom"},
     {"us.zoom.zoom", "zoom-client"},
     "zoom.us"},
    {"com.microsoft.teams",
     {"teams"},
     {"microsoft teams - preview"},
     {"com.microsoft.teams", "teams"},
     "Microsoft Teams"},
    {"com.microsoft.teams2",
     {"teams-for-linux"},
     {"teams-for-linux"},
     {"com.github.ismaelmartinez.teams_for_linux", "teams-for-linux"},
     "Microsoft Teams"},
    {"com.tinyspeck.slackmacgap", {"slack"}, {"slack"}, {"com.slack.slack", "slack"}, ""},
    {"com.discordinc.discord", {"discord"}, {"discord"}, {"com.discordapp.discord", "discord"}, ""},
    {"com.apple.facetime", {}, {}, {}, ""},
    {"net.whatsapp.whatsapp",
     {"whatsapp-for-linux", "whatsapp"},
     {"whatsapp-for-linux", "whatsapp"},
     {"com.github.eneshecan.whatsappforlinux", "whatsapp-for-linux"},
     "WhatsApp"},
    {"net.whatsapp.whatsappsmb", {}, {}, {}, ""},
    {"com.webex.meetingmanager", {"webex", "ciscocollabhost"}, {"webex", "ciscocollabhost"}, {"webex"}, ""},
    {"com.cisco.webexmeetings", {}, {}, {}, ""},
    {"com.google.chrome",
     {"chrome", "google-chrome"},
     {"google-chrome"},
     {"com.google.chrome"},
     "Google Chrome"},
    {"org.chromium.chromium",
     {"chromium", "chromium-browser"},
     {"chromium", "chromium-browser"},
     {"org.chromium.chromium", "chromium"},
     "Chromium"},
    {"com.microsoft.edgemac",
     {"msedge", "microsoft-edge"},
     {"microsoft-edge"},
     {"com.microsoft.edge"},
     "Microsoft Edge"},
    {"org.mozilla.firefox",
     {"firefox", "firefox-esr", "firefox-bin"},
     {"firefox", "firefox-esr"},
     {"org.mozilla.firefox", "firefox"},
     "Firefox"},
    {"com.apple.safari", {}, {}, {}, ""},
    {"com.apple.webkit.gpu", {}, {}, {}, ""},
    {"company.thebrowser.browser", {}, {}, {}, ""},
}};

// The process names whose windows are read, in the order their windows are tried.
inline constexpr std::array<std::string_view, 11> kWindowOwners{
    "zoom.us", "Zoom", "Microsoft Teams", "WhatsApp",       "WhatsApp Desktop", "Google Chrome",
    "Safari",  "Arc",  "Firefox",         "Microsoft Edge", "Chromium"};

std::string ascii_lower(std::string_view s);
MeetingApp app_of(const MeetingAppRow& row);

// The row a process belongs to on Linux (by sandbox id, then command name, then executable file
// name); none when it is no table application.
std::optional<std::size_t> identify_process(const platform::workspace::ProcessInfo& process);
// The row a window belongs to: by its class, instance or application id, else by its owner.
std::optional<std::size_t> identify_window(const platform::workspace::WindowInfo& window,
                                           const std::optional<platform::workspace::ProcessInfo>& owner);

bool contains_zoom_cpt_host_identifier(std::string_view text);
// `bundle` already lower case: equal to a row's key, or longer with "." right after the key.
std::optional<MeetingApp> match_bundle(std::string_view bundle, std::span<const MeetingAppRow> rows);
bool is_browser_owner(std::string_view owner);
// Both already lower case.
std::optional<MeetingApp> classify_window_title(std::string_view owner, std::string_view title);

struct CallAppDetection {
  std::optional<MeetingApp> app;
  bool zoom_cpt_host = false;
  void observe_running_application(std::optional<std::string_view> bundle_id,
                                   std::optional<std::string_view> name,
                                   std::optional<std::string_view> path);
};

// The running-application scan over the process table: each process is observed with its row's
// canonical identifier (or its sandbox id), its command name and its executable.
CallAppDetection detect_call_app_signals_impl(platform::workspace::ProcessTable& processes);

// The same scan kept up to date across polls at the cost of a pid listing: a poll reads only the
// processes that started since the last one (and each once more at the poll after), and forgets
// those that ended. `read_all` reads every process again, for what a listing of pids cannot show
// (a process that long ran one program and then replaced it with another).
class RunningApplications {
 public:
  CallAppDetection poll(platform::workspace::ProcessTable& processes, bool read_all);

 private:
  struct Known {
    platform::workspace::ProcessInfo info;
    bool settled = false;  // read at two polls
  };
  std::map<std::int32_t, Known> known_;
  std::optional<CallAppDetection> detection_;
};

}  // namespace zarn::meeting_detector
