#pragma once

// The application window's page as the end-to-end runs read and drive it: scripts run through
// the command channel, what the page shows, its buttons clicked, and the sign-in that its own
// button starts, with the desktop's browser opener replaced by one that records the URL and the
// test playing the browser.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/control_client.hpp"
#include "support/fake_browser.hpp"
#include "support/hosted_backend.hpp"

namespace zarn::testing {

// The sign-in page's heading.
inline constexpr const char* kSignInShown =
    R"([...document.querySelectorAll("h1")].some((h) => h.textContent === "Sign in to Zarn"))";
// The personal workspace's home of the fake hosted backend's Ada, greeting her by the name the
// backend holds.
inline constexpr const char* kHomeShown = R"(location.pathname === "/w_ada/home" &&
  [...document.querySelectorAll("h1")].some((h) => h.textContent === "Welcome back, Ada Lovelace") &&
  [...document.querySelectorAll("h2")].some((h) => h.textContent === "Your clips"))";

// A script that clicks the first element of `selector` whose text or label is `name`, answering
// false while there is none or it is disabled.
inline std::string click(const std::string& selector, const std::string& name) {
  const std::string n = nlohmann::json(name).dump();
  return "(() => { const e = [...document.querySelectorAll(" + nlohmann::json(selector).dump() +
         ")].find((b) => b.textContent.trim() === " + n + " || b.getAttribute('aria-label') === " + n +
         "); if (!e || e.disabled) return false; e.click(); return true; })()";
}

class AppPage {
 public:
  explicit AppPage(ControlClient& client, std::string window = "app")
      : client_(client), window_(std::move(window)) {}

  // The script's value; none when it threw or no answer came.
  std::optional<nlohmann::json> value(const std::string& script) {
    auto reply = client_.request({{"eval", script}, {"window", window_}}, std::chrono::seconds(30));
    if (!reply || (*reply)["ok"] != true) return std::nullopt;
    return (*reply)["value"];
  }

  // Asks until the script answers true.
  bool until(const std::string& script, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
      if (value(script) == nlohmann::json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // This device went through onboarding before: the entry is stored and the page reloaded, so
  // that a signed-in start leads home. Answers once the new document shows the sign-in page.
  bool mark_onboarded() { return mark_onboarded_and_reload() && until_reloaded(kSignInShown); }

  // The entry of a device that went through onboarding stored, and the page started again.
  bool mark_onboarded_and_reload() {
    return value(R"(localStorage.setItem("zarn-permissions", JSON.stringify({version: 0, state: {
        hasCompletedOnboarding: true,
        permissionsGranted: {accessibility: true, microphone: true, screenRecording: false}}}));
      window.zarnReloading = true; location.reload(); true)") == nlohmann::json(true);
  }
  // The page started again from its own document.
  bool reload() {
    return value("window.zarnReloading = true; location.reload(); true") == nlohmann::json(true);
  }
  // Asks until the document that a reload started answers true to the script.
  bool until_reloaded(const std::string& script) {
    return until("!window.zarnReloading && (" + script + ")");
  }

 private:
  ControlClient& client_;
  std::string window_;
};

// The desktop's `xdg-open`, replaced on PATH by a script that records its one argument.
class RecordingOpener {
 public:
  explicit RecordingOpener(const std::filesystem::path& folder)
      : bin_(folder / "bin"), log_(folder / "opened") {
    std::filesystem::create_directories(bin_);
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_.string() << "'\n";
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms(0755));
  }

  // The PATH entry that puts it first.
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& log() const { return log_; }

  // The URLs it was given so far, one per line.
  std::vector<std::string> opened() const {
    std::vector<std::string> urls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }

  // Plays the browser for the next URL the application opens, within `within`.
  std::thread play(FakeBrowser& browser, std::chrono::milliseconds within = std::chrono::seconds(60)) {
    return std::thread([this, &browser, within, before = opened().size()] {
      for (auto end = std::chrono::steady_clock::now() + within;
           opened().size() == before && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (opened().size() > before) (void)browser.open_url(opened().back());
    });
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path log_;
};

// Signed in as the back end's sign-in leaves a device that went through onboarding: once both
// windows that hold a session (the application window and the floating bar) showed their pages,
// the session goes into the token store (the refresh token first) and both start again on it. Answers once
// the application window shows the workspace home.
inline bool open_signed_in(ControlClient& client, const HostedBackend::Session& session) {
  AppPage page(client), bar(client, "main");
  if (!page.until(kSignInShown) || !bar.until(R"(document.querySelector(".floating-column") !== null)"))
    return false;
  for (const auto& [key, value] :
       {std::pair{kRefreshTokenKey, session.refresh_token}, std::pair{kSessionTokenKey, session.token}}) {
    auto stored = client.call("auth_storage_set", {{"key", key}, {"value", value}});
    if (!stored || (*stored)["ok"] != true) return false;
  }
  return page.mark_onboarded_and_reload() && bar.reload() && page.until_reloaded(kHomeShown);
}

// Signs in from the sign-in page's own button, the test playing the browser, and answers once the
// page shows the workspace home.
inline bool sign_in_from_page(AppPage& page, RecordingOpener& opener, FakeBrowser& browser) {
  std::thread tab = opener.play(browser);
  const bool clicked = page.until(click("button", "Sign in with Quorvane Labs"));
  tab.join();
  return clicked && page.until(kHomeShown);
}

}  // namespace zarn::testing
