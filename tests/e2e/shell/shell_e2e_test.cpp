// The shell end to end: a private X server and session bus, the application with the real
// embedded front end, and what a user (or the window manager) would see of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/desktop.hpp"
#include "support/process.hpp"

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ShellEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new PrivateDesktop;
    const auto failed =
        desktop_->start(fs::path(testing::TempDir()) / ("zarn-e2e-shell-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_->base();
    display_ = desktop_->display();

    // A stand-in for xdg-open that records what it was asked to open: no browser ever starts.
    fs::create_directories(base_ / "bin");
    {
      std::ofstream fake(base_ / "bin/xdg-open");
      fake << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << (base_ / "opened.txt").string() << "\"\n";
    }
    fs::permissions(base_ / "bin/xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_ = desktop_->env();
    env_.push_back("PATH=" + (base_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_.push_back("BROWSER=" + (base_ / "bin/xdg-open").string());
    env_.push_back("ZARN_E2E_SCREENSHOT=" + screenshot_path("snapshot"));

    app_ = new Child;
    ASSERT_TRUE(app_->start({ZARN_E2E_APP}, env_));
    // Everything the pages report, until the last probe answers.
    auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = app_->read_line(1s);
      if (!line) {
        if (app_->wait(0ms)) break;
        continue;
      }
      std::smatch m;
      static const std::regex form("^E2E (\\S+) ?(.*)$");
      if (!std::regex_match(*line, m, form)) continue;
      reports_[m[1]].push_back(m[2]);
      if (m[1] == "listening" && reports_["listening"].size() == 4) capture_windows();
      if (reports_.contains("injected") && reports_.contains("snapshot") && reports_["heard"].size() >= 2 &&
          reports_.contains("theme") && reports_.contains("weblog") && reports_.contains("asset") &&
          reports_.contains("navigation") && reports_.contains("closed") &&
          reports_.contains("sql-reloaded") && reports_["cursor"].size() >= 2)
        break;
    }
    // Let a stray delivery to a window that should not hear it arrive before we judge.
    while (auto line = app_->read_line(500ms)) {
      std::smatch m;
      static const std::regex form("^E2E (\\S+) ?(.*)$");
      if (std::regex_match(*line, m, form)) reports_[m[1]].push_back(m[2]);
    }
  }

  // What the X server knows of each window while all four are up.
  static void capture_windows() {
    for (const auto& w : reports_["window"]) {
      std::istringstream in(w);
      std::string label;
      unsigned long id = 0;
      in >> label >> id;
      xids_[label] = id;
      xwininfo_[label] = x_tool({"xwininfo", "-id", std::to_string(id)});
      xprop_[label] = x_tool({"xprop", "-id", std::to_string(id)});
    }
  }

  static bool ran(const std::string& event) {
    auto r = reports("run");
    return std::find(r.begin(), r.end(), event) != r.end();
  }

  static void TearDownTestSuite() {
    if (app_) {
      app_->close_stdin();
      exit_code_ = app_->wait(20s);
    }
    delete app_;
    delete desktop_;
    app_ = nullptr;
    desktop_ = nullptr;
    fs::remove_all(base_);
  }

  static std::string screenshot_path(const std::string& name) {
    return (fs::path(ZARN_E2E_OUT_DIR) / ("e2e-app-window-" + name + ".png")).string();
  }

  static std::string x_tool(std::vector<std::string> argv) { return capture(argv, env_); }

  static std::vector<std::string> reports(const std::string& name) {
    auto it = reports_.find(name);
    return it == reports_.end() ? std::vector<std::string>{} : it->second;
  }

  static inline fs::path base_;
  static inline std::string display_;
  static inline std::vector<std::string> env_;
  static inline PrivateDesktop* desktop_ = nullptr;
  static inline Child* app_ = nullptr;
  static inline std::map<std::string, std::vector<std::string>> reports_;
  static inline std::map<std::string, unsigned long> xids_;
  static inline std::map<std::string, std::string> xwininfo_, xprop_;
  static inline std::optional<int> exit_code_;
};

struct WindowCase {
  std::string label;
  std::string title;
  int width, height;
  bool transparent, above, sticky, decorated;
};

TEST_F(ShellEndToEnd, the_four_windows_exist_with_the_titles_sizes_and_flags_of_the_context) {
  const WindowCase cases[] = {
      {"main", "Zarn", 380, 34, true, true, true, false},
      {"app", "Zarn", 1120, 760, false, false, false, true},
      // the application kept the overlay to its workspace before showing it
      {"overlay", "Zarn Overlay", 480, 280, true, true, false, false},
      {"caret", "Zarn Caret", 56, 56, true, true, true, false},
  };
  ASSERT_EQ(xids_.size(), 4u) << "window reports: " << reports("window").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(xids_.contains(c.label));
    const std::string& info = xwininfo_[c.label];
    EXPECT_NE(info.find("Width: " + std::to_string(c.width) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(c.height) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find(c.transparent ? "Depth: 32" : "Depth: 24"), std::string::npos) << info;

    const std::string& props = xprop_[c.label];
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"" + c.title + "\""), std::string::npos) << props;
    bool above = props.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    bool sticky = props.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                  props.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
    bool skip = props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    EXPECT_EQ(above, c.above) << props;
    EXPECT_EQ(sticky, c.sticky) << props;
    EXPECT_EQ(skip, c.above) << props;
    // Undecorated windows ask the window manager for no frame through the Motif hints.
    EXPECT_EQ(props.find("_MOTIF_WM_HINTS") == std::string::npos, c.decorated) << props;
  }
  EXPECT_NE(xprop_["app"].find("minimum size: 960 by 640"), std::string::npos) << xprop_["app"];
}

