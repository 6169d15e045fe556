// The real binary on a private PulseAudio, driven through its command channel: it lists the
// virtual microphones, switches to one (the system default follows, the settings keep it), tells
// of a default change made by another program, and reports the microphone's state.

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(AudioDevicesEndToEnd, lists_switches_and_hears_the_default_change_on_the_sound_server) {
  zarn::test::PulseServer pulse({{"zusb", "USB Mic", 48000, 1}});
  ASSERT_TRUE(pulse.ready()) << pulse.failure();
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-audio-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const fs::path control = base / "run" / "control.sock";
  std::vector<std::string> env = desktop.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
  env.push_back("PULSE_SERVER=" + pulse.address());

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";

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
  app.stop();
  fs::remove_all(base);
}

}  // namespace
