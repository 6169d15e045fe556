// The real binary on a private desktop with a window manager: the default chord Control+Option,
// pressed with XTEST while a GTK application has the focus, reaches the command channel as one
// "recording-state-shortcut" per press, and not while recording is blocked.
//
// The sound server stalls (it takes connections and never answers), so start-up keeps recording
// blocked by "startup" until the device restoration gives up, and the main loop itself waits out
// some of the same time-outs. Which of the two ends first depends on which waits first, so the
// blocked half holds the pages' own block ("external-blockers") as well; the health command says
// when a block holds and when the last one lifted.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "e2e/shortcut/xtest_keys.hpp"
#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr unsigned kControlL = 37, kAltL = 64, kA = 38;

// Accepts nothing and answers nothing while it lives.
class StalledSoundServer {
 public:
  explicit StalledSoundServer(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0;
  }
  ~StalledSoundServer() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::string address() const { return "unix:" + path_.string(); }

 private:
  fs::path path_;
  int fd_ = -1;
  bool ok_ = false;
};

// Payloads come as JSON values or as their text.
json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

class ShortcutEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    target_.stop();
    app_.stop();
    if (HasFailure() && !base_.empty())
      std::cerr << zarn::testing::read_file(zarn::testing::app_log_file(base_));
    keys_.reset();
    desktop_.stop();
    if (!base_.empty()) fs::remove_all(base_);
  }

  void chord() {
    keys_->key(kControlL, true);
    keys_->key(kAltL, true);
    keys_->key(kAltL, false);
    keys_->key(kControlL, false);
  }
  json health() {
    auto reply = client_.call("get_keyboard_monitor_health");
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
    return reply ? (*reply)["value"] : json();
  }
  // Every "recording-state-shortcut" that arrives until none has for `quiet`.
  std::vector<json> shortcut_events(std::chrono::milliseconds quiet) {
    std::vector<json> out;
    while (auto e = client_.next_event("recording-state-shortcut", quiet)) out.push_back(payload_of(*e));
    return out;
  }
  std::string entry_text_settling_on(const std::string& expected) {
    zarn::testing::TargetApp::State s;
    for (int i = 0; i < 100 && s.text != expected; ++i) {
      s = target_.get("entry");
      std::this_thread::sleep_for(20ms);
    }
    return s.text;
  }

  zarn::testing::AxDesktop desktop_;
  fs::path base_;
  std::optional<StalledSoundServer> sound_;
  std::optional<zarn::e2e::XTestKeys> keys_;
  zarn::e2e::Child app_;
  zarn::testing::TargetApp target_;
  zarn::testing::ControlClient client_;
};

TEST_F(ShortcutEndToEnd,
       one_event_per_press_of_the_chord_typed_into_another_application_and_none_while_blocked) {
  ASSERT_EQ(desktop_.start(), std::nullopt);
  base_ = fs::path(testing::TempDir()) / ("zarn-e2e-shortcut-" + std::to_string(::getpid()));
  fs::remove_all(base_);
  for (auto d : {"config", "data", "state", "cache", "tmp", "run"}) fs::create_directories(base_ / d);
  ::chmod((base_ / "run").c_str(), 0700);
  sound_.emplace(base_ / "run" / "pulse.sock");
  ASSERT_TRUE(sound_->ok());
  const fs::path control = base_ / "run" / "control.sock";
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + (base_ / "config").string(),
                               "XDG_DATA_HOME=" + (base_ / "data").string(),
                               "XDG_STATE_HOME=" + (base_ / "state").string(),
                               "XDG_CACHE_HOME=" + (base_ / "cache").string(),
                               "XDG_RUNTIME_DIR=" + (base_ / "run").string(),
                               "TMPDIR=" + (base_ / "tmp").string(),
                               "ZARN_TEST_CONTROL_SOCKET=" + control.string(),
                               "PULSE_SERVER=" + sound_->address(),
                               "NO_AT_BRIDGE=1",
                               "GDK_BACKEND=x11",
                               "LIBGL_ALWAYS_SOFTWARE=1"};
  if (::geteuid() == 0) {
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  }
  ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env, false));
  // Another application has the focus and gets the keys; Zarn only listens. It starts while
  // Zarn's start-up waits on the sound server.
  ASSERT_EQ(target_.start("zarn_target", "Target"), std::nullopt);
  ASSERT_EQ(target_.command("set entry "), "ok");
  ASSERT_EQ(target_.command("focus entry"), "ok");
  keys_.emplace();
  ASSERT_TRUE(keys_->ok());

  // The main loop answers once start-up stops waiting on the sound server for its own steps.
  ASSERT_TRUE(client_.connect(control, 60s)) << "no command channel";
  auto started = client_.call("initialize_backend", {{"holdToRecord", false}}, 60s);
  ASSERT_TRUE(started);
  ASSERT_EQ((*started)["ok"], true) << started->dump();
  ASSERT_TRUE(client_.listen("recording-state-shortcut"));
  json h;
  for (int i = 0; i < 100; ++i) {
    h = health();
    if (h["tapEnabled"] == true) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(h["monitorRunning"], true) << h.dump();
  ASSERT_EQ(h["tapEnabled"], true) << h.dump();
  EXPECT_EQ(h["secureInputEnabled"], false);

  // Blocked: the chord before and after is still blocked, and nothing arrives.
  const auto blocked =
      client_.call("set_recording_blocked", {{"reason", "external-blockers"}, {"blocked", true}});
  ASSERT_TRUE(blocked && (*blocked)["ok"] == true) << (blocked ? blocked->dump() : "no reply");
  h = health();
  ASSERT_EQ(h["recordingBlocked"], true) << h.dump();
  EXPECT_TRUE(std::ranges::find(h["recordingBlockReasons"], json("external-blockers")) !=
              h["recordingBlockReasons"].end())
      << h.dump();
  chord();
  keys_->key(kA, true);
  keys_->key(kA, false);
  EXPECT_EQ(entry_text_settling_on("a"), "a");
  const json after = health();
  ASSERT_EQ(after["recordingBlocked"], true) << "the block lifted during the chord; the case proves nothing";
  EXPECT_FALSE(after["lastEventUnixMs"].is_null());
  EXPECT_TRUE(shortcut_events(1s).empty());

  // The pages' block goes and, once the restoration gives up, start-up's too: each press is then
  // one event: start one.
  const auto lifted =
      client_.call("set_recording_blocked", {{"reason", "external-blockers"}, {"blocked", false}});
  ASSERT_TRUE(lifted && (*lifted)["ok"] == true) << (lifted ? lifted->dump() : "no reply");
  for (int i = 0; i < 600 && health()["recordingBlocked"] == true; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(health()["recordingBlocked"], false);
  for (int press = 0; press < 3; ++press) {
    chord();
    auto event = client_.next_event("recording-state-shortcut", 5s);
    ASSERT_TRUE(event) << "press " << press;
    EXPECT_EQ(payload_of(*event), true);
  }
  EXPECT_TRUE(shortcut_events(1s).empty());
  // A stop leaves the shortcut working.
  ASSERT_EQ((*client_.call("stop_keyboard_listener"))["ok"], true);
  chord();
  EXPECT_EQ(shortcut_events(1s), std::vector<json>{true});
}

}  // namespace