TEST_F(ShellEndToEnd, each_page_logs_its_start_through_log_from_frontend_into_zarn_log) {
  EXPECT_EQ(reports("started").size(), 4u);
  std::ifstream in(base_ / "state/ai.zarn.desktop/zarn.log");
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"[fe:bootstrap] main window started (label app)",
                           "[fe:bootstrap] floating window started (label main)",
                           "[fe:bootstrap] overlay window started (label overlay)",
                           "[fe:bootstrap] caret window started (label caret)"})
    EXPECT_NE(text.str().find(std::string("[INFO] ") + line), std::string::npos) << line << "\n"
                                                                                 << text.str();
  std::regex form(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]]+\]\[INFO\] \[fe:bootstrap\] .+$)");
  std::string l;
  int lines = 0;
  while (std::getline(text, l))
    if (l.find("[fe:bootstrap]") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(l, form)) << l;
      ++lines;
    }
  // The overlay's page reloads once (the SQL case below), so it starts twice.
  EXPECT_EQ(lines, 5);
}

TEST_F(ShellEndToEnd, a_call_of_an_unknown_or_refused_command_rejects_with_its_error_text) {
  EXPECT_EQ(reports("unregistered"), std::vector<std::string>{"Command no_such_command not found"});
  EXPECT_EQ(reports("refused"), std::vector<std::string>{"plugin:window|set_size not allowed"});
  EXPECT_EQ(reports("unknown-plugin"), std::vector<std::string>{"Command plugin:image|new not found"});
  EXPECT_EQ(reports("unanswered"),
            std::vector<std::string>{"Command plugin:clipboard-manager|write_text not found"});
  EXPECT_EQ(reports("unlisted"), std::vector<std::string>{"plugin:nothing|x not allowed"});
  EXPECT_EQ(reports("version"), std::vector<std::string>{"1.1.195"});
}

// The product's plugin order is the assembly's own test; here the plugins answer in their scopes.
TEST_F(ShellEndToEnd, the_plugins_answer_within_their_scopes) {
  // A page's log record comes back to the pages as "log://log" (level 4 is warn).
  EXPECT_EQ(reports("weblog"), std::vector<std::string>{"4:["});
  EXPECT_EQ(reports("fs"), std::vector<std::string>{"true:0,1,2,250"});
  EXPECT_EQ(reports("fs-outside"), std::vector<std::string>{"forbidden path: /etc/passwd"});
}

TEST_F(ShellEndToEnd, an_event_sent_to_one_label_reaches_only_that_window) {
  EXPECT_EQ(reports("listening").size(), 4u);
  auto heard = reports("heard");
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard,
            (std::vector<std::string>{"app:e2e-ping:\"from-backend\"", "caret:e2e-ping:\"from-overlay\""}));
}

TEST_F(ShellEndToEnd, the_policy_refuses_a_script_without_a_nonce_and_the_theme_script_ran) {
  auto injected = reports("injected");
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_TRUE(injected[0].starts_with("undefined/script-src")) << injected[0];
  auto connect = reports("connect");
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_TRUE(connect[0].starts_with("refused/connect-src")) << connect[0];
  auto theme = reports("theme");
  ASSERT_EQ(theme.size(), 1u);
  // A stale theme was on the root element before the page's scripts; the theme script (admitted
  // by its digest) replaced it with "dark", and the entry rendered into its root.
  EXPECT_TRUE(theme[0].starts_with("light theme-sunset->dark/")) << theme[0];
  const std::string rendered = theme[0].substr(theme[0].find('/') + 1);
  EXPECT_NE(rendered, "") << theme[0];
  EXPECT_NE(rendered, "missing") << theme[0];
}

