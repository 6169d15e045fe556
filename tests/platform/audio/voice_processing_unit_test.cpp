// The echo-cancelling unit over a system whose two streams the test delivers itself, buffer by
// buffer: the microphone hears the reference 20 ms later at half its level. The monitor is held
// back for a while, as a loaded machine holds it, then catches up at once.

#include "platform/audio/voice_processing_unit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zarn::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBuffer = kVoiceProcessingFrames;
constexpr std::int64_t kEcho = 48 * 20;  // the echo's delay in samples

class NoStream final : public InputStream {
 public:
  AudioResult<> play() override { return {}; }
  AudioResult<> pause() override { return {}; }
};

// One microphone and one output's monitor whose buffers come only when the test delivers them.
class HandFedSystem final : public AudioSystem {
 public:
  void deliver_mic(std::span<const std::int16_t> samples) { deliver(mic_, samples); }
  void deliver_reference(std::span<const std::int16_t> samples) { deliver(monitor_, samples); }

  AudioResult<std::vector<DeviceInfo>> devices() override { return std::vector{DeviceInfo{"mic", "Mic", 1}}; }
  AudioResult<std::optional<std::string>> default_input() override {
    return std::optional<std::string>("mic");
  }
  AudioResult<> set_default_input(const std::string&) override { return {}; }
  AudioResult<InputConfig> default_input_config(const std::string&) override {
    return InputConfig{1, kVoiceProcessingRate, SampleFormat::I16};
  }
  AudioResult<RunningState> running_state(const std::string&) override { return RunningState{}; }
  AudioResult<std::int32_t> hog_owner(const std::string&) override { return -1; }
  AudioResult<> toggle_hog(const std::string&) override { return {}; }
  AudioResult<Transport> transport(const std::string&) override { return Transport::BuiltIn; }
  AudioResult<std::optional<float>> input_volume(const std::string&, unsigned) override {
    return std::optional<float>();
  }
  AudioResult<> set_input_volume(const std::string&, unsigned, float) override { return {}; }
  AudioResult<std::unique_ptr<InputStream>> open_input(const std::string&, const StreamConfig&,
                                                       DataCallback on_data, ErrorCallback) override {
    return open(mic_, std::move(on_data));
  }
  AudioResult<std::optional<std::string>> default_output_monitor() override {
    return std::optional<std::string>("speakers.monitor");
  }
  AudioResult<std::unique_ptr<InputStream>> open_monitor(const std::string&, const StreamConfig&,
                                                         DataCallback on_data, ErrorCallback) override {
    return open(monitor_, std::move(on_data));
  }
  AudioResult<> play_clip(std::shared_ptr<const PcmClip>, float) override { return {}; }
  AudioResult<std::unique_ptr<Subscription>> subscribe(std::function<void(DeviceEvent)>) override {
    return std::unexpected(AudioError{0, "no events"});
  }

 private:
  AudioResult<std::unique_ptr<InputStream>> open(DataCallback& slot, DataCallback on_data) {
    std::lock_guard guard(mu_);
    slot = std::move(on_data);
    return std::make_unique<NoStream>();
  }
  void deliver(const DataCallback& slot, std::span<const std::int16_t> samples) {
    DataCallback callback;
    {
      std::lock_guard guard(mu_);
      callback = slot;
    }
    ASSERT_TRUE(callback) << "the stream was never opened";
    callback(InputBuffer{samples, 1});
  }

  std::mutex mu_;
  DataCallback mic_;
  DataCallback monitor_;
};

// What the far end plays: noise in bursts of 100 to 400 ms with quieter stretches between, the
// same on every run. A canceller that is not lined up with it lets the bursts through.
std::vector<std::int16_t> far_end(std::size_t n) {
  std::vector<std::int16_t> out(n);
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  double level = 1;
  std::size_t left = 0;
  for (auto& s : out) {
    if (left-- == 0) {
      level = level < 1 ? 1 : 0.05;
      left = 4800 + next() % 14400;
    }
    s = static_cast<std::int16_t>(level * (static_cast<double>(next() % 16000) - 8000));
  }
  return out;
}

double rms(std::span<const std::int16_t> s) {
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, s.size())));
}

