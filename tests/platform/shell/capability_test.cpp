#include "platform/shell/capability.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/context.hpp"

namespace zarn::shell {
namespace {

struct CommandCase {
  std::string_view label;
  std::string_view origin;
  std::string_view command;
  DevOrigins dev;
  bool allowed;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.label << " " << c.origin << " " << c.command << (c.dev == DevOrigins::Allowed ? " (dev)" : "");
}

class CapabilityCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(CapabilityCommands, admits_only_listed_commands_from_granted_windows_and_origins) {
  const auto& c = GetParam();
  Capability cap = Capability::standard(std::string(k_app_origin), c.dev);
  auto r = cap.check(c.label, c.origin, c.command);
  EXPECT_EQ(r.has_value(), c.allowed) << c.label << " " << c.origin << " " << c.command;
}

constexpr auto A = DevOrigins::Allowed;
constexpr auto R = DevOrigins::Refused;

INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityCommands,
    testing::Values(
        // every window may query, show, hide and focus itself
        CommandCase{"app", "zarn-app://localhost", "plugin:window|show", R, true},
        CommandCase{"main", "zarn-app://localhost", "plugin:window|hide", R, true},
        CommandCase{"overlay", "zarn-app://localhost", "plugin:window|set_focus", R, true},
        CommandCase{"caret", "zarn-app://localhost", "plugin:window|inner_size", R, true},
        CommandCase{"app", "zarn-app://localhost", "plugin:event|emit_to", R, true},
        CommandCase{"app", "zarn-app://localhost", "plugin:fs|read_file", R, true},
        CommandCase{"app", "zarn-app://localhost", "plugin:macos-permissions|check_microphone_permission", R,
                    true},
        // but never move, resize, restyle or create windows
        CommandCase{"app", "zarn-app://localhost", "plugin:window|set_size", R, false},
        CommandCase{"app", "zarn-app://localhost", "plugin:window|set_position", R, false},
        CommandCase{"app", "zarn-app://localhost", "plugin:window|set_decorations", R, false},
        CommandCase{"app", "zarn-app://localhost", "plugin:webview|create_webview_window", R, false},
        CommandCase{"app", "zarn-app://localhost", "plugin:shell|execute", R, false},
        // a window outside the capability
        CommandCase{"settings", "zarn-app://localhost", "plugin:window|show", R, false},
        // development servers: only in development builds
        CommandCase{"app", "http://localhost:5173", "plugin:window|show", A, true},
        CommandCase{"app", "http://127.0.0.1:1420", "plugin:fs|exists", A, true},
        CommandCase{"main", "http://dev.localhost:3000", "plugin:event|listen", A, true},
        CommandCase{"main", "http://web.local.test:8080", "plugin:event|listen", A, true},
        CommandCase{"app", "http://localhost:5173", "plugin:window|show", R, false},
        CommandCase{"app", "http://127.0.0.1:1420", "plugin:fs|exists", R, false},
        // any other remote origin, in any build
        CommandCase{"app", "https://localhost:5173", "plugin:window|show", A, false},
        CommandCase{"app", "http://localhost", "plugin:window|show", A, false},
        CommandCase{"app", "http://evil.com", "plugin:window|show", A, false},
        CommandCase{"app", "http://localhost.evil.com:80", "plugin:window|show", A, false},
        CommandCase{"app", "http://evil.com:1@localhost:1", "plugin:window|show", A, false},
        CommandCase{"app", "https://zarn.ai", "plugin:window|show", A, false},
        CommandCase{"app", "zarn://localhost", "plugin:window|show", A, false},
        CommandCase{"app", "", "plugin:window|show", A, false}));

TEST(Capability, lists_the_resolved_plugin_commands_and_names_the_refusal) {
  Capability cap = Capability::standard(std::string(k_app_origin), DevOrigins::Refused);
  EXPECT_EQ(cap.commands().size(), 134u);
  EXPECT_EQ(cap.check("app", k_app_origin, "plugin:window|set_size").error(),
            "plugin:window|set_size not allowed");
  EXPECT_EQ(cap.check("x", k_app_origin, "plugin:window|show").error(),
            "plugin:window|show not allowed on window x");
  EXPECT_EQ(cap.check("app", "http://localhost:5173", "plugin:window|show").error(),
            "plugin:window|show not allowed for origin http://localhost:5173");
}

TEST(Capability, the_opener_admits_web_mail_phone_and_editor_links_only) {
  Capability cap = Capability::standard(std::string(k_app_origin), DevOrigins::Refused);
  for (std::string_view ok : {"https://zarn.ai/help", "http://example.com", "mailto:a@b.c", "tel:+4930123",
                              "vscode://file/x", "vscode:extension/y", "cursor://file/z"})
    EXPECT_TRUE(cap.url_allowed(ok)) << ok;
  for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "zarn://auth?token=x",
                               "ftp://h/x", "smb://host/share", "HTTPS:/x", "cursor:x", ""})
    EXPECT_FALSE(cap.url_allowed(bad)) << bad;
}

