// The real binary signs in, driven as the sign-in page drives it: `start_central_sign_in` over
// the command channel, the browser opened through `xdg-open` (a fake on PATH that hands the URL
// to the fake browser), the provider and the product API as loopback fakes, the callback on
// 127.0.0.1:41764. With debug logging on, no token, code, verifier or state reaches the log file,
// standard output or standard error. The web views reach the fake hosted backend through the
// test proxy: the sign-in page's own button signs in and the window lands on the workspace home,
// a restart lands there again, and logging out from the settings page takes the floating bar off
// the screen.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net/transport.hpp"
#include "fakes/identity_provider.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "support/app_page.hpp"
#include "support/callback_port_lock.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/fake_browser.hpp"
#include "support/files.hpp"
#include "support/hosted_backend.hpp"
#include "support/process.hpp"
#include "support/x_probe.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Not the built-in client id: the binary must send the one its configuration names.
constexpr const char* kClientId = "E2eClient0123456789abcdefghijKLM";
constexpr const char* kRedirectUri = "http://127.0.0.1:41764/oauth/callback";

class SignInEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed =
        desktop_.start(fs::path(::testing::TempDir()) / ("zarn-e2e-signin-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    const auto hosted = hosted_.start();
    ASSERT_FALSE(hosted) << *hosted;
    base_ = desktop_.base();
    opener_.emplace(base_);

    std::vector<std::string> env = desktop_.env();
    env.push_back(opener_->path_variable());
    env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control().string());
    env.push_back("ZARN_TEST_BUILTIN_CENTRAL_ISSUER=" + idp_.issuer());
    env.push_back(std::string("ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID=") + kClientId);
    env.push_back("API_URL=" + api_.base_url());
    env.push_back("ENABLE_DEBUG_LOGGING=true");
    // The web views through the fake hosted backend's proxy; the test CA for every fake.
    for (auto& v : hosted_.env()) env.push_back(std::move(v));
    env_ = std::move(env);
    ASSERT_TRUE(start_app());
  }
  bool start_app() {
    client_ = std::make_unique<testing::ControlClient>();
    if (!app_.start_with_stderr_in_output({ZARN_BINARY, "--hidden"}, env_)) return false;
    const bool connected = client_->connect(control(), 60s);
    EXPECT_TRUE(connected) << "the application never opened its command channel";
    return connected;
  }
  // The command as a page sends it; the whole reply.
  json call(const std::string& command, json args = json::object()) {
    return client_->call(command, std::move(args), 30s).value_or(json{{"ok", false}, {"error", "no reply"}});
  }
  void TearDown() override {
    // What the application and its pages logged, to read a failure by.
    if (HasFailure()) std::cerr << all_logs();
    app_.stop();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path control() const { return base_ / "run" / "control.sock"; }
  std::vector<std::string> opened() const { return opener_->opened(); }

  // Calls the command as the sign-in page does, acting as the browser once `xdg-open` ran.
  json sign_in(testing::FakeBrowser& browser) {
    std::thread tab = opener_->play(browser);
    auto reply = client_->call("start_central_sign_in", {{"skipExchange", false}}, 90s);
    tab.join();
    return reply.value_or(json{{"error", "no answer"}});
  }

  // Everything the application wrote: its output so far, then the log file.
  std::string all_logs() {
    while (auto line = app_.read_line(200ms)) output_ += *line + "\n";
    return output_ + "\n" + zarn::testing::read_file(zarn::testing::app_log_file(base_));
  }

  testing::CallbackPortLock port_;
  testing::HostedBackend hosted_;
  std::optional<testing::RecordingOpener> opener_;
  fakes::FakeIdentityProvider idp_{kClientId, kRedirectUri};
  fakes::FakeProductApi api_;
  net::CurlTransport https_{fakes::TestCa::shared().ca_file()};
  e2e::PrivateDesktop desktop_;
  fs::path base_;
  std::vector<std::string> env_;
  e2e::Child app_;
  std::unique_ptr<zarn::testing::ControlClient> client_;
  std::string output_;
};

