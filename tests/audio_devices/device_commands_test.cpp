/*
 * Checks the commands behind device selection, listing and microphone diagnostics on a simulated
 * audio system. The fixture owns the state that the commands share (recording flag, selection, own
 * change, cached list, meeting phase) and hands it in, so a test sets it directly, runs a command,
 * and then reads the state, the recorded audio calls and the saved settings. Settings go to a
 * temporary folder made anew for each test. The level meter is replaced by a fake that counts
 * calls.
 */
#include "audio_devices/device_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/json/write.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "settings/settings.hpp"
#include "support/log_capture.hpp"

namespace zarn::audio_devices {
namespace {

using namespace std::chrono_literals;

// Stands in for the level meter. It counts restarts and stops and reports whatever users a test
// has set; a restart succeeds even if nothing is active.
struct FakeLevel final : LevelMonitorControl {
  int restarts = 0;
  int stops = 0;
  std::uint32_t users = 0;
  Result<> restart_if_active() override {
    ++restarts;
    return {};
  }
  void force_stop_sync() override { ++stops; }
  std::uint32_t refcount() override { return users; }
};

audio::SimulatedDevice device(std::string key, std::string name) {
  audio::SimulatedDevice d;
  d.key = std::move(key);
  d.name = std::move(name);
  return d;
}

// The store is constructed before SetUp points XDG_CONFIG_HOME at the temporary folder, so the
// tests rely on its path being looked up when settings are loaded or saved. A store that fixed its
// path on construction would miss the folder.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-cfg-XXXXXX").string();
    // mkdtemp replaces the trailing X characters inside the string itself, so pattern holds the
    // real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    config_ = pattern;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    audio_.add_device(device("builtin", "Built-in Mic"));
    audio_.add_device(device("usb", "USB Mic"));
    audio_.set_default_from_outside("builtin");
  }
  void TearDown() override { std::filesystem::remove_all(config_); }
  std::optional<std::string> saved_selection() { return store_.load().value().selected_device_id; }

  std::filesystem::path config_;
  audio::SimulatedAudioSystem audio_;
  DeviceLayer layer_{audio_, 4242};
  std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(false);
  runtime::Locked<std::optional<std::string>> selected_;
  runtime::Locked<OwnDeviceChange> own_;
  runtime::Locked<std::vector<types::AudioDevice>> cached_;
  FakeLevel level_;
  // Starts as an error, the state with no meeting actor. Tests that leave it so can still switch
  // devices: a failed phase query does not block a change.
  Result<MeetingPhase> phase_ = std::unexpected(std::string("Meeting actor not running"));
  std::shared_ptr<InputStreamCounter> counter_ = std::make_shared<InputStreamCounter>();
  runtime::ManualClock clock_;
  // Declared last because it is built from the members above. The phase is passed as a function,
  // so a value assigned to phase_ later in a test is seen by the next command.
  DeviceCommands commands_{layer_,   DeviceState{recording_, selected_, own_, cached_},
                           level_,   [this] { return phase_; },
                           counter_, store_,
                           clock_};
};

// The refusal must come before any effect, so the checks at the end cover the own-change mark, the
// selection and the system default together. The recording flag is cleared before the loop, so
// that the meeting phase alone causes the second refusal.
TEST_F(DeviceCommandsTest, a_device_switch_is_refused_while_recording_and_changes_nothing) {
  recording_->store(true);
  EXPECT_EQ(commands_.set_audio_device("USB Mic::0").error(),
            "Cannot change audio device while a transcription is in progress");
  recording_->store(false);
  for (auto phase : {MeetingPhase::Recording, MeetingPhase::Paused, MeetingPhase::Processing}) {
    phase_ = phase;
    EXPECT_EQ(commands_.set_audio_device("USB Mic::0").error(),
              "Cannot change audio device while a meeting recording is in progress");
  }
  EXPECT_FALSE(own_.get());
  EXPECT_FALSE(selected_.get());
  EXPECT_EQ(audio_.default_input().value(), std::optional<std::string>("builtin"));
}

// A successful switch updates four places, and the restart lets a running meter follow the new
// device. The change is also noted in own_ with its time.
TEST_F(DeviceCommandsTest, a_switch_moves_the_default_the_selection_the_settings_and_the_meter) {
  phase_ = MeetingPhase::Idle;
  ASSERT_TRUE(commands_.set_audio_device("USB Mic::0"));
  EXPECT_EQ(audio_.default_input().value(), std::optional<std::string>("usb"));
  EXPECT_EQ(selected_.get(), std::optional<std::string>("USB Mic::0"));
  EXPECT_EQ(saved_selection(), std::optional<std::string>("USB Mic::0"));
  EXPECT_EQ(own_.get()->first, "USB Mic::0");
  // Exact equality works because the manual clock does not advance by itself.
  EXPECT_EQ(own_.get()->second, clock_.now());
  EXPECT_EQ(level_.restarts, 1);
  EXPECT_EQ(commands_.get_selected_audio_device_id().value(), std::optional<std::string>("USB Mic::0"));
}

