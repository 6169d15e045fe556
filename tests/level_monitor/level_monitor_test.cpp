/*
 * Checks how an input buffer becomes a level between 0 and 1, and how LevelMonitor shares one
 * input stream between several starts while sending "audio-level" events. Most tests run on a
 * simulated sound system whose constant signals give exactly predictable levels. After a step they
 * compare the monitor's own count with the shared stream counter and the streams the simulation
 * has open, since these can drift apart when a setup fails or times out. The selected device and
 * the recording block are shared objects that a test changes before it calls the monitor. The last
 * test meters a virtual microphone on a PulseAudio server and so accepts a range.
 */
#include "level_monitor/level_monitor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"

namespace zarn::level_monitor {
namespace {

using namespace std::chrono_literals;
using audio::InputBuffer;

TEST(BufferLevel, is_twice_the_rms_capped_at_one) {
  std::vector<float> sine(960);
  // At 440 Hz and 48000 samples a second, 960 samples hold 8.8 periods. The RMS is near 0.707, and
  // doubled it would be about 1.41, so this case exercises the cap.
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
  std::vector<float> quiet(960, 0.0f);
  // 8192 of 32768 is 0.25 of full scale, and a constant signal has its own size as RMS, so the
  // level is 0.5.
  std::vector<std::int16_t> constant(320, 8192);
  // Unsigned samples are centred on 32768, so this buffer is silence although its numbers are
  // large.
  std::vector<std::uint16_t> middle(320, 32768);
  // 24576 lies 8192 below the centre, which is -0.25. Squaring drops the sign, so the level is
  // again 0.5; the two-channel reading below gives the same because both channels carry equal
  // samples.
  std::vector<std::uint16_t> low(320, 32768 - 8192);
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const float>(sine), 1}), 1.0f);
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const float>(quiet), 1}), 0.0f);
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const std::int16_t>(constant), 1}), 0.5f);
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const std::uint16_t>(middle), 1}), 0.0f);
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const std::uint16_t>(low), 2}), 0.5f);
  // With no samples the mean would be zero divided by zero, so the empty buffer has to be answered
  // with 0 and not NaN.
  EXPECT_FLOAT_EQ(buffer_level(InputBuffer{std::span<const float>(), 1}), 0.0f);
}

audio::SimulatedDevice mic(std::string key, float value) {
  audio::SimulatedDevice d;
  d.key = key;
  d.name = key;
  d.config = {1, 16000, audio::SampleFormat::I16};
  d.speed = 5;
  d.signal = [value](std::uint64_t, unsigned) { return value; };
  return d;
}

// Each test gets a fresh monitor over two microphones of different loudness, so the level in an
// event tells which one is being metered. monitor_ is declared last because it is built from the
// members above it, and it is therefore destroyed before them.
class LevelMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_.add_device(mic("a", 0.25f));
    audio_.add_device(mic("b", 0.125f));
    audio_.set_default_from_outside("a");
  }
  // Counts the events whose payload matches to the byte, so a level that is off by a rounding
  // error does not count.
  std::size_t levels(const std::string& payload) {
    std::size_t n = 0;
    for (auto& e : events_.named("audio-level")) n += e.payload == payload;
    return n;
  }

  audio::SimulatedAudioSystem audio_;
  audio_devices::DeviceLayer layer_{audio_, 1};
  std::shared_ptr<audio_devices::InputStreamCounter> counter_ =
      std::make_shared<audio_devices::InputStreamCounter>();
  test::EventRecorder events_;
  // While this is empty the monitor opens the default input, which SetUp makes "a".
  runtime::Locked<std::optional<std::string>> selected_;
  std::shared_ptr<state::RecordingBlock> block_ = std::make_shared<state::RecordingBlock>();
  LevelMonitor monitor_{layer_, counter_, events_, selected_, block_};
};