struct Rig {
  Rig() : unit(make_echo_cancelling_unit(system)) {}
  ~Rig() {
    (void)unit->stop();
    (void)unit->dispose();
  }
  // Starts the unit; its output is gathered in `out`.
  void start() {
    ASSERT_TRUE(unit->bind_device("mic"));
    ASSERT_TRUE(unit->set_input_callback([this](std::uint32_t frames) {
      std::vector<std::int16_t> buffer(frames);
      auto got = unit->render(buffer, frames);
      if (got) out.insert(out.end(), buffer.begin(), buffer.begin() + *got);
      return got ? 0 : -1;
    }));
    ASSERT_TRUE(unit->initialize());
    ASSERT_TRUE(unit->start());
  }
  // Microphone buffer `i`: the far end `kEcho` earlier, at half its level.
  std::vector<std::int16_t> mic(std::size_t i) const {
    std::vector<std::int16_t> b(kBuffer, 0);
    for (std::size_t k = 0; k < kBuffer; ++k) {
      const auto at = static_cast<std::int64_t>(i * kBuffer + k) - kEcho;
      if (at >= 0) b[k] = static_cast<std::int16_t>(far[static_cast<std::size_t>(at)] / 2);
    }
    return b;
  }
  std::span<const std::int16_t> reference(std::size_t from, std::size_t buffers = 1) const {
    return std::span(far).subspan(from * kBuffer, buffers * kBuffer);
  }
  // Buffers [from, to) of both streams, each reference just ahead of its microphone buffer.
  void in_step(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      system.deliver_reference(reference(i));
      system.deliver_mic(mic(i));
    }
  }
  // The echo left in the output over buffers [from, to), against what the microphone heard.
  double echo_db(std::size_t from, std::size_t to) const {
    std::vector<std::int16_t> heard;
    for (std::size_t i = from; i < to; ++i) {
      auto b = mic(i);
      heard.insert(heard.end(), b.begin(), b.end());
    }
    const auto left = std::span(out).subspan(from * kBuffer, (to - from) * kBuffer);
    return 20 * std::log10(std::max(rms(left), 1e-3) / rms(heard));
  }

  HandFedSystem system;
  std::vector<std::int16_t> far = far_end(48000 * 8);
  std::unique_ptr<VoiceProcessingUnit> unit;
  std::vector<std::int16_t> out;
};

// How the monitor is held back while the microphone goes on.
struct Hold {
  const char* name;
  std::size_t buffers;  // microphone buffers that come meanwhile
  bool at_pace;         // one each 10 ms, else all at once (the sound client was not run either)
  std::size_t behind;   // buffers the monitor then comes at its pace, still held back, at first
};

void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

class HeldMonitor : public ::testing::TestWithParam<Hold> {};

// The monitor delivers nothing for a while, then, at once or after coming at its pace still that
// far behind, all it held back. The microphone's buffers of that time go out after their wait with
// the reference they lack counted as silence, or with the reference there; once the monitor has
// caught up the pairing is where it was, so the echo is taken off again. Each hold is longer than
// the pairing could be moved back and still be found again by the delay estimate.
TEST_P(HeldMonitor, TheEchoIsCancelledAgainOnceItCatchesUp) {
  const auto& hold = GetParam();
  Rig rig;
  rig.start();
  if (HasFatalFailure()) return;
  constexpr std::size_t kBefore = 300, kAfter = 300;
  const std::size_t held = hold.buffers;
  rig.in_step(0, kBefore);
  for (std::size_t i = kBefore; i < kBefore + held - 1; ++i) {
    rig.system.deliver_mic(rig.mic(i));
    if (hold.at_pace) std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(50ms);
  rig.system.deliver_mic(rig.mic(kBefore + held - 1));
  for (std::size_t i = 0; i < hold.behind; ++i) {
    rig.system.deliver_reference(rig.reference(kBefore + i));
    rig.system.deliver_mic(rig.mic(kBefore + held + i));
    std::this_thread::sleep_for(10ms);
  }
  const std::size_t caught_up = kBefore + held + hold.behind;
  rig.system.deliver_reference(rig.reference(kBefore + hold.behind, held));
  rig.in_step(caught_up, caught_up + kAfter);
  // All but what may still wait for the reference has gone out.
  const std::size_t out = caught_up + kAfter - 5;
  ASSERT_GE(rig.out.size(), out * kBuffer);

  EXPECT_LT(rig.echo_db(kBefore - 100, kBefore), -20.0) << "cancelled before";
  EXPECT_LT(rig.echo_db(caught_up + 5, caught_up + 55), -20.0) << "right after";
  EXPECT_LT(rig.echo_db(caught_up + 200, out), -20.0) << "and later";
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldMonitor,
                         ::testing::Values(Hold{"both_streams_200ms", 20, false, 0},
                                           Hold{"the_monitor_alone_300ms", 30, true, 0},
                                           Hold{"the_monitor_300ms_then_behind_at_its_pace", 30, true, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::audio
