#pragma once

// A private desktop for end-to-end runs: an X server, a session bus and a folder of its own for
// every place the application writes, so runs never meet each other or the user's files.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zarn::e2e {

class PrivateDesktop {
 public:
  PrivateDesktop() = default;
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;
  ~PrivateDesktop() { stop(); }

  // Lays out `base` (config, data, state, cache, tmp, home, run) and starts Xvfb and a session
  // bus. Returns why it could not, or nothing when the desktop is up.
  // `screen` is Xvfb's "WxHxD"; `keep_state` (-noreset) keeps the server's RandR monitors when
  // its last client leaves instead of resetting it.
  std::optional<std::string> start(const std::filesystem::path& base,
                                   const std::string& screen = "1920x1080x24", bool keep_state = false) {
    using namespace std::chrono_literals;
    base_ = base;
    std::filesystem::remove_all(base_);
    for (auto d : {"config", "data", "state", "cache", "tmp", "home", "run"}) {
      std::filesystem::create_directories(base_ / d);
    }
    ::chmod((base_ / "run").c_str(), 0700);
    std::vector<std::string> xvfb{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
    if (keep_state) xvfb.push_back("-noreset");
    if (!xvfb_.start(xvfb, {}, false)) {
      return "Xvfb could not be started";
    }
    auto display = xvfb_.read_line(20s);
    if (!display) return "Xvfb did not start";
    display_ = ":" + *display;
    if (!bus_.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, false)) {
      return "dbus-daemon could not be started";
    }
    auto address = bus_.read_line(20s);
    if (!address) return "dbus-daemon did not start";
    bus_address_ = *address;
    env_ = {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
            "XDG_CONFIG_HOME=" + (base_ / "config").string(), "XDG_DATA_HOME=" + (base_ / "data").string(),
            "XDG_STATE_HOME=" + (base_ / "state").string(), "XDG_CACHE_HOME=" + (base_ / "cache").string(),
            // The single-instance channel lives here: each run gets its own.
            "XDG_RUNTIME_DIR=" + (base_ / "run").string(), "TMPDIR=" + (base_ / "tmp").string(),
            "HOME=" + (base_ / "home").string(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11",
            "LIBGL_ALWAYS_SOFTWARE=1"};
    // Root without a GPU: software rendering and no sandbox, in the test environment only.
    if (geteuid() == 0) {
      env_.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
      env_.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    }
    return std::nullopt;
  }

  void stop() {
    bus_.stop();
    xvfb_.stop();
  }

  const std::filesystem::path& base() const { return base_; }
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  // The environment that puts a program on this desktop.
  const std::vector<std::string>& env() const { return env_; }

 private:
  std::filesystem::path base_;
  Child xvfb_, bus_;
  std::string display_, bus_address_;
  std::vector<std::string> env_;
};

}  // namespace zarn::e2e