TEST_F(LevelMonitorTest, starts_and_stops_are_counted_and_the_last_stop_closes_the_stream) {
  testing::LogCapture logs;
  ASSERT_TRUE(monitor_.start());
  ASSERT_TRUE(monitor_.start());
  EXPECT_EQ(monitor_.refcount(), 2u);
  // The second start raised the refcount but opened no second stream.
  EXPECT_EQ(counter_->count.load(), 1u);
  ASSERT_TRUE(events_.wait_for("audio-level", 3, 2s));
  EXPECT_GT(levels("{\"level\":0.5}"), 0u);  // 0.25 full scale doubled
  monitor_.stop();
  EXPECT_EQ(monitor_.refcount(), 1u);
  // One user is left after the first of two stops, so the stream has to stay open.
  EXPECT_EQ(audio_.open_stream_count(), 1u);
  monitor_.stop();
  EXPECT_EQ(monitor_.refcount(), 0u);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
  monitor_.stop();
  // The capture has run since the beginning, so one match also shows that the two balanced stops
  // logged nothing; the line comes from the third.
  EXPECT_EQ(logs.matching("stop called with refcount already at 0").size(), 1u);
}

TEST_F(LevelMonitorTest, a_blocked_recording_refuses_the_start_and_leaves_the_count) {
  block_->set("startup", true);
  // The refusal comes before a stream is opened and without counting the caller, so a refused
  // start must not be paired with a stop.
  EXPECT_EQ(monitor_.start().error(), "Recording is currently blocked");
  EXPECT_EQ(monitor_.refcount(), 0u);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
}

