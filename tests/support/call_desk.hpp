#pragma once

// A private desktop for the call-detection tests: an X server (which a test may stop or kill), a
// window manager keeping the client list, a private sound server with its virtual microphone, and
// stand-in call applications on them.

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace zarn::test {

class CallDesk {
 public:
  enum class Sound { No, Yes };
  // Why the desktop could not start; nothing when it is up.
  std::optional<std::string> start(Sound sound = Sound::Yes) {
    using namespace std::chrono_literals;
    if (!xvfb_.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                     false))
      return "Xvfb could not be started";
    auto n = xvfb_.read_line(20s);
    if (!n) return "Xvfb did not start";
    display_ = ":" + *n;
    if (!wm_.start({"matchbox-window-manager", "-use_titlebar", "no"}, {"DISPLAY=" + display_}, false))
      return "the window manager could not be started";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (e2e::capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {"DISPLAY=" + display_})
               .find("window id") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return "the window manager did not start";
      std::this_thread::sleep_for(30ms);
    }
    if (sound == Sound::Yes) {
      pulse_ = std::make_unique<PulseServer>();
      if (!pulse_->ready()) return "the sound server did not start: " + pulse_->failure();
    }
    return std::nullopt;
  }

  const std::string& display() const { return display_; }
  PulseServer& pulse() { return *pulse_; }
  void stop_x() const { ::kill(xvfb_.pid(), SIGSTOP); }
  void continue_x() const { ::kill(xvfb_.pid(), SIGCONT); }
  void kill_x() { xvfb_.stop(); }

  // A stand-in call application (see call_stand_in.cpp) with these arguments, once it is ready.
  std::unique_ptr<e2e::Child> start_app(std::vector<std::string> args) {
    std::vector<std::string> argv{ZARN_CALL_STAND_IN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"DISPLAY=" + display_};
    if (pulse_)
      for (auto& e : pulse_->env()) env.push_back(e);
    auto child = std::make_unique<e2e::Child>();
    if (!child->start(argv, env)) return nullptr;
    if (child->read_line(std::chrono::seconds(20)) != "ready") return nullptr;
    return child;
  }

 private:
  e2e::Child xvfb_, wm_;
  std::string display_;
  std::unique_ptr<PulseServer> pulse_;
};

}  // namespace zarn::test
