// The embedded front end in the real shell under a private X server: the four windows start
// through the generated bindings, commands and events travel between the windows and the back
// end, page storage is shared, and the browser services the pages rely on work on the
// application's scheme. A loopback proxy stands in for the network: whatever a page reaches for
// outside the machine is recorded there and refused.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "support/desktop.hpp"
#include "support/process.hpp"

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records the first line of every request and closes the connection.
class RefusingProxy {
 public:
  bool start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) break;
        char buf[512];
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) {
          std::string text(buf, static_cast<std::size_t>(n));
          std::lock_guard lock(mu_);
          requests_.push_back(text.substr(0, text.find("\r\n")));
        }
        const char* refused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::send(c, refused, std::strlen(refused), MSG_NOSIGNAL);
        ::close(c);
      }
    });
    return true;
  }
  ~RefusingProxy() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR), ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

class FrontendSmoke : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new PrivateDesktop;
    const auto failed =
        desktop_->start(fs::path(testing::TempDir()) / ("zarn-e2e-fe-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    proxy_ = new RefusingProxy;
    ASSERT_TRUE(proxy_->start());
    env_ = desktop_->env();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
    for (auto name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      env_.push_back(std::string(name) + "=" + proxy);
    env_.push_back("no_proxy=");

    app_ = new Child;
    ASSERT_TRUE(app_->start({ZARN_E2E_SMOKE_APP}, env_));
    bool clicked = false;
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
      if (m[1] == "click-ready" && !clicked) {
        clicked = true;
        click_app_window();
      }
      if (reports_["heard"].size() >= 2 && reports_.contains("storage-read") &&
          reports_.contains("clipboard") && reports_["rendered"].size() == 4 &&
          reports_["platform"].size() == 4)
        break;
    }
    // The signed-out windows are watched for ten seconds more: nothing may leave the machine.
    const auto watched = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < watched) {
      auto line = app_->read_line(500ms);
      if (!line) {
        if (app_->wait(0ms)) break;
        continue;
      }
      std::smatch m;
      static const std::regex form("^E2E (\\S+) ?(.*)$");
      if (std::regex_match(*line, m, form)) reports_[m[1]].push_back(m[2]);
    }
    clipboard_ = capture({"xclip", "-o", "-selection", "clipboard"}, env_);
  }

  // A real click of the pointer inside the application window, so the page has a user gesture.
  static void click_app_window() {
    for (const auto& w : reports_["window"]) {
      std::istringstream in(w);
      std::string label;
      unsigned long id = 0;
      in >> label >> id;
      if (label == "app")
        capture({"xdotool", "mousemove", "--window", std::to_string(id), "300", "300", "click", "1"}, env_);
    }
  }

  static void TearDownTestSuite() {
    if (app_) {
      app_->close_stdin();
      app_->wait(20s);
    }
    delete app_;
    delete proxy_;
    const fs::path base = desktop_ ? desktop_->base() : fs::path();
    delete desktop_;
    if (!base.empty()) fs::remove_all(base);
  }

  static std::vector<std::string> reports(const std::string& name) {
    auto it = reports_.find(name);
    auto out = it == reports_.end() ? std::vector<std::string>{} : it->second;
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline PrivateDesktop* desktop_ = nullptr;
  static inline RefusingProxy* proxy_ = nullptr;
  static inline Child* app_ = nullptr;
  static inline std::vector<std::string> env_;
  static inline std::map<std::string, std::vector<std::string>> reports_;
  static inline std::string clipboard_;
};

TEST_F(FrontendSmoke, every_window_starts_through_the_generated_bindings_and_renders_its_tree) {
  std::vector<std::string> started;
  for (const auto& l : reports("log"))
    if (l.find(" bootstrap ") != std::string::npos) started.push_back(l);
  EXPECT_EQ(started, (std::vector<std::string>{"app bootstrap main window started (label app)",
                                               "caret bootstrap caret window started (label caret)",
                                               "main bootstrap floating window started (label main)",
                                               "overlay bootstrap overlay window started (label overlay)"}));
  // The hosted windows asked the token store through the bindings and came up signed out; the
  // main window landed on its sign-in page; the bar, the closed menu and the caret dot carry no text.
  EXPECT_EQ(reports("rendered"), (std::vector<std::string>{"app Sign in to Zarn|-", "caret |-",
                                                           "main |signed-out", "overlay |-"}));
  EXPECT_EQ(reports("theme"),
            (std::vector<std::string>{"app dark", "caret dark", "main dark", "overlay dark"}));
  EXPECT_EQ(reports("probe-failed"), std::vector<std::string>{});
}

// Every window has the back end's platform facts before its scripts run, fixed for the run; the
// main window, whose title bar the window manager decorates, draws no window buttons of its own.
TEST_F(FrontendSmoke, every_window_is_handed_this_desktops_platform_facts) {
  const std::string facts =
      R"({"isMac":false,"meetingsAvailable":true,"caretDotAvailable":true,"drawsWindowButtons":false,)"
      R"("words":{"command":"Ctrl","fileManager":"file manager","systemSettings":"Settings"}} true 0)";
  EXPECT_EQ(reports("platform"), (std::vector<std::string>{"app " + facts, "caret " + facts, "main " + facts,
                                                           "overlay " + facts}));
}

TEST_F(FrontendSmoke, a_command_answers_each_window_with_its_own_value) {
  EXPECT_EQ(reports("echo"),
            (std::vector<std::string>{R"(app {"label":"app","list":[1,"two",null]})",
                                      R"(caret {"label":"caret","list":[1,"two",null]})",
                                      R"(main {"label":"main","list":[1,"two",null]})",
                                      R"(overlay {"label":"overlay","list":[1,"two",null]})"}));
}

TEST_F(FrontendSmoke, an_event_the_floating_bar_sends_toward_app_reaches_app_and_the_floating_bar) {
  EXPECT_EQ(reports("heard"),
            (std::vector<std::string>{R"(app {"from":"main"})", R"(main {"from":"main"})"}));
}

TEST_F(FrontendSmoke, page_storage_and_its_change_event_are_shared_between_windows) {
  // The main window's own stores write their entries too; only the smoke entry is this test's.
  std::vector<std::string> smoke_events;
  for (const auto& e : reports("storage-event"))
    if (e.starts_with("main zarn-smoke=")) smoke_events.push_back(e);
  EXPECT_EQ(smoke_events, std::vector<std::string>{"main zarn-smoke=from-app"});
  EXPECT_EQ(reports("storage-read"), std::vector<std::string>{"caret from-app"});
}

TEST_F(FrontendSmoke, random_ids_locks_and_the_clipboard_work_on_the_application_scheme) {
  EXPECT_EQ(reports("uuid"), (std::vector<std::string>{"app true true", "caret true true", "main true true",
                                                       "overlay true true"}));
  EXPECT_EQ(reports("locks"),
            (std::vector<std::string>{"app zarn-smoke-app", "caret zarn-smoke-caret", "main zarn-smoke-main",
                                      "overlay zarn-smoke-overlay"}));
  EXPECT_EQ(reports("clipboard"), std::vector<std::string>{"written"});
  EXPECT_EQ(clipboard_, "zarn-smoke-clipboard\n");
}

// Signed out, the hosted windows subscribe to nothing and so open no connection at all.
TEST_F(FrontendSmoke, signed_out_windows_reach_for_nothing_outside_the_machine) {
  EXPECT_EQ(proxy_->requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zarn::e2e
