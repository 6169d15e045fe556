// The meeting microphone on a private sound server with a real echo path: what plays on the
// speakers "zspk" comes back into the microphone feed through a loopback at a set latency and
// volume, as a loudspeaker heard by the microphone. The 200 ms row lies past the reach of the
// canceller's own filter: the unit has to line the reference up itself. An output that is not
// there when the unit starts is taken up as its reference once it is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <list>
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

// A private server whose speakers "zspk" come back into the microphone's feed through a loopback
// at `latency_ms`, and two meeting microphones on it started together: one cancelling echo, one
// the same unit without the canceller, whose track shows what reached the microphone.
struct EchoRig {
  explicit EchoRig(int latency_ms) {
    if (!server.ready()) return;
    server.pactl({"load-module", "module-loopback", "source=zspk.monitor", "sink=zmicfeed",
                  "latency_msec=" + std::to_string(latency_ms), "source_dont_move=true",
                  "sink_dont_move=true", "sink_input_properties=media.name=echo"});
  }

  // Plays `far` on the speakers and `near` (when given) into the microphone's feed, each from 3 s
  // on, and starts both microphones before that, the cancelling one over `over` (the server's
  // own system without one). The sinks are awake when the microphones open; what came before the
  // audio is dropped.
  void start(const std::filesystem::path& far, const std::optional<std::filesystem::path>& near,
             std::shared_ptr<audio::AudioSystem> over = nullptr) {
    auto play = [&](const std::filesystem::path& wav, const std::string& sink, int latency_ms) {
      players.emplace_back();
      ASSERT_TRUE(players.back().start({"sh", "-c",
                                        "sleep 3; exec paplay --latency-msec=" + std::to_string(latency_ms) +
                                            " --device=" + sink + " " + wav.string()},
                                       server.env(), false));
    };
    // The far end plays as a call does, a few milliseconds ahead. The near end keeps a second
    // buffered at the server: its level is what the test measures, and a player left unscheduled
    // on a loaded machine is mixed as silence; its latency is no part of any path measured.
    play(far, "zspk", 20);
    if (near) play(*near, "zmicfeed", 1000);
    cancelling_system = std::move(over);
    cancelling.emplace(
        layer,
        [this] { return audio::make_echo_cancelling_unit(cancelling_system ? *cancelling_system : system); },
        streams);
    std::this_thread::sleep_for(2500ms);
    meeting_types::MeetingRecordingConfig config;
    auto started = cancelling->start_meeting_mic(config);
    ASSERT_TRUE(started) << started.error();
    aec = std::move(*started);
    ASSERT_TRUE(aec->voice_processing());
    started = unprocessed.start_meeting_mic(config);
    ASSERT_TRUE(started && (*started)->voice_processing());
    plain = std::move(*started);
    std::this_thread::sleep_for(300ms);
    wake(server, "zspk");
    wake(server, "zmicfeed");
    (void)aec->samples()->take();
    (void)plain->samples()->take();
  }
  // What both microphones recorded since the last call, onto the end of each track.
  void take(std::vector<std::int16_t>& cancelled, std::vector<std::int16_t>& untouched) const {
    for (auto [track, capture] : {std::pair{&cancelled, aec.get()}, std::pair{&untouched, plain.get()}}) {
      auto more = capture->samples()->take();
      track->insert(track->end(), more.begin(), more.end());
    }
  }

  test::PulseServer server{{}, 0};
  audio::PulseAudioSystem system{server.address()};
  audio_devices::DeviceLayer layer{system, ::getpid()};
  std::shared_ptr<audio_devices::InputStreamCounter> streams =
      std::make_shared<audio_devices::InputStreamCounter>();
  std::shared_ptr<audio::AudioSystem> cancelling_system;  // outlives the units over it
  std::optional<MeetingMicrophone> cancelling;
  MeetingMicrophone unprocessed{layer, [this] { return audio::make_unprocessed_unit(system); }, streams};
  std::list<e2e::Child> players;
  std::unique_ptr<MeetingMicCapture> aec;
  std::unique_ptr<MeetingMicCapture> plain;
};

