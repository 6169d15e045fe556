// The meeting microphone on a private sound server with a real echo path: what plays on the
// speakers "zspk" comes back into the microphone feed through a loopback at a set latency and
// volume, as a loudspeaker heard by the microphone. The 200 ms row lies past the reach of the
// canceller's own filter: the unit has to line the reference up itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <thread>

#include "meeting_microphone/meeting_microphone.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/voice_processing_unit.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace zarn::meeting_microphone {
namespace {

using namespace std::chrono_literals;

std::vector<double> window(const std::vector<std::int16_t>& s, double from_s, double to_s) {
  std::vector<double> out;
  for (auto i = static_cast<std::size_t>(from_s * 48000);
       i < std::min(s.size(), static_cast<std::size_t>(to_s * 48000)); ++i)
    out.push_back(s[i] / 32768.0);
  return out;
}

// The start of the first 50 ms block from `from_s` on that `heard` accepts, in seconds.
template <class F>
std::optional<double> onset(const std::vector<std::int16_t>& s, double from_s, F heard) {
  for (double t = from_s; (t + 0.05) * 48000 <= static_cast<double>(s.size()); t += 0.05)
    if (heard(window(s, t, t + 0.05))) return t;
  return std::nullopt;
}

double db(double a, double b) { return 20 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); }

void wake(const test::PulseServer& server, const std::string& sink) {
  server.pactl({"suspend-sink", sink, "1"});
  server.pactl({"suspend-sink", sink, "0"});
}

class EchoPath : public ::testing::TestWithParam<int> {};

// Far-end noise bursts for 10 s, then 3 s of the near end's 440 Hz alone. With the canceller, the
// echo is at least 10 dB down once it has had 2 s; the near end keeps its level within 3 dB. The
// same unit without the canceller takes nothing off.
TEST_P(EchoPath, TheCancellerRemovesWhatThePcPlayedAndKeepsTheVoice) {
  test::PulseServer server({}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  const int latency = GetParam();
  server.pactl({"load-module", "module-loopback", "source=zspk.monitor", "sink=zmicfeed",
                "latency_msec=" + std::to_string(latency), "source_dont_move=true", "sink_dont_move=true",
                "sink_input_properties=media.name=echo"});
  const auto far = server.dir() / "far.wav";
  const auto near = server.dir() / "near.wav";
  e2e::capture(
      {"sox",  "-n",   "-r",   "48000",   "-c", "2",  "-b",  "16",  far.string(), "synth", "10", "pinknoise",
       "band", "1500", "1000", "tremolo", "3",  "90", "vol", "0.6", "pad",        "0",     "4"},
      {});
  e2e::capture({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", near.string(), "synth", "3", "sine", "440",
                "vol", "0.3", "pad", "11", "0"},
               {});

  audio::PulseAudioSystem system(server.address());
  audio_devices::DeviceLayer layer(system, ::getpid());
  auto streams = std::make_shared<audio_devices::InputStreamCounter>();
  MeetingMicrophone cancelling(layer, [&] { return audio::make_echo_cancelling_unit(system); }, streams);
  MeetingMicrophone unprocessed(layer, [&] { return audio::make_unprocessed_unit(system); }, streams);
  meeting_types::MeetingRecordingConfig config;

  // The players first, so the sinks are awake when the microphones open; their audio starts
  // after the captures.
  e2e::Child far_player, near_player;
  ASSERT_TRUE(
      far_player.start({"sh", "-c", "sleep 3; exec paplay --latency-msec=20 --device=zspk " + far.string()},
                       server.env(), false));
  ASSERT_TRUE(near_player.start(
      {"sh", "-c", "sleep 3; exec paplay --latency-msec=20 --device=zmicfeed " + near.string()}, server.env(),
      false));
  std::this_thread::sleep_for(2500ms);
  config.meeting_echo_cancellation = true;
  auto aec = cancelling.start_meeting_mic(config);
  ASSERT_TRUE(aec) << aec.error();
  ASSERT_TRUE((*aec)->voice_processing());
  auto plain_unit = unprocessed.start_meeting_mic(config);
  ASSERT_TRUE(plain_unit && (*plain_unit)->voice_processing());
  std::this_thread::sleep_for(300ms);
  wake(server, "zspk");
  wake(server, "zmicfeed");
  (void)(*aec)->samples()->take();
  (void)(*plain_unit)->samples()->take();
  std::this_thread::sleep_for(15s);
  const auto cancelled = (*aec)->samples()->take();
  const auto untouched = (*plain_unit)->samples()->take();
  ASSERT_GT(cancelled.size(), 13u * 48000);
  ASSERT_GT(untouched.size(), 13u * 48000);

  // Both units started together, so one instant has one position in both tracks. Each player
  // starts whenever the machine gets to it: the passages are found in the untouched track.
  const auto far_at = onset(untouched, 0, [](const auto& w) { return test::rms(w) > 0.01; });
  ASSERT_TRUE(far_at) << "no echo reached the microphone";
  const auto echo_off = test::rms(window(untouched, *far_at + 2.0, *far_at + 9.6));
  const auto echo_on = test::rms(window(cancelled, *far_at + 2.0, *far_at + 9.6));
  EXPECT_GT(echo_off, 0.02) << "no echo reached the microphone";
  EXPECT_LE(db(echo_on, echo_off), -10.0) << "echo " << echo_on << " vs " << echo_off;
  const auto near_at =
      onset(untouched, *far_at + 10.2, [](const auto& w) { return test::tone_level(w, 440, 48000) > 0.05; });
  ASSERT_TRUE(near_at) << "the near end never played";
  const auto near_off = test::tone_level(window(untouched, *near_at + 0.4, *near_at + 2.2), 440, 48000);
  const auto near_on = test::tone_level(window(cancelled, *near_at + 0.4, *near_at + 2.2), 440, 48000);
  EXPECT_GT(near_off, 0.05);
  EXPECT_NEAR(db(near_on, near_off), 0.0, 3.0);
  EXPECT_FALSE((*aec)->mic_error()->load());
}

INSTANTIATE_TEST_SUITE_P(Latencies, EchoPath, ::testing::Values(20, 80, 200),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
}  // namespace zarn::meeting_microphone
