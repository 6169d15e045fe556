/*
 * Checks the down-mix to mono 16-bit samples and the recording of what the computer plays, read
 * from the monitor of the default output. One case records a real tone from a private sound
 * server; another steps a simulated system through its failures. Both reuse one capture object for
 * several starts, so a failed start and a stop must each leave it ready to start again. Samples
 * gather in a shared buffer, which stop() returns at the end or take() empties along the way.
 */
#include "meeting_microphone/system_audio_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "meeting_microphone/mono.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "speakers.hpp"
#include "support/log_capture.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace zarn::meeting_microphone {
namespace {

using namespace std::chrono_literals;

TEST(ToMonoI16, FramesFollowTheSharedRule) {
  // Fill either the float or the 16-bit input; an empty float list selects the other. Results are
  // cut toward zero: -3 and 0 average to -1.5 and give -1, and 0.25 × 32767 = 8191.75 gives 8191.
  // Floats out of range end at the 16-bit limits, and NaN becomes 0.
  struct Case {
    std::vector<float> f;
    std::vector<std::int16_t> i;
    std::uint16_t channels;
    std::vector<std::int16_t> out;
  } cases[] = {
      {{}, {-3, 0}, 2, {-1}},
      {{}, {5, 6, 7}, 2, {5, 3}},  // a short last frame is still divided by the channel count
      {{}, {-32768, 32767}, 1, {-32768, 32767}},
      {{0.5f, -0.5f}, {}, 2, {0}},
      {{1.5f}, {}, 1, {32767}},
      {{-2.0f}, {}, 1, {-32768}},
      {{0.25f, 0.25f}, {}, 2, {8191}},
      {{std::nanf("")}, {}, 1, {0}},
  };
  for (const auto& c : cases) {
    audio::InputBuffer b;
    b.channels = c.channels;
    if (!c.f.empty())
      b.samples = std::span<const float>(c.f);
    else
      b.samples = std::span<const std::int16_t>(c.i);
    std::vector<std::int16_t> out;
    EXPECT_TRUE(to_mono_i16(b, out));
    EXPECT_EQ(out, c.out);
  }
  const std::vector<std::uint16_t> u{1, 2};
  audio::InputBuffer b;
  b.samples = std::span<const std::uint16_t>(u);
  // Unsigned input is refused, and the 9 put in beforehand shows that the output is emptied as
  // well.
  std::vector<std::int16_t> out{9};
  EXPECT_FALSE(to_mono_i16(b, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(peak_of({-32768, 5}), 32768u);
}

std::vector<double> as_double(const std::vector<std::int16_t>& s) {
  std::vector<double> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i] / 32768.0;
  return out;
}

TEST(SystemAudioCapture, RecordsWhatTheComputerPlays) {
  test::PulseServer server;  // its microphone feed carries 440 Hz
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem system(server.address());
  EXPECT_EQ(system.default_output_monitor().value(), std::optional<std::string>("zspk.monitor"));
  // Monitors must stay out of the device list, or playback could be offered as a microphone.
  for (const auto& d : system.devices().value())
    EXPECT_EQ(d.key.find(".monitor"), std::string::npos) << d.key;

  Player speakers(server, 1000);
  SystemAudioCapture capture(system);
  testing::LogCapture logs;
  ASSERT_TRUE(capture.start());
  EXPECT_EQ(capture.start().error(), "System audio capture already running");
  std::this_thread::sleep_for(1500ms);
  // Taken before stop(), so the time spent stopping does not count as recorded audio.
  const auto stopping = std::chrono::steady_clock::now();
  auto samples = capture.stop();
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_TRUE(capture.first_sample_at());
  const auto wall = std::chrono::duration<double>(stopping - *capture.first_sample_at()).count();
  EXPECT_NEAR(samples->size() / 48000.0, wall, 0.1);
  // More than a second is required, so the half second cut from the end lies wholly inside the
  // recording.
  ASSERT_GT(samples->size(), 48000u);
  const auto tail = as_double(*samples);
  const std::span last(tail.data() + tail.size() - 24000, 24000);
  // The 1000 Hz tone is the player's and 440 Hz the microphone's, so the pair shows that the
  // output was recorded and not the input.
  EXPECT_GT(test::tone_level(last, 1000, 48000), 0.2);
  EXPECT_LT(test::tone_level(last, 440, 48000), 0.01);
  EXPECT_FALSE(capture.capture_error()->load());
  EXPECT_EQ(capture.stop().error(), "System audio capture not running");
  EXPECT_EQ(logs.matching("[screen-capture] System audio capture started (48000Hz, mono)").size(), 1u);
  EXPECT_EQ(logs.matching("[screen-capture] System audio capture stopped, collected " +
                          std::to_string(samples->size()) + " samples (")
                .size(),
            1u);

  // Paused, audio is discarded; resumed, it goes on into the same buffer.
  ASSERT_TRUE(capture.start());
  capture.set_paused(true);
  (void)capture.samples()->take();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(capture.samples()->take().empty());
  capture.set_paused(false);
  std::this_thread::sleep_for(300ms);
  // 300 ms would hold 14400 samples; asking for more than 4800 leaves room for a slow resume.
  EXPECT_GT(capture.samples()->take().size(), 4800u);
}

audio::SimulatedDevice monitor_device(std::string key) {
  audio::SimulatedDevice d;
  d.key = std::move(key);
  d.name = "Monitor of " + d.key;
  d.monitor = true;
  d.config = {1, 48000, audio::SampleFormat::I16};
  d.signal = [](std::uint64_t, unsigned) { return 0.25f; };
  return d;
}

TEST(SystemAudioCapture, FaultsOfTheOutput) {
  testing::LogCapture logs;
  audio::SimulatedAudioSystem system;
  SystemAudioCapture capture(system);
  EXPECT_EQ(capture.start().error(), "No audio output available");

  auto failing = monitor_device("out.monitor");
  failing.open_error = audio::AudioError{-5, "No such entity"};
  system.add_device(failing);
  system.set_default_monitor("out.monitor");
  EXPECT_EQ(capture.start().error(), "Failed to add stream output: No such entity");
  EXPECT_TRUE(system.devices().value().empty());

  system.edit_device("out.monitor", [](audio::SimulatedDevice& d) { d.open_error.reset(); });
  // The open now succeeds and the failure moves to the play step, so the failed start has a stream
  // to close; the count of zero below checks that.
  system.edit_device("out.monitor",
                     [](audio::SimulatedDevice& d) { d.play_error = audio::AudioError{-1, "busy"}; });
  EXPECT_EQ(capture.start().error(), "Failed to start capture: busy");
  EXPECT_EQ(system.open_stream_count(), 0u);

  system.edit_device("out.monitor", [](audio::SimulatedDevice& d) { d.play_error.reset(); });
  ASSERT_TRUE(capture.start());
  // The first buffer comes on the simulated system's own thread, whenever it is scheduled.
  for (const auto until = std::chrono::steady_clock::now() + 2s;
       !capture.first_sample_at() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(capture.first_sample_at());
  system.remove_device("out.monitor");
  ASSERT_TRUE(logs.wait_for("[screen-capture] Capture stopped unexpectedly: ", 1, 2s));
  // Read straight after the log line appears, so the flag has to be set before the line is
  // written.
  EXPECT_TRUE(capture.capture_error()->load());
}

}  // namespace
}  // namespace zarn::meeting_microphone