TEST(GlobMatch, stars_match_any_run_including_none) {
  EXPECT_TRUE(glob_match("a*b*c", "abc"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("", "x"));
}

TEST(OriginOf, keeps_scheme_host_and_port_and_drops_the_rest) {
  EXPECT_EQ(origin_of("zarn-app://localhost/index.html"), "zarn-app://localhost");
  EXPECT_EQ(origin_of("HTTP://LocalHost:5173/a?b#c"), "http://localhost:5173");
  EXPECT_EQ(origin_of("http://user@evil.com:1/"), "http://evil.com:1");
  EXPECT_EQ(origin_of("about:blank"), "");
}

class FsScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::path(testing::TempDir()) / ("fs-scope-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "data/meeting-audio/job-1");
    std::filesystem::create_directories(base_ / "tmp/zarn");
    std::filesystem::create_directories(base_ / "home");
    std::ofstream(base_ / "data/meeting-audio/job-1/mic.ogg") << "x";
    std::ofstream(base_ / "home/secret.txt") << "x";
    std::ofstream(base_ / "data/settings.json") << "x";
    std::filesystem::create_symlink(base_ / "home/secret.txt", base_ / "tmp/zarn/link.txt");
    std::filesystem::create_directory_symlink(base_ / "home", base_ / "data/meeting-audio/home-link");
    scope_ = Capability::standard(std::string(k_app_origin), DevOrigins::Refused)
                 .fs_scope(base_ / "data", base_ / "tmp");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  std::string p(std::string_view rel) const { return (base_ / rel).string(); }

  std::filesystem::path base_;
  FsScope scope_;
};

TEST_F(FsScopeTest, admits_files_inside_the_meeting_audio_and_temporary_folders) {
  auto mic = scope_.admit(p("data/meeting-audio/job-1/mic.ogg"));
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(*mic, std::filesystem::canonical(p("data/meeting-audio/job-1/mic.ogg")));
  // Not yet existing files may be written there.
  EXPECT_TRUE(scope_.admit(p("tmp/zarn/take-2.wav")));
  EXPECT_TRUE(scope_.admit(p("tmp/zarn/new/sub/file.bin")));
}

TEST_F(FsScopeTest, refuses_everything_else_and_every_escape) {
  for (std::string_view rel :
       {"home/secret.txt", "data/settings.json", "data/meeting-audio", "tmp/zarn",
        "data/meeting-audio/../settings.json", "tmp/zarn/../../home/secret.txt", "tmp/zarn/link.txt",
        "data/meeting-audio/home-link/secret.txt", "data/meeting-audio-other/x"}) {
    auto r = scope_.admit(p(rel));
    EXPECT_FALSE(r) << rel;
    if (!r) EXPECT_EQ(r.error(), "forbidden path: " + p(rel));
  }
  EXPECT_FALSE(scope_.admit("meeting-audio/job-1/mic.ogg"));
  EXPECT_FALSE(scope_.admit(""));
}

}  // namespace
}  // namespace zarn::shell