class EchoPath : public ::testing::TestWithParam<int> {};

// Far-end noise bursts for 10 s, then 3 s of the near end's 440 Hz alone. With the canceller, the
// echo is at least 10 dB down once it has had 2 s; the near end keeps its level within 3 dB. The
// same unit without the canceller takes nothing off.
TEST_P(EchoPath, TheCancellerRemovesWhatThePcPlayedAndKeepsTheVoice) {
  EchoRig rig(GetParam());
  ASSERT_TRUE(rig.server.ready()) << rig.server.failure();
  const auto far = rig.server.dir() / "far.wav";
  const auto near = rig.server.dir() / "near.wav";
  e2e::capture(
      {"sox",  "-n",   "-r",   "48000",   "-c", "2",  "-b",  "16",  far.string(), "synth", "10", "pinknoise",
       "band", "1500", "1000", "tremolo", "3",  "90", "vol", "0.6", "pad",        "0",     "4"},
      {});
  e2e::capture({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", near.string(), "synth", "3", "sine", "440",
                "vol", "0.3", "pad", "11", "0"},
               {});
  rig.start(far, near);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(15s);
  std::vector<std::int16_t> cancelled, untouched;
  rig.take(cancelled, untouched);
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
  EXPECT_FALSE(rig.aec->mic_error()->load());
}

