// A meeting's tracks on a private sound server that loses their devices mid-meeting: the
// capture comes back on the default within 2 seconds, the gap is written as silence, and each
// track's length still follows wall time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "meeting_microphone/meeting_microphone.hpp"
#include "meeting_microphone/system_audio_capture.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/voice_processing_unit.hpp"
#include "speakers.hpp"
#include "support/log_capture.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace zarn::meeting_microphone {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until audio that arrived after the call carries the tone for 0.3 s; everything taken
// goes on the end of `all`.
bool wait_hearing(const meeting_checkpoint::SharedPcm& pcm, std::vector<std::int16_t>& all, double hz,
                  std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  const auto from = all.size() + pcm->take().size();  // what was there already does not count
  all.resize(from, 0);
  constexpr std::size_t kTail = 14400;
  for (;;) {
    auto more = pcm->take();
    all.insert(all.end(), more.begin(), more.end());
    if (all.size() >= from + kTail) {
      std::vector<double> tail;
      for (auto i = all.size() - kTail; i < all.size(); ++i) tail.push_back(all[i] / 32768.0);
      if (test::tone_level(tail, hz, 48000) > 0.1) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(DeviceLoss, SystemTrackFollowsTheDefaultOutput) {
  test::PulseServer server({}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem system(server.address());
  Player first(server, 1000, "zspk");
  SystemAudioCapture capture(system);
  ASSERT_TRUE(capture.start());
  std::vector<std::int16_t> all;
  ASSERT_TRUE(wait_hearing(capture.samples(), all, 1000, 2s));

  // A new default output, then its removal: back on the remaining one.
  const auto module = server.pactl({"load-module", "module-null-sink", "sink_name=zspk2", "rate=48000"});
  Player second(server, 660, "zspk2");
  server.pactl({"set-default-sink", "zspk2"});
  EXPECT_TRUE(wait_hearing(capture.samples(), all, 660, 2s)) << "did not move to the new default";
  server.pactl({"unload-module", module.substr(0, module.find('\n'))});
  server.pactl({"set-default-sink", "zspk"});
  EXPECT_TRUE(wait_hearing(capture.samples(), all, 1000, 2s)) << "did not come back after the removal";

  // The server itself goes and comes back.
  const auto before = all.size();
  ASSERT_TRUE(server.restart());
  Player again(server, 1000, "zspk");
  EXPECT_TRUE(wait_hearing(capture.samples(), all, 1000, 3s)) << "nothing after the restart";
  EXPECT_GT(all.size(), before);
  EXPECT_TRUE(capture.capture_error()->load());

  std::this_thread::sleep_for(300ms);
  const auto stopping = Clock::now();
  auto rest = capture.stop();
  ASSERT_TRUE(rest) << rest.error();
  all.insert(all.end(), rest->begin(), rest->end());
  const double wall = std::chrono::duration<double>(stopping - *capture.first_sample_at()).count();
  EXPECT_NEAR(all.size() / 48000.0, wall, 0.05);
}

// The record stream our client has on the source `name`, if any.
bool records_from(const test::PulseServer& server, const std::string& name) {
  std::string index;
  std::istringstream sources(server.pactl({"list", "short", "sources"}));
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string i, n;
    fields >> i >> n;
    if (n == name) index = i;
  }
  std::istringstream outputs(server.pactl({"list", "short", "source-outputs"}));
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream fields(line);
    std::string i, source;
    fields >> i >> source;
    if (!index.empty() && source == index) return true;
  }
  return false;
}

bool wait_recording_from(const test::PulseServer& server, const std::string& name,
                         std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (!records_from(server, name)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The second microphone goes away mid-meeting, then the server restarts: each time the capture is
// back on the default within the bound, its error flag set, and the track's length up to its stop
// follows wall time within 50 ms.
void expect_back_after_losses(test::PulseServer& server, MeetingMicCapture& capture,
                              std::vector<std::int16_t>& all) {
  server.unload(server.module_of("zmic2"));
  const auto lost = all.size();
  EXPECT_TRUE(wait_hearing(capture.samples(), all, 440, 2s)) << "not back on the default";
  EXPECT_GT(all.size(), lost);
  EXPECT_TRUE(capture.mic_error()->load());

  ASSERT_TRUE(server.restart());
  server.start_feed(440, test::PulseServer::Wake::No);
  EXPECT_TRUE(wait_hearing(capture.samples(), all, 440, 3s)) << "nothing after the restart";
  EXPECT_TRUE(capture.mic_error()->load());

  std::this_thread::sleep_for(300ms);
  // The track is counted once the capture has stopped: the canceller holds microphone buffers up
  // to 40 ms for their reference and gives them out on the stop, so a count taken while it runs
  // misses those. The capture ends somewhere within the stop's round trip to the server.
  const auto before_stop = Clock::now();
  ASSERT_TRUE(capture.pause());
  const auto stopping = before_stop + (Clock::now() - before_stop) / 2;
  auto more = capture.samples()->take();
  all.insert(all.end(), more.begin(), more.end());
  const double wall = std::chrono::duration<double>(stopping - *capture.first_callback_at()->get()).count();
  EXPECT_NEAR(all.size() / 48000.0, wall, 0.05);
}

// A private server and a meeting microphone on it whose voice-processing units cancel echo.
struct Rig {
  explicit Rig(std::vector<test::VirtualMic> extra = {}) : server(std::move(extra), 440) {}
  test::PulseServer server;
  audio::PulseAudioSystem system{server.address()};
  audio_devices::DeviceLayer layer{system, ::getpid()};
  MeetingMicrophone microphone{layer, [this] { return audio::make_echo_cancelling_unit(system); },
                               std::make_shared<audio_devices::InputStreamCounter>()};

  // The meeting microphone on "Second Mic".
  Result<std::unique_ptr<MeetingMicCapture>> start_second(bool echo_cancellation) {
    meeting_types::MeetingRecordingConfig config;
    config.device_id = "Second Mic::0";
    config.meeting_echo_cancellation = echo_cancellation;
    return microphone.start_meeting_mic(config);
  }
};

TEST(DeviceLoss, PlainMicrophoneComesBackOnTheDefault) {
  Rig rig({{"zmic2", "Second Mic", 48000, 1}});
  auto& server = rig.server;
  ASSERT_TRUE(server.ready()) << server.failure();
  auto capture = rig.start_second(false);
  ASSERT_TRUE(capture) << capture.error();
  std::vector<std::int16_t> all;
  ASSERT_TRUE(wait_hearing((*capture)->samples(), all, 440, 2s));
  expect_back_after_losses(server, **capture, all);
}

// The echo-cancelled microphone the same way; its reference, the default output's monitor,
// follows the default output when it changes and when it is removed.
TEST(DeviceLoss, VoiceProcessingMicrophoneComesBackOnTheDefault) {
  Rig rig({{"zmic2", "Second Mic", 48000, 1}});
  auto& server = rig.server;
  ASSERT_TRUE(server.ready()) << server.failure();
  auto capture = rig.start_second(true);
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE((*capture)->voice_processing());
  std::vector<std::int16_t> all;
  ASSERT_TRUE(wait_hearing((*capture)->samples(), all, 440, 2s));
  ASSERT_TRUE(records_from(server, "zspk.monitor"));

  const auto module = server.pactl({"load-module", "module-null-sink", "sink_name=zspk2", "rate=48000"});
  server.pactl({"set-default-sink", "zspk2"});
  EXPECT_TRUE(wait_recording_from(server, "zspk2.monitor", 2s)) << "the reference did not follow";
  server.pactl({"unload-module", module.substr(0, module.find('\n'))});
  server.pactl({"set-default-sink", "zspk"});
  EXPECT_TRUE(wait_recording_from(server, "zspk.monitor", 2s)) << "no reference after the removal";
  // The server moves the streams of the output it fell back from when the default is set again:
  // the microphone's feed goes back where it belongs.
  std::istringstream inputs(server.pactl({"list", "short", "sink-inputs"}));
  for (std::string line; std::getline(inputs, line);)
    server.pactl({"move-sink-input", line.substr(0, line.find('\t')), "zmicfeed"});
  EXPECT_TRUE(wait_hearing((*capture)->samples(), all, 440, 1s));
  EXPECT_FALSE((*capture)->mic_error()->load()) << "an output change is no microphone error";

  expect_back_after_losses(server, **capture, all);
}

// A sound server that stops answering while the voice-processing unit comes up: the start gives
// up after 5 seconds, and the plain microphone records once the server answers again.
TEST(DeviceLoss, AHungServerDuringVoiceProcessingFallsBackToPlainCapture) {
  Rig rig;
  auto& server = rig.server;
  auto& microphone = rig.microphone;
  ASSERT_TRUE(server.ready()) << server.failure();
  ASSERT_TRUE(rig.system.devices());  // connected before the server hangs
  testing::LogCapture logs;
  server.freeze();
  meeting_types::MeetingRecordingConfig config;
  auto started = std::async(std::launch::async, [&] { return microphone.start_meeting_mic(config); });
  const bool fell_back = logs.wait_for(
      "falling back to plain stream: VoiceProcessingIO start did not complete within 5000ms; falling back", 1,
      15s);
  server.thaw();
  ASSERT_TRUE(fell_back);
  auto capture = started.get();
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_FALSE((*capture)->voice_processing());
  // The plain stream is up within a few hundred milliseconds of the thaw; the tone comes at the
  // server's pace: the stalled feed's sink first catches up, rendering up to a block (a second)
  // of silence ahead of now, as its player ran dry meanwhile, and the tone follows once that
  // player, an ordinary process on a loaded machine, has refilled it.
  std::vector<std::int16_t> all;
  EXPECT_TRUE(wait_hearing((*capture)->samples(), all, 440, 10s));
  // The abandoned initialisation ends before the server and the layer go.
  const auto deadline = Clock::now() + 10s;
  while (microphone.voice_processing_init_pending() && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(microphone.voice_processing_init_pending());
}

}  // namespace
}  // namespace zarn::meeting_microphone