TEST_F(LevelMonitorTest, a_device_change_restarts_only_a_running_meter_keeping_its_count) {
  selected_.set("b::0");
  ASSERT_TRUE(monitor_.restart_if_active());  // idle: nothing starts
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  selected_.set("a::0");
  ASSERT_TRUE(monitor_.start());
  ASSERT_TRUE(monitor_.start());
  selected_.set("b::0");
  ASSERT_TRUE(monitor_.restart_if_active());
  EXPECT_EQ(monitor_.refcount(), 2u);
  // Drops the 0.5 levels sent while "a" was metered. The check below expects 0.25 in each
  // remaining event, so the old stream must have stopped sending by the time the restart returned.
  events_.clear();
  ASSERT_TRUE(events_.wait_for("audio-level", 3, 2s));
  // One snapshot: the meter goes on sending while the test reads.
  for (const auto& e : events_.named("audio-level")) EXPECT_EQ(e.payload, "{\"level\":0.25}");
  // A vanished selection opens the default after the warning, and the meter keeps working.
  testing::LogCapture logs;
  selected_.set("gone::0");
  ASSERT_TRUE(monitor_.restart_if_active());
  EXPECT_EQ(logs.matching("Requested device 'gone::0' not found; using default input").size(), 1u);
  // A count of 1 shows that the stream on "b" was given up when the one on the default opened.
  EXPECT_EQ(counter_->count.load(), 1u);
  // A restart whose stream cannot be built leaves the meter idle.
  audio_.edit_device("a", [](audio::SimulatedDevice& d) { d.open_error = audio::AudioError{-1, "busy"}; });
  // The selection still names the missing device, so this restart goes to the default "a", which
  // now fails to open. The two starts counted earlier are dropped with it.
  EXPECT_EQ(monitor_.restart_if_active().error(), "Failed to build level monitor stream: busy");
  EXPECT_EQ(monitor_.refcount(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
}

TEST_F(LevelMonitorTest, setup_failures_come_back_as_the_start_error) {
  // Nothing is selected in this test, so taking away the default leaves the monitor without a
  // device to open.
  audio_.set_default_from_outside(std::nullopt);
  EXPECT_EQ(monitor_.start().error(), "No default input device");
  audio_.set_default_from_outside("a");
  // Here the stream is built and fails when told to play, so the setup has to undo what it already
  // did: both counts must be back at 0.
  audio_.edit_device("a", [](audio::SimulatedDevice& d) { d.play_error = audio::AudioError{-3, "not now"}; });
  EXPECT_EQ(monitor_.start().error(), "Failed to start level monitor: not now");
  EXPECT_EQ(monitor_.refcount(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
  // The play error is still set on "a", yet the configuration error is the one reported, because
  // the configuration is read before the stream plays. Its text arrives without a prefix, unlike
  // the two stream failures.
  audio_.edit_device("a",
                     [](audio::SimulatedDevice& d) { d.config_error = audio::AudioError{-4, "no config"}; });
  EXPECT_EQ(monitor_.start().error(), "no config");
}

TEST_F(LevelMonitorTest, resets_bring_the_count_to_zero_and_the_background_one_closes_later) {
  ASSERT_TRUE(monitor_.start());
  ASSERT_TRUE(monitor_.start());
  // The count is already 0 when this returns, but the stream may still be open, hence the wait of
  // up to a second below. The plain force_reset further down is checked without waiting.
  monitor_.force_reset_background();
  EXPECT_EQ(monitor_.refcount(), 0u);
  for (int i = 0; i < 100 && audio_.open_stream_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  ASSERT_TRUE(monitor_.start());
  monitor_.force_reset();
  EXPECT_EQ(monitor_.refcount(), 0u);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
}

TEST_F(LevelMonitorTest, a_stream_that_starts_after_the_setup_bound_is_closed_at_once) {
  audio_.edit_device("a", [](audio::SimulatedDevice& d) { d.open_delay = 300ms; });
  // A second monitor with a setup bound of 50 ms, against a device that takes 300 ms to open. It
  // shares the fixture's counter, which the fixture's own idle monitor leaves at 0.
  LevelMonitor slow(layer_, counter_, events_, selected_, block_, 50ms);
  EXPECT_EQ(slow.start().error(), "Level monitor setup timed out: deadline has elapsed");
  EXPECT_EQ(slow.refcount(), 0u);
  // The late open still happens; the thread then finds itself stopped and closes the stream.
  for (int i = 0; i < 300 && !audio_.last_stream_config(); ++i) std::this_thread::sleep_for(10ms);
  // This proof that the late open took place is needed before the next wait. The number of open
  // streams is 0 before the open as well, so that wait could otherwise end before anything had
  // happened.
  ASSERT_TRUE(audio_.last_stream_config());
  for (int i = 0; i < 300 && audio_.open_stream_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  // Still closed a while later: nothing left holding the microphone.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
  // The monitor is usable again once the device answers in time.
  audio_.edit_device("a", [](audio::SimulatedDevice& d) { d.open_delay = 0ms; });
  // The earlier timeout must not have left a count or a stopped flag behind that would spoil this
  // start.
  ASSERT_TRUE(slow.start());
  EXPECT_EQ(audio_.open_stream_count(), 1u);
  slow.stop();
  EXPECT_EQ(audio_.open_stream_count(), 0u);
}

TEST(LevelMonitorOnTheSoundServer, meters_the_virtual_microphone) {
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem audio(server.address());
  audio_devices::DeviceLayer layer(audio, ::getpid());
  auto counter = std::make_shared<audio_devices::InputStreamCounter>();
  test::EventRecorder events;
  runtime::Locked<std::optional<std::string>> selected(std::optional<std::string>("Zarn Virtual Mic::0"));
  LevelMonitor monitor(layer, counter, events, selected, std::make_shared<state::RecordingBlock>());
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(events.wait_for("audio-level", 50, 6s));
  // A 0.5 sine: RMS 0.354, level 0.707.
  // The median of the levels, so a starved feeder's silent buffer on a loaded machine does not count.
  std::vector<double> levels;
  // The text {"level": is nine characters long, so the number starts at offset 9, and stod stops
  // at the closing brace.
  for (const auto& e : events.named("audio-level")) levels.push_back(std::stod(e.payload.substr(9)));
  // nth_element puts the middle value in its sorted place without sorting the rest, which is
  // enough for a median.
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
  // The tolerance accepts medians from 0.607 to 0.807; a silent or capped signal would fall
  // outside it.
  EXPECT_NEAR(levels[levels.size() / 2], 0.707, 0.1);
  monitor.stop();
  EXPECT_EQ(counter->count.load(), 0u);
}

}  // namespace
}  // namespace zarn::level_monitor
