// The table of call applications and browsers, their Linux identities, and the rules that
// recognise a call from a bundle identifier, a process or a window title.

#include "meeting_detector/call_apps.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarn::meeting_detector {
namespace {

using platform::workspace::ProcessInfo;
using platform::workspace::SimulatedProcessTable;
using platform::workspace::WindowInfo;

// Identifiers go in as lower case and the match comes back in the table's own spelling, so
// "com.google.chrome.renderer" gives "com.google.Chrome". A key need not resemble the identifier
// it leads to: "com.apple.webkit.gpu" is found as Safari.
TEST(MatchBundle, a_key_matches_whole_or_followed_by_a_dot_and_the_first_row_wins) {
  struct Case {
    const char* bundle;
    bool browsers;
    std::optional<MeetingApp> expected;
  };
  const Case cases[] = {
      {"com.google.chrome.renderer", true, MeetingApp{"Google Chrome", "com.google.Chrome"}},
      {"com.google.chrome", true, MeetingApp{"Google Chrome", "com.google.Chrome"}},
      // "teams" prefixes "teams2" without a dot: row 3, never row 2.
      {"com.microsoft.teams2", false, MeetingApp{"Microsoft Teams", "com.microsoft.teams2"}},
      {"com.microsoft.teams.helper", false, MeetingApp{"Microsoft Teams", "com.microsoft.teams"}},
      {"com.microsoft.teamsx", false, std::nullopt},
      {"com.microsoft.team", false, std::nullopt},
      {"com.apple.webkit.gpu", true, MeetingApp{"Safari", "com.apple.Safari"}},
      {"us.zoom.xos", true, std::nullopt},  // a call application is no browser
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto rows = c.browsers ? browser_rows() : call_app_rows();
    EXPECT_EQ(match_bundle(c.bundle, rows), c.expected) << c.bundle;
  }
}

// Stricter than match_bundle: a suffix after a dot is refused here, so "us.zoom.xos.helper" is not
// a running Zoom, while "com.microsoft.teams.helper" above does match its row.
TEST(RunningApplications, only_call_applications_by_whole_identifier_in_any_case) {
  struct Case {
    const char* bundle;
    std::optional<MeetingApp> expected;
  };
  const Case cases[] = {
      {"US.ZOOM.XOS", MeetingApp::zoom()},
      {"com.microsoft.teams2", MeetingApp{"Microsoft Teams", "com.microsoft.teams2"}},
      {"com.discordinc.discord", MeetingApp{"Discord", "com.DiscordInc.Discord"}},
      {"com.google.Chrome", std::nullopt},
      {"us.zoom.xos.helper", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh detection for each case, because an application once seen is kept and would hide the
    // result of the next case.
    CallAppDetection d;
    d.observe_running_application(c.bundle, std::nullopt, std::nullopt);
    EXPECT_EQ(d.app, c.expected) << c.bundle;
  }
  // The first one seen stays.
  CallAppDetection d;
  d.observe_running_application("com.tinyspeck.slackmacgap", std::nullopt, std::nullopt);
  d.observe_running_application("us.zoom.xos", std::nullopt, std::nullopt);
  EXPECT_EQ(d.app->name, "Slack");
}

// Characters other than letters and digits are dropped before the search, the byte 0xff included,
// so "cpt_host" and "xCPT-HOSTx" both contain the mark. A digit stays and breaks it: "cpt1host"
// does not match.
TEST(CptHost, letters_and_digits_only_in_any_case) {
  for (const char* yes : {"CptHost", "cpt_host", "/opt/zoom/CptHost.app/x", "xCPT-HOSTx", "cpt\xffhost"})
    EXPECT_TRUE(contains_zoom_cpt_host_identifier(yes)) << yes;
  for (const char* no : {"cpt", "host", "zoom", "cpt1host", ""})
    EXPECT_FALSE(contains_zoom_cpt_host_identifier(no)) << no;
  CallAppDetection d;
  // The name sets the mark and leaves the application empty. A mark without an application becomes
  // Zoom later, in the gatherer, as the CptHost case in the detector tests expects.
  d.observe_running_application(std::nullopt, "CptHost", std::nullopt);
  EXPECT_TRUE(d.zoom_cpt_host);
  EXPECT_FALSE(d.app.has_value());
}

// Owner and title are given in lower case. For Zoom and Teams the owner alone proves nothing:
// "zoom workplace" and "chat | microsoft teams" are ordinary windows, and the title has to speak
// of a meeting or a call. In a browser WhatsApp is held to the same: "(2) whatsapp" gives nothing,
// "whatsapp video call" matches.
TEST(WindowTitles, the_four_rules_in_order) {
  struct Case {
    const char* owner;
    const char* title;
    std::optional<MeetingApp> expected;
  };
  const MeetingApp meet{"Google Meet", "meet.google.com"};
  const MeetingApp teams{"Microsoft Teams", "com.microsoft.teams2"};
  const MeetingApp whatsapp{"WhatsApp", "net.whatsapp.WhatsApp"};
  const Case cases[] = {
      {"zoom.us", "zoom meeting", MeetingApp::zoom()},
      {"zoom.us", "zoom webinar", MeetingApp::zoom()},
      {"zoom", "meeting controls", MeetingApp::zoom()},
      {"zoom.us", "zoom workplace", std::nullopt},
      {"microsoft teams", "chat | microsoft teams", std::nullopt},
      {"microsoft teams", "weekly meeting | microsoft teams", teams},
      {"teams", "call with ana", teams},
      {"teamsx", "call with ana", std::nullopt},
      {"google chrome", "meet - abc-defg-hij", meet},
      {"firefox", "standup - meet", meet},
      {"safari", "meet.google.com/abc", meet},
      {"zoom.us", "meet - abc", std::nullopt},  // no browser
      {"safari", "(2) whatsapp", std::nullopt},
      {"safari", "whatsapp video call", whatsapp},
      {"whatsapp", "voice", whatsapp},
      {"arc", "google meet", meet},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_window_title(c.owner, c.title), c.expected) << c.owner << " | " << c.title;
  EXPECT_TRUE(is_browser_owner("microsoft edge"));
  EXPECT_FALSE(is_browser_owner("zoom.us"));
}

// The two tables are parallel: identify_process returns a position that is then used to index
// MEETING_APP_TABLE. A row added to one alone, or in another place, would name processes after the
// wrong application.
TEST(LinuxIdentities, one_per_row_in_table_order) {
  ASSERT_EQ(LINUX_APP_IDENTITIES.size(), MEETING_APP_TABLE.size());
  for (std::size_t i = 0; i < MEETING_APP_TABLE.size(); ++i) {
    EXPECT_EQ(LINUX_APP_IDENTITIES[i].match_key, MEETING_APP_TABLE[i].match_key);
    const auto& owner = LINUX_APP_IDENTITIES[i].window_owner;
    if (!owner.empty()) EXPECT_NE(std::ranges::find(kWindowOwners, owner), kWindowOwners.end()) << owner;
  }
}

// An earlier source overrules a later one: a process named "slack" with Firefox's sandbox id is
// Firefox. Linux cuts process names to 15 characters and "Isolated Web Co" names no application,
// so there the executable has to decide. Names are compared whole and uncleaned, which is why
// "zoomer" and "zo\xffom\n" stay unknown.
TEST(LinuxIdentities, processes_by_sandbox_id_then_name_then_executable) {
  struct Case {
    ProcessInfo process;
    std::optional<std::string_view> bundle;
  };
  const Case cases[] = {
      {{.name = "zoom", .executable = "/opt/zoom/zoom"}, "us.zoom.xos"},
      {{.name = "ZOOM"}, "us.zoom.xos"},
      {{.name = "bwrap", .sandbox_id = "us.zoom.Zoom"}, "us.zoom.xos"},
      {{.name = "Isolated Web Co", .executable = "/usr/lib/firefox-esr/firefox-esr"}, "org.mozilla.firefox"},
      {{.name = "chrome", .executable = "/opt/google/chrome/chrome"}, "com.google.Chrome"},
      {{.name = "teams-for-linux"}, "com.microsoft.teams2"},
      {{.name = "slack", .sandbox_id = "org.mozilla.firefox"}, "org.mozilla.firefox"},
      // No Linux application: FaceTime, Safari and Arc never match.
      {{.name = "facetime"}, std::nullopt},
      {{.name = "safari"}, std::nullopt},
      {{.name = "zoomer"}, std::nullopt},
      {{.name = "zo\xffom\n"}, std::nullopt},
      {{.name = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto row = identify_process(c.process);
    std::optional<std::string_view> got;
    if (row) got = MEETING_APP_TABLE[*row].bundle_id;
    EXPECT_EQ(got, c.bundle) << c.process.name;
  }
  // A window by its class, else by its owner.
  EXPECT_EQ(identify_window(WindowInfo{.instance = "x", .window_class = "Google-chrome"}, std::nullopt),
            std::optional<std::size_t>(10));
  // The expected numbers are positions in the table, 10 for the Chrome class above and 0 for the
  // Zoom process here, so a row inserted before them changes the expectation.
  EXPECT_EQ(identify_window(WindowInfo{.window_class = "Unknown"}, ProcessInfo{.name = "zoom"}),
            std::optional<std::size_t>(0));
  EXPECT_EQ(identify_window(WindowInfo{.window_class = "Unknown"}, std::nullopt), std::nullopt);
}

TEST(RunningApplications, the_scan_of_the_process_table) {
  SimulatedProcessTable processes(/*own_pid=*/7);
  EXPECT_FALSE(detect_call_app_signals_impl(processes).app.has_value());
  processes.add({.pid = 3, .name = "chrome", .executable = "/opt/google/chrome/chrome"});
  EXPECT_FALSE(detect_call_app_signals_impl(processes).app.has_value()) << "browsers never run as call apps";
  // This process never counts, whatever it is called.
  processes.add({.pid = 7, .name = "zoom"});
  EXPECT_FALSE(detect_call_app_signals_impl(processes).app.has_value());
  processes.add({.pid = 9, .name = "slack"});
  processes.add({.pid = 12, .name = "zoom"});
  auto d = detect_call_app_signals_impl(processes);
  EXPECT_EQ(d.app, (MeetingApp{"Slack", "com.tinyspeck.slackmacgap"}));  // the first by pid
  EXPECT_FALSE(d.zoom_cpt_host);
  // The scan goes on after it has found an application: Slack is settled at pid 9, yet the mark at
  // pid 20 is still seen, and through the executable's path, since the name "helper" says nothing.
  processes.add({.pid = 20, .name = "helper", .executable = "/opt/zoom/CptHost"});
  EXPECT_TRUE(detect_call_app_signals_impl(processes).zoom_cpt_host);
}

}  // namespace
}  // namespace zarn::meeting_detector