TEST_F(ShellEndToEnd, pages_stay_on_our_documents_and_reach_local_files_only_inside_the_asset_scope) {
  EXPECT_EQ(reports("navigation"), std::vector<std::string>{"zarn-app://localhost/overlay.html"});
  // The address went to the desktop's opener instead, as a link the user followed does.
  std::ifstream opened(base_ / "opened.txt");
  std::string first;
  std::getline(opened, first);
  EXPECT_EQ(first, "https://example.invalid/elsewhere");
  EXPECT_EQ(reports("asset"), std::vector<std::string>{"loaded 7/refused"});
}

TEST_F(ShellEndToEnd, a_screenshot_of_the_app_window_shows_the_rendered_page) {
  EXPECT_EQ(reports("snapshot"), std::vector<std::string>{"ok"});
  ASSERT_TRUE(fs::exists(screenshot_path("snapshot")));
  // The same window as the X server shows it.
  ASSERT_TRUE(xids_.contains("app"));
  std::string shot = screenshot_path("x11");
  x_tool({"import", "-window", std::to_string(xids_["app"]), shot});
  ASSERT_TRUE(fs::exists(shot));
  // The page paints #181b18 behind light text: the bottom-left corner pixel is the page's
  // background (toasts stack in the bottom-right one).
  std::string pixel = x_tool({"convert", shot, "-format", "%[pixel:p{20,740}]", "info:"});
  EXPECT_TRUE(pixel.find("24,27,24") != std::string::npos || pixel.find("181B18") != std::string::npos ||
              pixel.find("181b18") != std::string::npos)
      << pixel;
}

TEST_F(ShellEndToEnd, a_close_request_can_be_prevented_and_otherwise_destroys_the_window) {
  // The floating bar's close is prevented by the run-event handler; the caret's is not.
  EXPECT_TRUE(ran("close-requested main"));
  EXPECT_TRUE(ran("close-requested caret"));
  EXPECT_TRUE(ran("destroyed caret"));
  EXPECT_FALSE(ran("destroyed main"));
  std::string main_info = x_tool({"xwininfo", "-id", std::to_string(xids_["main"])});
  EXPECT_NE(main_info.find("Width: 380"), std::string::npos) << main_info;
  std::string caret_info = x_tool({"xwininfo", "-id", std::to_string(xids_["caret"])});
  EXPECT_EQ(caret_info.find("Width:"), std::string::npos) << caret_info;
  // Showing and placing the windows raised their moves and sizes.
  EXPECT_TRUE(ran("resized app 1120x760"));
  EXPECT_TRUE(ran("moved overlay"));
}

TEST_F(ShellEndToEnd, a_page_reloaded_mid_transaction_leaves_the_back_end_free_and_its_write_undone) {
  EXPECT_EQ(reports("sql-begun"), std::vector<std::string>{"1"});
  // Written at once, with no busy wait, right after the reload.
  EXPECT_EQ(reports("backend-write"), std::vector<std::string>{"ok"});
  // The reloaded page starts its own transaction; the old one's row went back.
  EXPECT_EQ(reports("sql-reloaded"), std::vector<std::string>{R"([{"v":2}])"});
}

TEST_F(ShellEndToEnd, the_floating_bar_points_with_a_hand_and_the_application_window_does_not) {
  auto cursor = reports("cursor");
  std::sort(cursor.begin(), cursor.end());
  EXPECT_EQ(cursor, (std::vector<std::string>{"app auto", "main pointer"}));
}

// Runs last: it ends the application.
TEST_F(ShellEndToEnd, the_loop_ends_with_the_code_asked_for_after_exit_requested_and_exit) {
  app_->close_stdin();
  std::optional<int> code = app_->wait(20s);
  while (auto line = app_->read_line(200ms)) {
    std::smatch m;
    static const std::regex form("^E2E (\\S+) ?(.*)$");
    if (std::regex_match(*line, m, form)) reports_[m[1]].push_back(m[2]);
  }
  EXPECT_EQ(code, 7);
  auto r = reports("run");
  auto requested = std::find(r.begin(), r.end(), "exit-requested 7");
  auto exit = std::find(r.begin(), r.end(), "exit 7");
  EXPECT_NE(requested, r.end());
  EXPECT_NE(exit, r.end());
  EXPECT_LT(requested, exit);
  EXPECT_EQ(exit, r.end() - (exit == r.end() ? 0 : 1)) << "Exit is the last run event";
}

}  // namespace
}  // namespace zarn::e2e
