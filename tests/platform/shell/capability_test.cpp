/*
 * Checks what a web page in one of the windows is permitted to do: which commands it may call,
 * which links it may open and which files it may touch. A Capability made by standard() answers
 * the first two directly and produces an FsScope for the third, bound to a data and a temporary
 * folder. Command checks weigh window label, origin and command together. The file tests work on a
 * real folder tree, because links have to exist on disk to be refused. Glob matching, origin
 * parsing and path resolution are also tested by themselves.
 */
#include "platform/shell/capability.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/context.hpp"

namespace zarn::shell {
namespace {

// One row of the table: who asks, from where, for what, whether development origins are admitted,
// and the expected answer.
struct CommandCase {
  std::string_view label;
  std::string_view origin;
  std::string_view command;
  DevOrigins dev;
  bool allowed;
};

// Marks the development rows, as some rows are otherwise identical and would print the same.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.label << " " << c.origin << " " << c.command << (c.dev == DevOrigins::Allowed ? " (dev)" : "");
}

class CapabilityCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(CapabilityCommands, admits_only_listed_commands_from_granted_windows_and_origins) {
  const auto& c = GetParam();
  // Built anew for each row, because the development switch is fixed when the capability is made.
  Capability cap = Capability::standard(std::string(kAppOrigin), c.dev);
  auto r = cap.check(c.label, c.origin, c.command);
  EXPECT_EQ(r.has_value(), c.allowed) << c.label << " " << c.origin << " " << c.command;
}

// Two development origins appear below once with A and once with R, with the same window and
// command, so the switch alone decides the answer.
constexpr auto A = DevOrigins::Allowed;
constexpr auto R = DevOrigins::Refused;

// Several rows refused despite A differ from an admitted origin in one respect: https instead of
// http, a missing port, a host that merely begins with "localhost", or extra text before an "@".
// When loosening an origin pattern, keep these refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityCommands,
    testing::Values(
        // every window may query, show, hide and focus itself
        CommandCase{"app", "zarn-app://localhost", "plugin:window|show", R, true},
        CommandCase{"main", "zarn-app://localhost", "plugin:window|hide", R, true},
        CommandCase{"overlay", "zarn-app://localhost", "plugin:window|set_focus", R, true},
        CommandCase{"caret", "zarn-app://localhost", "plugin:window|inner_size", R, true},
        CommandCase{"caret", "zarn-app://localhost", "plugin:window|set_drawn_region", R, true},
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
  Capability cap = Capability::standard(std::string(kAppOrigin), DevOrigins::Refused);
  // Adding or dropping a single command moves this count, so a change to the permitted set has to
  // be made here too.
  EXPECT_EQ(cap.commands().size(), 135u);
  // The three messages follow three causes: a command that is not listed at all, a listed one from
  // an unknown window, and a listed one from a known window but a foreign origin.
  EXPECT_EQ(cap.check("app", kAppOrigin, "plugin:window|set_size").error(),
            "plugin:window|set_size not allowed");
  EXPECT_EQ(cap.check("x", kAppOrigin, "plugin:window|show").error(),
            "plugin:window|show not allowed on window x");
  EXPECT_EQ(cap.check("app", "http://localhost:5173", "plugin:window|show").error(),
            "plugin:window|show not allowed for origin http://localhost:5173");
}

TEST(Capability, the_opener_admits_web_mail_phone_and_editor_links_only) {
  Capability cap = Capability::standard(std::string(kAppOrigin), DevOrigins::Refused);
  // The vscode scheme is admitted with or without the two slashes, while "cursor:x" is refused
  // below, so the two editors do not share one pattern.
  for (std::string_view ok : {"https://zarn.ai/help", "http://example.com", "mailto:a@b.c", "tel:+4930123",
                              "vscode://file/x", "vscode:extension/y", "cursor://file/z"})
    EXPECT_TRUE(cap.url_allowed(ok)) << ok;
  // The empty string is refused too, and so is an upper-case scheme followed by a single slash.
  for (std::string_view bad : {"file:///etc/passwd", "javascript:alert(1)", "zarn://auth?token=x",
                               "ftp://h/x", "smb://host/share", "HTTPS:/x", "cursor:x", ""})
    EXPECT_FALSE(cap.url_allowed(bad)) << bad;
}

TEST(GlobMatch, stars_match_any_run_including_none) {
  // Both stars match nothing here. Two lines down the text has no final "c", and a trailing
  // literal must still be matched to the end.
  EXPECT_TRUE(glob_match("a*b*c", "abc"));
  EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("", "x"));
}

TEST(OriginOf, keeps_scheme_host_and_port_and_drops_the_rest) {
  EXPECT_EQ(origin_of("zarn-app://localhost/app.html"), "zarn-app://localhost");
  // Scheme and host are lowered, so later comparisons can be exact. In the next line the text
  // before "@" is dropped, which leaves the real host. An address without a host gives an empty
  // origin, which the table above refuses.
  EXPECT_EQ(origin_of("HTTP://LocalHost:5173/a?b#c"), "http://localhost:5173");
  EXPECT_EQ(origin_of("http://user@evil.com:1/"), "http://evil.com:1");
  EXPECT_EQ(origin_of("about:blank"), "");
}