TEST_F(SignInEndToEnd, signs_in_through_the_browser_and_the_fixed_port_and_logs_no_secret) {
  testing::FakeBrowser first(https_);
  const json session = sign_in(first);
  ASSERT_EQ(session["ok"], true) << session.dump() << " / " << first.trouble();
  EXPECT_EQ(session["value"].dump(), json::parse(R"({"kind":"session","authToken":")" + api_.auth_token() +
                                                 R"(","refreshToken":")" + api_.refresh_token() + R"("})")
                                         .dump());
  EXPECT_EQ(testing::location_of(first.wait_for_answer().value_or("")),
            idp_.issuer() + "/signed-in?app=zarn");
  // The browser was handed the loopback start address as its one argument, which led it to the
  // authorisation URL.
  ASSERT_EQ(opened(), std::vector<std::string>{"http://127.0.0.1:41764/start"});
  ASSERT_EQ(first.authorised().size(), 1u);
  EXPECT_TRUE(first.authorised()[0].starts_with(idp_.issuer() +
                                                "/authorize?response_type=code&client_id=" + kClientId + "&"))
      << first.authorised()[0];
  EXPECT_EQ(idp_.problems(), std::vector<std::string>{});

  // A refused exchange: the page gets the product's text, the tab the failure page.
  api_.answer_exchange(fakes::ExchangeReply::Unauthorized);
  testing::FakeBrowser second(https_);
  const json refused = sign_in(second);
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["error"], "Account disabled") << refused.dump();
  EXPECT_EQ(testing::location_of(second.wait_for_answer().value_or("")),
            idp_.issuer() + "/sign-in-failed?app=zarn&reason=failed");

  std::vector<std::string> secrets = {idp_.access_token(), idp_.id_token(), api_.auth_token(),
                                      api_.refresh_token()};
  for (const auto& v : idp_.issued_codes()) secrets.push_back(v);
  for (const auto& v : idp_.seen_states()) secrets.push_back(v);
  for (const auto& v : idp_.seen_verifiers()) secrets.push_back(v);
  ASSERT_EQ(secrets.size(), 4u + 2u * 3u);

  app_.stop();
  const std::string logs = all_logs();
  // The lines were captured, at debug level.
  EXPECT_NE(logs.find("[central-auth] opening the browser for central sign-in"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[central-auth] central sign-in exchanged for a Zarn session"), std::string::npos);
  EXPECT_NE(logs.find("DEBUG"), std::string::npos) << "debug logging was not on";
  for (const auto& secret : secrets) {
    ASSERT_GE(secret.size(), 16u);
    EXPECT_EQ(logs.find(secret), std::string::npos) << "logged: " << secret;
    EXPECT_EQ(refused.dump().find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignInEndToEnd, a_browser_that_cannot_be_opened_ends_the_sign_in_with_its_text_and_frees_the_port) {
  const std::string recording = testing::read_file(opener_->bin() / "xdg-open");
  std::ofstream(opener_->bin() / "xdg-open") << "#!/bin/sh\nexit 3\n";
  auto reply = client_->call("start_central_sign_in", {{"skipExchange", false}}, 60s);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["error"], "Could not open your browser to sign in: xdg-open exited with status 3");
  // The port is free again at once: a second sign-in gets as far as the browser.
  testing::FakeBrowser tab(https_);
  std::ofstream(opener_->bin() / "xdg-open") << recording;
  EXPECT_EQ(sign_in(tab)["ok"], true) << tab.trouble();
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 10s) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// The floating bar's map state as the X server reports it to another client.
std::string map_state(const e2e::PrivateDesktop& desktop, unsigned long window) {
  return e2e::capture({"xwininfo", "-id", std::to_string(window)}, desktop.env());
}

TEST_F(SignInEndToEnd, the_page_signs_in_lands_on_the_workspace_home_again_after_a_restart_and_logs_out) {
  // The exchange hands out a session that the hosted backend knows, for its fixture user Ada.
  const auto session = hosted_.session("u_ada");
  ASSERT_TRUE(session);
  api_.hand_out(session->token, session->refresh_token);

  testing::AppPage page(*client_);
  ASSERT_TRUE(page.until(testing::kSignInShown)) << "the sign-in page never showed";
  ASSERT_TRUE(page.mark_onboarded());

  // The sign-in page's own button; the test plays the browser once `xdg-open` ran.
  testing::FakeBrowser browser(https_);
  EXPECT_TRUE(testing::sign_in_from_page(page, *opener_, browser))
      << page.value("location.pathname").value_or("no page").dump() << " / " << browser.trouble();
  ASSERT_EQ(opened().size(), 1u);
  // The page stored the session in the token store, under the library's keys.
  for (const char* key : {testing::kSessionTokenKey, testing::kRefreshTokenKey})
    EXPECT_TRUE(call("auth_storage_get", {{"key", key}})["value"].is_string()) << key;

  // Signed in, the main window keeps the floating bar on the screen.
  auto probe = testing::XProbe::open(desktop_.display());
  ASSERT_TRUE(probe);
  std::optional<unsigned long> bar;
  EXPECT_TRUE(eventually([&] {
    bar = probe->find_window("Zarn");
    return bar && probe->override_redirect(*bar) && probe->viewable(*bar);
  })) << "the floating bar was not shown";

  // A restart reads the stored session back and lands on the home again, with no sign-in.
  ASSERT_TRUE(testing::session_renewed(hosted_, *client_, 0));
  app_.stop();
  ASSERT_TRUE(start_app());
  testing::AppPage restarted(*client_);
  EXPECT_TRUE(restarted.until(testing::kHomeShown))
      << restarted.value("location.pathname").value_or("no page").dump();
  EXPECT_EQ(opened().size(), 1u);

  ASSERT_TRUE(eventually(
      [&] {
        bar = probe->find_window("Zarn");
        return bar && probe->override_redirect(*bar) && probe->viewable(*bar);
      },
      30s))
      << "the floating bar was not shown after the restart";
  EXPECT_NE(map_state(desktop_, *bar).find("Map State: IsViewable"), std::string::npos);

  // Log out from the settings page: the bar leaves the screen and the page returns to sign-in.
  ASSERT_TRUE(restarted.until(testing::click("a", "Settings")));
  ASSERT_TRUE(restarted.until(testing::click("button", "Log out")));
  EXPECT_TRUE(eventually([&] { return !probe->viewable(*bar); }, 30s)) << "the floating bar stayed mapped";
  EXPECT_NE(map_state(desktop_, *bar).find("Map State: IsUnMapped"), std::string::npos)
      << map_state(desktop_, *bar);
  EXPECT_TRUE(restarted.until(testing::kSignInShown));
}

}  // namespace
}  // namespace zarn
