/*
 * Checks how a meeting microphone starts, pauses and ends, with simulated devices and a scripted
 * voice-processing unit in place of hardware. A start tries the unit when echo cancellation is on;
 * when that is off or the unit fails, it opens a plain stream. The cases tell the two apart by the
 * capture's state, the log text and the counts of units and open streams. Audio gathers in a
 * shared buffer that take() empties. An initialisation can outlive the start that gave up on it,
 * so the fixture waits for it before its objects are destroyed.
 */
#include "meeting_microphone/meeting_microphone.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/audio/simulated_audio_system.hpp"
#include "platform/audio/simulated_voice_processing.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_microphone {
namespace {

using namespace std::chrono_literals;
using audio::SimulatedDevice;
using audio::VoiceProcessingScript;

// Channel 0 carries the value and any other channel its negative, so a stereo device averages to
// silence while a mono one delivers a steady level.
SimulatedDevice mic(std::string key, std::string name,
                    audio::InputConfig config = {1, 48000, audio::SampleFormat::I16}, float value = 0.25f) {
  SimulatedDevice d;
  d.key = std::move(key);
  d.name = std::move(name);
  d.config = config;
  d.signal = [value](std::uint64_t, unsigned ch) { return ch == 0 ? value : -value; };
  return d;
}

// The condition is tested before the deadline, so it runs at least once. One that calls take()
// uses up the samples it finds, and a later take() sees only newer ones.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

meeting_types::MeetingRecordingConfig config(std::optional<std::string> device,
                                             bool echo_cancellation = true) {
  meeting_types::MeetingRecordingConfig c;
  c.device_id = std::move(device);
  c.meeting_echo_cancellation = echo_cancellation;
  return c;
}

class MeetingMic : public ::testing::Test {
 protected:
  MeetingMic() {
    audio_.add_device(mic("built-in", "Built-in Mic"));
    audio_.set_default_from_outside("built-in");
  }
  ~MeetingMic() override {
    // A hung initialisation must be over before the objects it uses go.
    EXPECT_TRUE(
        wait_until([&] { return !microphone_ || !microphone_->voice_processing_init_pending(); }, 5s));
  }
  // Replaces the microphone, so a reference from an earlier call dangles afterwards. The factory
  // holds its own copy of the script and a share of the record, and the record keeps counting
  // across calls.
  MeetingMicrophone& with(VoiceProcessingScript script, std::chrono::milliseconds timeout = 5000ms) {
    microphone_ = std::make_unique<MeetingMicrophone>(
        layer_,
        [script, record = record_] { return audio::make_simulated_voice_processing_unit(script, record); },
        counter_, timeout);
    return *microphone_;
  }

