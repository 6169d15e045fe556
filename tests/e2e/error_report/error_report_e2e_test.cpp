// Page errors reach the error-report plugin only when it is registered: under a private X
// server and session bus, the shell with the real front end, with and without the plugin.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "fakes/sentry_receiver.hpp"
#include "fakes/test_ca.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ErrorReportEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new PrivateDesktop;
    const auto failed =
        desktop_->start(fs::path(testing::TempDir()) / ("zarn-e2e-reports-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_->base();
    env_ = desktop_->env();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    fs::remove_all(base_);
  }

  // Runs the shell until the page answered the probe and `settle` passed after it.
  static std::multimap<std::string, std::string> run(std::vector<std::string> argv,
                                                     std::vector<std::string> extra_env = {}) {
    std::multimap<std::string, std::string> reports;
    Child app;
    auto env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (!app.start(argv, env)) return reports;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<std::chrono::steady_clock::time_point> settle;
    while (std::chrono::steady_clock::now() < (settle ? *settle : deadline)) {
      auto line = app.read_line(200ms);
      if (!line) {
        if (app.wait(0ms)) break;
        continue;
      }
      std::smatch m;
      static const std::regex form("^E2E (\\S+) ?(.*)$");
      if (!std::regex_match(*line, m, form)) {
        reports.emplace("output", *line);
        continue;
      }
      reports.emplace(m[1], m[2]);
      if (m[1] == "installed" && !settle) settle = std::chrono::steady_clock::now() + 2s;
    }
    return reports;
  }
  static std::vector<std::string> values(const std::multimap<std::string, std::string>& r,
                                         const std::string& name) {
    std::vector<std::string> out;
    for (auto [it, end] = r.equal_range(name); it != end; ++it) out.push_back(it->second);
    return out;
  }

  // What the application printed besides its reports, for a failure's message.
  static std::string output_of(const std::multimap<std::string, std::string>& r) {
    std::string text = "application output:\n";
    for (const auto& line : values(r, "output")) text += line + "\n";
    return text;
  }

  static inline fs::path base_;
  static inline PrivateDesktop* desktop_ = nullptr;
  static inline std::vector<std::string> env_;
};

TEST_F(ErrorReportEndToEnd, a_window_error_and_an_unhandled_rejection_reach_the_plugin_as_envelopes) {
  fakes::SentryReceiver receiver;
  auto reports = run(
      {ZARN_E2E_REPORT_APP, "--reporting"},
      {"SENTRY_DSN=" + receiver.dsn(), "ZARN_TEST_CA_FILE=" + fakes::TestCa::shared().ca_file().string()});
  ASSERT_EQ(values(reports, "installed"), std::vector<std::string>{"true"}) << output_of(reports);
  // Once each, with its source: the page's own client reports, and the reporter the shell
  // injected stood aside when that client started (its breadcrumbs would show it reporting too).
  auto envelopes = values(reports, "envelope");
  std::sort(envelopes.begin(), envelopes.end());
  EXPECT_EQ(envelopes, (std::vector<std::string>{"unhandled-rejection:e2e rejection:Zarn@1.1.195",
                                                 "window-error:e2e page error:Zarn@1.1.195"}));
  EXPECT_TRUE(values(reports, "breadcrumb").empty());

  // And on through the error-report client to the receiver, as events.
  ASSERT_TRUE(receiver.wait_for_envelopes(2, 10s));
  std::vector<std::string> received;
  for (const auto& e : receiver.envelopes()) {
    ASSERT_EQ(e.items.size(), 1u);
    EXPECT_EQ(e.items[0].header["type"], "event");
    received.push_back(e.items[0].json()["exception"]["values"][0].value("value", ""));
  }
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{"e2e page error", "e2e rejection"}));
}

TEST_F(ErrorReportEndToEnd, without_the_plugin_nothing_is_injected) {
  auto reports = run({ZARN_E2E_REPORT_APP});
  ASSERT_EQ(values(reports, "installed"), std::vector<std::string>{"false"});
  EXPECT_TRUE(values(reports, "envelope").empty());
}

}  // namespace
}  // namespace zarn::e2e