INSTANTIATE_TEST_SUITE_P(Latencies, EchoPath, ::testing::Values(20, 80, 200),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// The real server, but its default output is not to be had until `appear`: none is reported
// (an output the server has not resolved yet), or opening its monitor is refused.
enum class Withheld { NoOutput, MonitorRefused };

class LateOutput final : public audio::AudioSystem {
 public:
  LateOutput(audio::AudioSystem& real, Withheld how) : real_(real), how_(how) {}
  void appear() { there_.store(true); }

  audio::AudioResult<std::vector<audio::DeviceInfo>> devices() override { return real_.devices(); }
  audio::AudioResult<std::optional<std::string>> default_input() override { return real_.default_input(); }
  audio::AudioResult<> set_default_input(const std::string& key) override {
    return real_.set_default_input(key);
  }
  audio::AudioResult<audio::InputConfig> default_input_config(const std::string& key) override {
    return real_.default_input_config(key);
  }
  audio::AudioResult<audio::RunningState> running_state(const std::string& key) override {
    return real_.running_state(key);
  }
  audio::AudioResult<std::int32_t> hog_owner(const std::string& key) override { return real_.hog_owner(key); }
  audio::AudioResult<> toggle_hog(const std::string& key) override { return real_.toggle_hog(key); }
  audio::AudioResult<audio::Transport> transport(const std::string& key) override {
    return real_.transport(key);
  }
  audio::AudioResult<std::optional<float>> input_volume(const std::string& key, unsigned element) override {
    return real_.input_volume(key, element);
  }
  audio::AudioResult<> set_input_volume(const std::string& key, unsigned element, float volume) override {
    return real_.set_input_volume(key, element, volume);
  }
  audio::AudioResult<std::unique_ptr<audio::InputStream>> open_input(const std::string& key,
                                                                     const audio::StreamConfig& config,
                                                                     audio::DataCallback on_data,
                                                                     audio::ErrorCallback on_error) override {
    return real_.open_input(key, config, std::move(on_data), std::move(on_error));
  }
  audio::AudioResult<std::optional<std::string>> default_output_monitor() override {
    if (how_ == Withheld::NoOutput && !there_.load()) return std::optional<std::string>();
    return real_.default_output_monitor();
  }
  audio::AudioResult<std::unique_ptr<audio::InputStream>> open_monitor(
      const std::string& key, const audio::StreamConfig& config, audio::DataCallback on_data,
      audio::ErrorCallback on_error) override {
    if (how_ == Withheld::MonitorRefused && !there_.load())
      return std::unexpected(audio::AudioError{-1, "Connection terminated"});
    return real_.open_monitor(key, config, std::move(on_data), std::move(on_error));
  }
  audio::AudioResult<> play_clip(std::shared_ptr<const audio::PcmClip> clip, float volume) override {
    return real_.play_clip(std::move(clip), volume);
  }
  audio::AudioResult<std::unique_ptr<audio::Subscription>> subscribe(
      std::function<void(audio::DeviceEvent)> listener) override {
    return real_.subscribe(std::move(listener));
  }

 private:
  audio::AudioSystem& real_;
  Withheld how_;
  std::atomic<bool> there_{false};
};

void PrintTo(Withheld how, std::ostream* os) {
  *os << (how == Withheld::NoOutput ? "NoOutput" : "MonitorRefused");
}

class LateReference : public ::testing::TestWithParam<Withheld> {};

// Far-end noise throughout; its output is not to be had for the first 5 s of the meeting. The
// microphone records all along and the echo passes meanwhile; 3 s after the output is there the
// canceller takes the echo down against the same unit without it. How far down is the echo
// path's own test; here the bar lies between what the canceller's processing takes off without a
// reference (about 2 dB) and what it takes off with one (10 dB and more, somewhat less on a
// machine whose load delays the reference).
TEST_P(LateReference, TheCancellingStartsOnceTheOutputIsThere) {
  EchoRig rig(20);
  ASSERT_TRUE(rig.server.ready()) << rig.server.failure();
  const auto far = rig.server.dir() / "far.wav";
  e2e::capture({"sox", "-n",        "-r",   "48000", "-c",   "2",       "-b", "16", far.string(), "synth",
                "20",  "pinknoise", "band", "1500",  "1000", "tremolo", "3",  "90", "vol",        "0.6"},
               {});
  auto late = std::make_shared<LateOutput>(rig.system, GetParam());
  rig.start(far, std::nullopt, late);
  if (HasFatalFailure()) return;

  std::this_thread::sleep_for(5s);
  std::vector<std::int16_t> cancelled, untouched;
  rig.take(cancelled, untouched);
  const double appeared_at = static_cast<double>(untouched.size()) / 48000;
  late->appear();
  std::this_thread::sleep_for(7s);
  rig.take(cancelled, untouched);
  ASSERT_GT(untouched.size(), 11u * 48000);
  // Not held back for the reference that was missing: at most what the canceller may still hold
  // for a late one, and what a loaded machine puts between the two units' deliveries.
  EXPECT_NEAR(static_cast<double>(cancelled.size()), static_cast<double>(untouched.size()), 0.5 * 48000)
      << "the microphone did not record all along";

  const auto far_at = onset(untouched, 0, [](const auto& w) { return test::rms(w) > 0.01; });
  ASSERT_TRUE(far_at) << "no echo reached the microphone";
  ASSERT_LT(*far_at + 1.5, appeared_at) << "the far end began too late to be heard without a reference";
  const auto before_off = test::rms(window(untouched, *far_at + 0.5, appeared_at));
  const auto before_on = test::rms(window(cancelled, *far_at + 0.5, appeared_at));
  EXPECT_GT(before_off, 0.02) << "no echo reached the microphone";
  EXPECT_GT(db(before_on, before_off), -5.0)
      << "cancelled without a reference: " << before_on << " vs " << before_off;
  const auto after_off = test::rms(window(untouched, appeared_at + 3.0, appeared_at + 6.5));
  const auto after_on = test::rms(window(cancelled, appeared_at + 3.0, appeared_at + 6.5));
  EXPECT_GT(after_off, 0.02) << "no echo reached the microphone";
  EXPECT_LE(db(after_on, after_off), -6.0) << "echo " << after_on << " vs " << after_off;
  EXPECT_FALSE(rig.aec->mic_error()->load());
}

INSTANTIATE_TEST_SUITE_P(Outputs, LateReference,
                         ::testing::Values(Withheld::NoOutput, Withheld::MonitorRefused),
                         [](const auto& info) {
                           return info.param == Withheld::NoOutput ? std::string("NoOutput")
                                                                   : std::string("MonitorRefused");
                         });

}  // namespace
}  // namespace zarn::meeting_microphone
