// The real binary on a private PulseAudio, driven through its command channel: it lists the
// virtual microphones, switches to one (the system default follows, the settings keep it), tells
// of a default change made by another program, and reports the microphone's state; its level
// meter holds one stream on the server and lets go of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

// The binary, hidden, on a private desktop and a private sound server with a second microphone
// ("USB Mic"), its command channel connected.
class AudioDevicesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.failure();
    const auto failed =
        desktop.start(fs::path(::testing::TempDir()) / ("zarn-e2e-audio-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base = desktop.base();
    const fs::path control = base / "run" / "control.sock";
    std::vector<std::string> env = desktop.env();
    env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
    env.push_back("PULSE_SERVER=" + pulse.address());
    ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env));
    ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";
  }
  void TearDown() override {
    app.stop();
    if (!base.empty()) fs::remove_all(base);
  }

  zarn::test::PulseServer pulse{{{"zusb", "USB Mic", 48000, 1}}};
  zarn::e2e::PrivateDesktop desktop;
  fs::path base;
  zarn::e2e::Child app;
  zarn::testing::ControlClient client;
};

TEST_F(AudioDevicesEndToEnd, lists_switches_and_hears_the_default_change_on_the_sound_server) {
  auto devices = client.call("get_audio_devices");
  ASSERT_TRUE(devices);
  ASSERT_EQ((*devices)["ok"], true) << devices->dump();
  EXPECT_EQ((*devices)["value"],
            json::parse(R"([{"id":"Zarn Virtual Mic::0","name":"Zarn Virtual Mic","isDefault":true},
                                                 {"id":"USB Mic::0","name":"USB Mic","isDefault":false}])"));

  auto switched = client.call("set_audio_device", {{"deviceId", "USB Mic::0"}});
  ASSERT_TRUE(switched);
  EXPECT_EQ((*switched)["ok"], true) << switched->dump();
  EXPECT_EQ(pulse.default_source(), "zusb");
  EXPECT_EQ((*client.call("get_selected_audio_device_id"))["value"], "USB Mic::0");
  const auto settings = zarn::testing::read_file(base / "config" / "Zarn" / "settings.json");
  EXPECT_NE(settings.find("\"selected_device_id\": \"USB Mic::0\""), std::string::npos) << settings;

  // Another program moves the default away from the selection: told once. (A change inside the
  // monitor's quiet period would be one burst with our own switch, evaluated once.)
  ASSERT_TRUE(client.listen("default-input-changed"));
  std::this_thread::sleep_for(1200ms);
  pulse.set_default_source("zmic");
  auto changed = client.next_event("default-input-changed", 10s);
  ASSERT_TRUE(changed) << "no default-input-changed";
  EXPECT_EQ(payload_of(*changed),
            json::parse(R"({"deviceId":"Zarn Virtual Mic::0","deviceName":"Zarn Virtual Mic"})"));

  auto status = client.call("debug_mic_status");
  ASSERT_TRUE(status);
  ASSERT_EQ((*status)["ok"], true) << status->dump();
  EXPECT_EQ((*status)["value"]["defaultInputLabel"], "Zarn Virtual Mic::0");
  EXPECT_EQ((*status)["value"]["defaultInputHogPid"], nullptr);
  EXPECT_EQ((*status)["value"]["inputDevices"].size(), 2u);

  EXPECT_EQ((*client.call("play_recording_cue", {{"cue", "start"}}))["ok"], true);
}

// The capture streams clients hold open on the server, as another program sees them (the
// virtual microphones' own remapping streams belong to no client).
std::size_t open_captures(const zarn::test::PulseServer& pulse) {
  std::istringstream listed(pulse.pactl({"list", "short", "source-outputs"}));
  std::size_t n = 0;
  for (std::string line; std::getline(listed, line);) {
    // index \t source \t client \t driver \t spec
    std::istringstream fields(line);
    std::string index, source, client;
    std::getline(fields, index, '\t');
    std::getline(fields, source, '\t');
    std::getline(fields, client, '\t');
    n += !client.empty() && client != "-";
  }
  return n;
}

TEST_F(AudioDevicesEndToEnd, meters_the_microphone_releases_it_and_refuses_an_unknown_cue) {
  ASSERT_TRUE(client.listen("audio-level"));

  // Start-up blocks the meter until the devices are restored; then two users share one stream.
  std::optional<json> started;
  for (int i = 0; i < 100; ++i) {
    started = client.call("start_audio_level_monitor");
    ASSERT_TRUE(started);
    if ((*started)["ok"] == true || (*started).value("error", "") != "Recording is currently blocked") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ((*started)["ok"], true) << started->dump();
  started = client.call("start_audio_level_monitor");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["ok"], true) << started->dump();
  auto level = client.next_event("audio-level", 10s);
  ASSERT_TRUE(level) << "no audio-level";
  EXPECT_TRUE(payload_of(*level).contains("level")) << level->dump();
  auto status = client.call("debug_mic_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["value"]["activeInputStreams"], 1);
  EXPECT_EQ((*status)["value"]["levelMonitorRefcount"], 2);
  EXPECT_EQ(open_captures(pulse), 1u);

  // The bounce goes away and back, and the meter keeps its users.
  auto bounced = client.call("bounce_default_input_device");
  ASSERT_TRUE(bounced);
  EXPECT_EQ((*bounced)["ok"], true) << bounced->dump();
  EXPECT_EQ(pulse.default_source(), "zmic");
  EXPECT_EQ((*client.call("debug_mic_status"))["value"]["levelMonitorRefcount"], 2);

  // The forced release closes the stream on the server at once, whatever the count said.
  EXPECT_EQ((*client.call("force_release_microphone"))["ok"], true);
  status = client.call("debug_mic_status");
  EXPECT_EQ((*status)["value"]["activeInputStreams"], 0);
  EXPECT_EQ((*status)["value"]["levelMonitorRefcount"], 0);
  for (int i = 0; i < 50 && open_captures(pulse) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(open_captures(pulse), 0u);

  auto cue = client.call("play_recording_cue", {{"cue", "fanfare"}});
  ASSERT_TRUE(cue);
  EXPECT_EQ((*cue)["ok"], false) << cue->dump();
}

}  // namespace