// Gives each test a fresh tree with two roots, data/meeting-audio and tmp/zarn, and real files
// both inside and outside them.
class FsScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; the removal that follows clears what an earlier
    // run with the same id may have left.
    base_ = std::filesystem::path(testing::TempDir()) / ("fs-scope-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "data/meeting-audio/job-1");
    std::filesystem::create_directories(base_ / "tmp/zarn");
    std::filesystem::create_directories(base_ / "home");
    std::ofstream(base_ / "data/meeting-audio/job-1/mic.ogg") << "x";
    // Exists so that refusing it cannot be put down to a missing file. The same goes for
    // settings.json, which lies beside a root rather than in it.
    std::ofstream(base_ / "home/secret.txt") << "x";
    std::ofstream(base_ / "data/settings.json") << "x";
    // Both links sit inside a root and lead to the home folder outside, so their names look
    // admissible and only following them shows otherwise.
    std::filesystem::create_symlink(base_ / "home/secret.txt", base_ / "tmp/zarn/link.txt");
    std::filesystem::create_directory_symlink(base_ / "home", base_ / "data/meeting-audio/home-link");
    scope_ = Capability::standard(std::string(kAppOrigin), DevOrigins::Refused)
                 .fs_scope(base_ / "data", base_ / "tmp");
  }
  // remove_all deletes a link itself and does not follow it.
  void TearDown() override { std::filesystem::remove_all(base_); }
  // Joining does not normalise, so dots and trailing slashes in a case reach admit just as they
  // are written.
  std::string p(std::string_view rel) const { return (base_ / rel).string(); }

  std::filesystem::path base_;
  FsScope scope_;
};

struct ScopeCase {
  std::string_view path;  // below the test folder
  ScopeUse use;
  bool admitted;
};

TEST_F(FsScopeTest, admits_inside_the_roots_and_never_changes_a_root_or_escapes) {
  // Within this test R means ScopeUse::Read and hides the DevOrigins constant of the same name
  // above.
  constexpr auto R = ScopeUse::Read;
  constexpr auto C = ScopeUse::Change;
  // For a change, the resolved path decides: "job-1/.." ends at the root and is refused,
  // "job-1/../job-1" ends below it and is admitted. "meeting-audio-other" shares the root's
  // leading text, so roots have to be compared by whole path components.
  const ScopeCase cases[] = {
      {"data/meeting-audio/job-1/mic.ogg", R, true},
      {"data/meeting-audio/job-1/mic.ogg", C, true},
      // files not there yet may be written
      {"tmp/zarn/take-2.wav", C, true},
      {"tmp/zarn/new/sub/file.bin", C, true},
      {"tmp/zarn/./take.wav", C, true},
      // a root may be looked at, never removed or replaced, by any spelling
      {"tmp/zarn", R, true},
      {"tmp/zarn", C, false},
      {"tmp/zarn/", C, false},
      {"tmp/zarn/.", C, false},
      {"tmp/zarn/missing/..", C, false},
      {"data/meeting-audio/job-1/..", C, false},
      {"data/meeting-audio/nothing/../", C, false},
      {"data/meeting-audio/job-1/../job-1", C, true},
      // outside the roots
      {"home/secret.txt", R, false},
      {"data/settings.json", R, false},
      {"data/meeting-audio/../settings.json", R, false},
      {"tmp/zarn/../../home/secret.txt", R, false},
      {"tmp/zarn/missing/../../x", C, false},
      {"data/meeting-audio-other/x", R, false},
      // through links planted inside a root
      {"tmp/zarn/link.txt", R, false},
      {"data/meeting-audio/home-link/secret.txt", R, false},
      {"data/meeting-audio/home-link/new.txt", C, false},
  };
  for (const auto& c : cases) {
    auto r = scope_.admit(p(c.path), c.use);
    EXPECT_EQ(r.has_value(), c.admitted) << c.path << (c.use == C ? " (change)" : " (read)");
    // The message repeats the path as the caller gave it, not its resolved form.
    if (!r) EXPECT_EQ(r.error(), "forbidden path: " + p(c.path));
  }
  // On success the caller gets the resolved path and should use that one. The folder "a" does not
  // exist, which does not matter to the result.
  EXPECT_EQ(scope_.admit(p("tmp/zarn/a/../b.wav"), C).value(), base_ / "tmp/zarn/b.wav");
  // A relative path is refused even though it names a file under a root; it is not completed from
  // the data folder.
  EXPECT_FALSE(scope_.admit("meeting-audio/job-1/mic.ogg", ScopeUse::Read));
  EXPECT_FALSE(scope_.admit("", ScopeUse::Read));
}

TEST_F(FsScopeTest, a_root_that_is_a_link_admits_nothing_even_where_it_points) {
  // Another user plants the temporary "zarn" folder as a link to a folder of their choice.
  std::filesystem::remove_all(base_ / "tmp/zarn");
  std::filesystem::create_directories(base_ / "elsewhere");
  std::ofstream(base_ / "elsewhere/theirs.wav") << "x";
  // scope_ was made in SetUp, while this root was still a real folder. The refusals below
  // therefore need admit to look at the disk at the time of the call.
  std::filesystem::create_directory_symlink(base_ / "elsewhere", base_ / "tmp/zarn");
  EXPECT_FALSE(scope_.admit(p("tmp/zarn/theirs.wav"), ScopeUse::Read));
  EXPECT_FALSE(scope_.admit(p("tmp/zarn/new.wav"), ScopeUse::Change));
  EXPECT_FALSE(scope_.admit(p("elsewhere/theirs.wav"), ScopeUse::Read));
  // The other root is unaffected.
  EXPECT_TRUE(scope_.admit(p("data/meeting-audio/job-1/mic.ogg"), ScopeUse::Read));
}

TEST(LexicalResolution, resolves_dots_by_name_only) {
  // ".." at the top stays at "/", so "/a/../../b" becomes "/b". Unlike the standard
  // lexically_normal, this drops a trailing slash and leaves a relative path untouched, dots
  // included.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b"}, {"/..", "/"},
      {"/a/../../b", "/b"},  {"//a//b", "/a/b"},  {"rel/../x", "rel/../x"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(lexically_resolved(std::string(in)).string(), out) << in;
}

}  // namespace
}  // namespace zarn::shell
