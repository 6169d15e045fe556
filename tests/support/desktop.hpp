#pragma once

// A private desktop for end-to-end runs: an X server, a session bus and a folder of its own for
// every place the application writes, so runs never meet each other or the user's files.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zarn::e2e {

// Which X server a desktop runs: Xvfb shows one display; Xorg's dummy driver has outputs that
// xrandr turns into displays of their own, as GDK sees real ones.
enum class XServer { Xvfb, XorgDummy };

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
  // With XServer::XorgDummy `screen` is not used: the server starts on its first output alone.
  std::optional<std::string> start(const std::filesystem::path& base,
                                   const std::string& screen = "1920x1080x24", bool keep_state = false,
                                   XServer server = XServer::Xvfb) {
    using namespace std::chrono_literals;
    base_ = base;
    std::filesystem::remove_all(base_);
    for (auto d : {"config", "data", "state", "cache", "tmp", "home", "run"}) {
      std::filesystem::create_directories(base_ / d);
    }
    ::chmod((base_ / "run").c_str(), 0700);
    std::vector<std::string> xvfb{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
    if (server == XServer::XorgDummy) xvfb = xorg_dummy_command();
    if (keep_state) xvfb.push_back("-noreset");
    if (!xvfb_.start(xvfb, {}, false)) {
      return xvfb.front() + " could not be started";
    }
    auto display = xvfb_.read_line(20s);
    if (!display) return xvfb.front() + " did not start";
    display_ = ":" + *display;
    env_ = {"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + (base_ / "config").string(),
            "XDG_DATA_HOME=" + (base_ / "data").string(), "XDG_STATE_HOME=" + (base_ / "state").string(),
            "XDG_CACHE_HOME=" + (base_ / "cache").string(),
            // The single-instance channel lives here: each run gets its own.
            "XDG_RUNTIME_DIR=" + (base_ / "run").string(), "TMPDIR=" + (base_ / "tmp").string(),
            "HOME=" + (base_ / "home").string(), "NO_AT_BRIDGE=1", "GDK_BACKEND=x11",
            "LIBGL_ALWAYS_SOFTWARE=1"};
    // The bus hands its environment to what it activates: the accessibility bus launcher puts
    // its socket under XDG_RUNTIME_DIR by the display's number, and with the runner's folder and
    // display two desktops (or a desktop and the runner's own session) took the same socket, and
    // an application's accessibility calls went to the other's bus and waited there.
    if (!bus_.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env_, false)) {
      return "dbus-daemon could not be started";
    }
    auto address = bus_.read_line(20s);
    if (!address) return "dbus-daemon did not start";
    bus_address_ = *address;
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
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
  // Xorg on the dummy driver, its configuration and log in the desktop's folder. It takes no
  // input devices of the machine's own: the pointer is the server's virtual one, which XTest moves.
  std::vector<std::string> xorg_dummy_command() const {
    const auto config = base_ / "xorg.conf";
    std::ofstream(config) << "Section \"ServerFlags\"\n"
                             "  Option \"AutoAddDevices\" \"false\"\n"
                             "  Option \"AutoEnableDevices\" \"false\"\n"
                             "EndSection\n"
                             "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n"
                             "  VideoRam 256000\nEndSection\n"
                             "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n"
                             "  VertRefresh 5.0-200.0\nEndSection\n"
                             "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
                             "  Monitor \"monitor\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
                             "    Depth 24\n    Virtual 4096 2160\n  EndSubSection\nEndSection\n";
    std::filesystem::create_directories(base_ / "xorg.conf.d");
    return {"Xorg",
            "-displayfd",
            "1",
            "-config",
            config.string(),
            "-configdir",
            (base_ / "xorg.conf.d").string(),
            "-logfile",
            (base_ / "xorg.log").string(),
            "-nolisten",
            "tcp",
            "-novtswitch",
            "-sharevts"};
  }

  std::filesystem::path base_;
  Child xvfb_, bus_;
  std::string display_, bus_address_;
  std::vector<std::string> env_;
};

}  // namespace zarn::e2e