  // Members are destroyed from the bottom up: the microphone goes before the layer it uses, and
  // the layer before the audio system under it. Keep that order when adding one.
  testing::LogCapture logs_;
  audio::SimulatedAudioSystem audio_;
  audio_devices::DeviceLayer layer_{audio_, ::getpid()};
  std::shared_ptr<audio_devices::InputStreamCounter> counter_ =
      std::make_shared<audio_devices::InputStreamCounter>();
  std::shared_ptr<audio::VoiceProcessingRecord> record_ = std::make_shared<audio::VoiceProcessingRecord>();
  std::unique_ptr<MeetingMicrophone> microphone_;
};

TEST_F(MeetingMic, VoiceProcessingDeliversIntoTheSharedBuffer) {
  // The lowest 16-bit sample has a magnitude of 32768, one more than int16_t can hold, so the peak
  // needs a wider or unsigned type.
  auto& m = with({.level = -32768});
  auto capture = m.start_meeting_mic(config(std::nullopt)).value();
  EXPECT_TRUE(capture->voice_processing());
  EXPECT_EQ(capture->sample_rate(), 48000u);
  EXPECT_EQ(logs_.matching("[meeting-actor] Using VoiceProcessingIO (AEC) mic capture at 48000Hz").size(),
            1u);
  EXPECT_EQ(
      logs_
          .matching("[vpio] VoiceProcessingIO mic capture started: device_id=built-in, 48000Hz, mono i16, "
                    "render_cap=16384 frames")
          .size(),
      1u);
  ASSERT_TRUE(wait_until([&] { return capture->samples()->take().size() > 0; }, 2s));
  EXPECT_EQ(capture->peak()->load(), 32768u);
  EXPECT_TRUE(capture->first_callback_at()->get());

  ASSERT_TRUE(capture->pause());
  (void)capture->samples()->take();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(capture->samples()->take().empty());
  // Written while paused, so a larger value afterwards can only come from the resume or later.
  capture->mic_last_callback_ms()->store(1);
  ASSERT_TRUE(capture->resume());
  EXPECT_GT(capture->mic_last_callback_ms()->load(), 1u);  // resume stamps the watchdog's time
  // The counts are read without waiting, so dropping the capture must finish disposing of the unit
  // before it returns.
  capture.reset();
  EXPECT_EQ(record_->alive.load(), 0);
  EXPECT_EQ(record_->disposed.load(), 1);
}

// Every way the unit fails to come up falls back to the plain microphone with the warning and
// leaves no unit behind.
TEST_F(MeetingMic, VoiceProcessingFailuresFallBackToPlainCapture) {
  // The reason is the end of the fallback warning. The last text is a further line expected in the
  // log, left empty where none is checked.
  struct Case {
    const char* name;
    VoiceProcessingScript script;
    std::chrono::milliseconds timeout;
    std::string reason;
    std::string also_logged;
  } cases[] = {
      {"no first callback",
       {.no_callbacks = true},
       5000ms,
       "VoiceProcessingIO produced no callback within 1500ms; falling back",
       ""},
      {"render error",
       {.render_status = -1},
       5000ms,
       "VoiceProcessingIO render failed before delivering any audio; falling back",
       "[vpio] AudioUnitRender failed (OSStatus -1); marking mic error"},
      {"oversize delivery",
       {.callback_frames = 20000},
       5000ms,
       "VoiceProcessingIO render failed before delivering any audio; falling back",
       "[vpio] Render requested 20000 frames > capacity 16384; failing render (no realloc in callback)"},
      {"initialisation refused",
       {.initialize_status = -10875},
       5000ms,
       "AudioUnitInitialize(VoiceProcessingIO) failed (OSStatus -10875)",
       ""},
      {"start refused",
       {.start_status = -66635},
       5000ms,
       "Failed to start VoiceProcessingIO unit: AudioOutputUnitStart failed (OSStatus -66635)",
       ""},
      {"device refused",
       {.bind_status = -10851},
       5000ms,
       "Failed to bind VoiceProcessingIO device: OSStatus -10851",
       ""},
      {"hanging initialisation",
       {.initialize_delay = 800ms},
       200ms,
       "VoiceProcessingIO start did not complete within 200ms; falling back",
       "[vpio] VoiceProcessingIO init returned err (VoiceProcessingIO start cancelled) after "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    auto& m = with(c.script, c.timeout);
    auto capture = m.start_meeting_mic(config(std::nullopt)).value();
    EXPECT_FALSE(capture->voice_processing());
    EXPECT_EQ(
        logs.matching("[meeting-actor] VoiceProcessingIO mic capture unavailable, falling back to plain "
                      "stream: " +
                      c.reason)
            .size(),
        1u);
    // In the hanging case the start gives up after 200 ms while initialisation takes 800 ms, so
    // the last log line and the end of the unit come after the start has returned. The checks
    // below need this wait.
    ASSERT_TRUE(wait_until([&] { return !m.voice_processing_init_pending(); }, 3s));
    if (!c.also_logged.empty()) EXPECT_EQ(logs.matching(c.also_logged).size(), 1u);
    EXPECT_EQ(record_->alive.load(), 0);
    EXPECT_EQ(counter_->count.load(), 1u);  // the plain stream
    ASSERT_TRUE(wait_until([&] { return capture->samples()->take().size() > 0; }, 2s));
    // The render failures mark an error on the unit's side; it must not carry over to the plain
    // capture that replaces it.
    EXPECT_FALSE(capture->mic_error()->load());
  }
}

TEST_F(MeetingMic, AStartWhileAnInitialisationHangsUsesPlainCapture) {
  // The first start gives up after 100 ms and leaves about 900 ms of initialisation running, the
  // window the second start must fall into.
  auto& m = with({.initialize_delay = 1000ms}, 100ms);
  auto first = m.start_meeting_mic(config(std::nullopt)).value();
  EXPECT_TRUE(m.voice_processing_init_pending());
  auto second = m.start_meeting_mic(config(std::nullopt)).value();
  EXPECT_FALSE(second->voice_processing());
  EXPECT_EQ(
      logs_
          .matching(
              "falling back to plain stream: A previous VoiceProcessingIO initialization is still pending")
          .size(),
      1u);
  // Still one: the second start fell back without creating another unit.
  EXPECT_EQ(record_->created.load(), 1);
}

TEST_F(MeetingMic, TeardownThatCannotConfirmQuiescenceKeepsTheCallbackState) {
  // Stop and uninitialise succeed, so the failed dispose alone is enough for teardown to keep the
  // state.
  auto& m = with({.dispose_status = -1});
  auto capture = m.start_meeting_mic(config(std::nullopt)).value();
  ASSERT_TRUE(capture->voice_processing());
  capture.reset();
  EXPECT_EQ(
      logs_.matching("[vpio] AudioComponentInstanceDispose during teardown failed (OSStatus -1)").size(), 1u);
  EXPECT_EQ(logs_
                .matching("[vpio] VPIO teardown could not confirm quiescence (stop=0, uninit=0, dispose=-1); "
                          "leaking callback state to avoid use-after-free")
                .size(),
            1u);
  EXPECT_EQ(record_->alive.load(), 1);  // the unit and its state are never freed
}

TEST_F(MeetingMic, PauseOfAUnitThatWillNotStop) {
  auto& m = with({.stop_status = -4});
  auto capture = m.start_meeting_mic(config(std::nullopt)).value();
  EXPECT_EQ(capture->pause().error(),
            "Failed to stop VoiceProcessingIO unit (OSStatus -4); unit may still be capturing — dispose it");
}

TEST_F(MeetingMic, PlainCaptureChoosesTheDevice) {
  // Two devices share a name, and the number after :: picks between them: 0 is usb-a and 1 is
  // usb-b, the only one at 44100 Hz. Index 2 matches nothing, so it ends at the built-in default
  // with a warning.
  audio_.add_device(mic("usb-a", "USB Mic"));
  audio_.add_device(mic("usb-b", "USB Mic", {2, 44100, audio::SampleFormat::F32}, 0.5f));
  auto& m = with({});
  struct Case {
    std::optional<std::string> id;
    std::uint32_t rate;
    bool warned;
  } cases[] = {{"USB Mic::1", 44100, false},
               {"USB Mic::0", 48000, false},
               {"USB Mic::2", 48000, true},
               {std::nullopt, 48000, false}};
  for (const auto& c : cases) {
    testing::LogCapture logs;
    auto capture = m.start_meeting_mic(config(c.id, false)).value();
    EXPECT_FALSE(capture->voice_processing());
    EXPECT_EQ(capture->sample_rate(), c.rate) << c.id.value_or("default");
    EXPECT_EQ(
        logs.matching("[meeting-actor] Device '" + c.id.value_or("") + "' not found, falling back to default")
            .size(),
        c.warned ? 1u : 0u);
    if (c.rate == 44100) {
      // A stereo float frame (0.5, -0.5) is 0.
      ASSERT_TRUE(wait_until([&] { return capture->first_callback_at()->get().has_value(); }, 2s));
      // Waiting on the first callback rather than on take() leaves the buffer untouched, and the
      // sleep lets more frames gather in it.
      std::this_thread::sleep_for(30ms);
      auto s = capture->samples()->take();
      ASSERT_FALSE(s.empty());
      EXPECT_EQ(*std::max_element(s.begin(), s.end()), 0);
    }
  }
  EXPECT_EQ(record_->created.load(), 0);

  audio_.set_default_from_outside(std::nullopt);
  // The devices are still present, but none is chosen in place of the missing default. A start
  // that names no device and one whose device is not found give different errors.
  EXPECT_EQ(m.start_meeting_mic(config(std::nullopt, false)).error(), "No default input device");
  EXPECT_EQ(m.start_meeting_mic(config("Gone::0", false)).error(), "No suitable input device");
}

}  // namespace
}  // namespace zarn::meeting_microphone