// When the wanted device is missing, the selection and the settings are moved to the actual
// default so that they match what the system uses. The single restart counted here belongs to the
// first, successful switch.
TEST_F(DeviceCommandsTest, an_unavailable_device_follows_the_real_default_and_says_so) {
  ASSERT_TRUE(commands_.set_audio_device("USB Mic::0"));
  audio_.set_default_from_outside("builtin");
  EXPECT_EQ(commands_.set_audio_device("Gone Mic::0").error(),
            "input device 'Gone Mic::0' is unavailable; stayed on 'Built-in Mic::0'");
  EXPECT_EQ(selected_.get(), std::optional<std::string>("Built-in Mic::0"));
  EXPECT_EQ(saved_selection(), std::optional<std::string>("Built-in Mic::0"));
  EXPECT_FALSE(own_.get());  // our failed change is no change of ours
  EXPECT_EQ(level_.restarts, 1);

  // With no default either, there is nothing to follow, so the earlier selection stays as it was.
  audio_.set_default_from_outside(std::nullopt);
  EXPECT_EQ(commands_.set_audio_device("Gone Mic::0").error(),
            "input device 'Gone Mic::0' is unavailable and no fallback was found");
  EXPECT_EQ(selected_.get(), std::optional<std::string>("Built-in Mic::0"));
}

// A folder cannot be read or replaced as a settings file, so saving fails after the system default
// has already moved. The error has to say so, and the selection in memory keeps the new device.
TEST_F(DeviceCommandsTest, a_settings_failure_after_the_switch_says_the_device_was_switched) {
  std::filesystem::remove_all(config_);
  std::filesystem::create_directories(config_);
  std::filesystem::create_directories(config_ / "Zarn" / "settings.json");  // a folder in the file's place
  auto r = commands_.set_audio_device("USB Mic::0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("device switched, but settings could not be ")) << r.error();
  EXPECT_EQ(selected_.get(), std::optional<std::string>("USB Mic::0"));
}

// The first failure has no earlier list to use and is returned as an error. A successful listing
// fills the cache, and the next failure is answered from it with a log line.
TEST_F(DeviceCommandsTest, listing_falls_back_to_the_last_good_list) {
  audio_.fail_devices(audio::AudioError{-5, "x"});
  auto first = commands_.get_audio_devices();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with(
      "failed to enumerate input devices: failed to read device list (os status -5)."))
      << first.error();
  audio_.fail_devices(std::nullopt);
  auto good = commands_.get_audio_devices();
  ASSERT_TRUE(good);
  audio_.fail_devices(audio::AudioError{-5, "x"});
  testing::LogCapture logs;
  EXPECT_EQ(commands_.get_audio_devices().value(), *good);
  EXPECT_EQ(logs.matching("using cached list of 2 devices").size(), 1u);
}

// The default moves to another input, stays there for at least 300ms and returns. The result names
// the device it visited, while selection and own_ stay empty.
TEST_F(DeviceCommandsTest, the_bounce_goes_away_and_back_touching_nothing_else) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = commands_.bounce_default_input_device();
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_EQ(*r, std::optional<std::string>("USB Mic::0"));
  EXPECT_EQ(audio_.calls(), (std::vector<std::string>{"set_default_input usb", "set_default_input builtin"}));
  EXPECT_FALSE(selected_.get());
  EXPECT_FALSE(own_.get());
  audio_.remove_device("usb");
  EXPECT_EQ(commands_.bounce_default_input_device().error(), "No alternate input device available to bounce");
  // Neither a default nor an alternative exists now, and the missing default is the one reported,
  // so it is checked first.
  audio_.set_default_from_outside(std::nullopt);
  EXPECT_EQ(commands_.bounce_default_input_device().error(), "No default input device");
}

// Comparing the whole JSON text fixes the member names, their order and the nulls. The holder 77
// is another process and is still reported.
TEST_F(DeviceCommandsTest, mic_status_writes_every_member_and_nulls_without_a_default) {
  level_.users = 2;
  counter_->count = 1;
  audio_.edit_device("usb", [](audio::SimulatedDevice& d) { d.hog_owner = 77; });
  EXPECT_EQ(
      json::write_text(commands_.debug_mic_status().value()),
      R"({"activeInputStreams":1,"defaultInputLabel":"Built-in Mic::0","defaultInputRunning":false,)"
      R"("defaultInputRunningSomewhere":false,"defaultInputHogPid":null,"levelMonitorRefcount":2,)"
      R"("inputDevices":[{"label":"Built-in Mic::0","running":false,"runningSomewhere":false,"hogPid":null},)"
      R"({"label":"USB Mic::0","running":false,"runningSomewhere":false,"hogPid":77}]})");
  audio_.set_default_from_outside(std::nullopt);
  auto s = commands_.debug_mic_status().value();
  EXPECT_FALSE(s.default_input_label || s.default_input_running || s.default_input_running_somewhere ||
               s.default_input_hog_pid);
  // Without a default the four default fields are empty, but the device list is still complete.
  EXPECT_EQ(s.input_devices.size(), 2u);
}

// Both devices are held, one by the layer's own id 4242 and one by 77. Toggling the second would
// interfere with another process, so a single toggle is expected.
TEST_F(DeviceCommandsTest, force_release_stops_the_meter_and_frees_only_our_own_hold) {
  audio_.edit_device("builtin", [](audio::SimulatedDevice& d) { d.hog_owner = 4242; });
  audio_.edit_device("usb", [](audio::SimulatedDevice& d) { d.hog_owner = 77; });
  EXPECT_TRUE(commands_.force_release_microphone());
  EXPECT_EQ(level_.stops, 1);
  EXPECT_EQ(audio_.calls(), (std::vector<std::string>{"toggle_hog builtin"}));
  EXPECT_EQ(audio_.hog_owner("usb").value(), 77);
}

}  // namespace
}  // namespace zarn::audio_devices
