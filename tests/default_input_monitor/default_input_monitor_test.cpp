#include "default_input_monitor/default_input_monitor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"

namespace zarn::default_input_monitor {
namespace {

using namespace std::chrono_literals;

audio::SimulatedDevice mic(std::string key, std::string name,
                           audio::Transport transport = audio::Transport::BuiltIn) {
  audio::SimulatedDevice d;
  d.key = std::move(key);
  d.name = std::move(name);
  d.transport = transport;
  return d;
}

class DefaultInputMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.add_device(mic("builtin", "Built-in Mic"));
    audio_.add_device(mic("usb", "USB Mic"));
    audio_.set_default_from_outside("builtin");
  }
  // Waits for the evaluation that follows a change.
  void settle() {
    const auto before = monitor_.evaluations();
    for (int i = 0; i < 300 && monitor_.evaluations() == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(monitor_.evaluations(), before) << "no evaluation";
  }

  audio::SimulatedAudioSystem audio_;
  audio_devices::DeviceLayer layer_{audio_, 1};
  test::EventRecorder events_;
  runtime::Locked<std::optional<std::string>> selected_{std::optional<std::string>("Built-in Mic::0")};
  runtime::Locked<OwnChange> own_;
  runtime::ManualClock clock_;
  DefaultInputMonitor monitor_{layer_, events_, selected_, own_, clock_};
};

TEST_F(DefaultInputMonitorTest, another_programs_change_is_told_once) {
  monitor_.spawn();
  audio_.set_default_from_outside("usb");
  settle();
  auto changed = events_.named("default-input-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, R"({"deviceId":"USB Mic::0","deviceName":"USB Mic"})");
  audio_.set_default_from_outside("usb");
  settle();
  EXPECT_EQ(events_.named("default-input-changed").size(), 1u);
  // Back to the selection: handled without an event.
  audio_.set_default_from_outside("builtin");
  settle();
  EXPECT_EQ(events_.events().size(), 1u);
}

TEST_F(DefaultInputMonitorTest, the_apps_own_change_is_quiet_for_ten_seconds) {
  monitor_.spawn();
  own_.set(std::make_pair(std::string("USB Mic::0"), clock_.now()));
  clock_.advance(9900ms);
  audio_.set_default_from_outside("usb");
  settle();
  EXPECT_TRUE(events_.events().empty());
  // Ten seconds on, the same kind of change made again is someone else's.
  audio_.set_default_from_outside("builtin");
  settle();
  own_.set(std::make_pair(std::string("USB Mic::0"), clock_.now()));
  clock_.advance(10s);
  audio_.set_default_from_outside("usb");
  settle();
  EXPECT_EQ(events_.named("default-input-changed").size(), 1u);
}

TEST_F(DefaultInputMonitorTest, a_vanished_selection_is_told_once_and_its_return_once) {
  selected_.set("USB Mic::0");
  audio_.set_default_from_outside("usb");
  monitor_.spawn();
  audio_.remove_device("usb");  // the system falls back to the built-in microphone
  settle();
  auto gone = events_.named("selected-input-disconnected");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].payload, R"({"deviceId":"USB Mic::0","deviceName":"USB Mic"})");
  EXPECT_TRUE(events_.named("default-input-changed").empty());
  audio_.add_device(mic("usb", "USB Mic"));
  settle();
  auto back = events_.named("selected-input-disconnect-resolved");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].payload, "null");
  EXPECT_TRUE(events_.named("default-input-changed").empty());
}

TEST_F(DefaultInputMonitorTest, continuity_bursts_failures_and_no_selection) {
  audio_.add_device(mic("phone", "iPhone Mic", audio::Transport::ContinuityCapture));
  monitor_.spawn();
  // A switch and its reversal inside the quiet period are one evaluation of an unchanged default.
  const auto before = monitor_.evaluations();
  audio_.set_default_from_outside("usb");
  std::this_thread::sleep_for(150ms);
  audio_.set_default_from_outside("builtin");
  settle();
  EXPECT_EQ(monitor_.evaluations(), before + 1);
  // A Continuity microphone is recorded as handled without an event.
  audio_.set_default_from_outside("phone");
  settle();
  EXPECT_TRUE(events_.events().empty());
  // A failed event is retried by the next evaluation.
  events_.refuse(true);
  audio_.set_default_from_outside("usb");
  settle();
  events_.refuse(false);
  audio_.set_default_from_outside("usb");
  settle();
  EXPECT_EQ(events_.named("default-input-changed").size(), 1u);
  // Without a selection no change is told.
  selected_.set(std::nullopt);
  audio_.set_default_from_outside("builtin");
  settle();
  EXPECT_EQ(events_.events().size(), 1u);
  testing::LogCapture logs;
  monitor_.spawn();
  EXPECT_EQ(logs.matching("already started, ignoring second start").size(), 1u);
}

TEST(DefaultInputMonitorOnTheSoundServer, a_changed_default_source_raises_the_event) {
  test::PulseServer server({{"zusb", "USB Mic", 48000, 1}}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem audio(server.address());
  audio_devices::DeviceLayer layer(audio, ::getpid());
  test::EventRecorder events;
  runtime::Locked<std::optional<std::string>> selected(std::optional<std::string>("Zarn Virtual Mic::0"));
  runtime::Locked<OwnChange> own;
  testing::LogCapture logs;
  DefaultInputMonitor monitor(layer, events, selected, own, runtime::system_clock());
  monitor.spawn();
  // Our own change is quiet: the evaluation that sees it skips it, and so does the one that sees
  // the selection back as the default.
  own.set(std::make_pair(std::string("USB Mic::0"), std::chrono::steady_clock::now()));
  server.set_default_source("zusb");
  ASSERT_TRUE(logs.wait_for("skipped 'USB Mic::0' - change was made by the app", 1, 5s));
  server.set_default_source("zmic");
  ASSERT_TRUE(logs.wait_for("skipped 'Zarn Virtual Mic::0' - already the selected device", 1, 5s));
  EXPECT_TRUE(events.events().empty());
  // Another program's is told.
  own.set(std::nullopt);
  server.set_default_source("zusb");
  ASSERT_TRUE(events.wait_for("default-input-changed", 1, 3s));
  EXPECT_EQ(events.named("default-input-changed")[0].payload,
            R"({"deviceId":"USB Mic::0","deviceName":"USB Mic"})");
  // The selection's device is unloaded: the server picks another default, told as a disconnection.
  server.unload(server.module_of("zmic"));
  ASSERT_TRUE(events.wait_for("selected-input-disconnected", 1, 3s));
  EXPECT_EQ(events.named("default-input-changed").size(), 1u);
}

}  // namespace
}  // namespace zarn::default_input_monitor
