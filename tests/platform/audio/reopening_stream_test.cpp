// A record stream that outlives its device on a private sound server: while the device cannot be
// had it is asked for once a poll, not over and over, the time away goes on as silence, and the
// stream is back once the device returns.

#include "platform/audio/reopening_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/audio/pulse_audio_system.hpp"
#include "support/pulse_server.hpp"

namespace zarn::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Loss { Unplugged, ServerGone };

struct Case {
  const char* name;
  Loss loss;
  // Whether the stream's choice of device looks for it in the list (none while it is gone) or
  // names it anyway (its opening fails).
  bool looks_in_the_list;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReopeningStreamOnTheServer : public ::testing::TestWithParam<Case> {};

TEST_P(ReopeningStreamOnTheServer, a_device_away_is_asked_for_once_a_poll_and_taken_back) {
  const auto& c = GetParam();
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseAudioSystem system(server.address());
  const StreamConfig config{1, 48000, SampleFormat::I16};
  std::atomic<int> asked{0};
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> silence{0};
  auto stream = ReopeningStream::open(
      "zmic", config.sample_rate, ReopeningStream::Follow::Device,
      [&]() -> std::optional<std::string> {
        ++asked;
        if (!c.looks_in_the_list) return "zmic";
        if (auto list = system.devices())
          for (const auto& d : *list)
            if (d.key == "zmic") return d.key;
        return std::nullopt;
      },
      [&](const std::string& key, DataCallback data, ErrorCallback error) {
        ++asked;
        return system.open_input(key, config, std::move(data), std::move(error));
      },
      {[&](const InputBuffer& b) { delivered += std::get<std::span<const std::int16_t>>(b.samples).size(); },
       {},
       [&](std::size_t frames) { silence += frames; }});
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE((*stream)->play());

  auto wait_for_audio = [&] {
    const auto from = delivered.load();
    const auto deadline = Clock::now() + 10s;
    while (delivered.load() < from + 4800 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return delivered.load() >= from + 4800;
  };
  ASSERT_TRUE(wait_for_audio());

  if (c.loss == Loss::Unplugged) {
    server.unload(server.module_of("zmic"));
  } else {
    server.stop();
  }
  std::this_thread::sleep_for(300ms);  // the loss is seen and the first attempts made
  const int before = asked.load();
  const auto silent_before = silence.load();
  std::this_thread::sleep_for(1s);
  // One attempt a poll of 100 ms, with room for a late one; not a loop that asks at once again.
  EXPECT_LE(asked.load() - before, 2 * 1000 / static_cast<int>(kReopenPoll.count()));
  // The second away came as silence while it passed, give or take a poll on a loaded machine.
  const auto silent = static_cast<double>(silence.load() - silent_before) / config.sample_rate;
  EXPECT_GT(silent, 0.5);
  EXPECT_LT(silent, 1.5);

  if (c.loss == Loss::Unplugged) {
    ASSERT_FALSE(server.load_mic({"zmic", "Zarn Virtual Mic", 48000, 1}).empty());
  } else {
    ASSERT_TRUE(server.restart()) << server.failure();
    server.start_feed(440, test::PulseServer::Wake::No);
  }
  EXPECT_TRUE(wait_for_audio()) << "not back with the device";
  EXPECT_EQ((*stream)->key(), "zmic");
}

INSTANTIATE_TEST_SUITE_P(Losses, ReopeningStreamOnTheServer,
                         ::testing::Values(Case{"unplugged_and_not_listed", Loss::Unplugged, true},
                                           Case{"unplugged_and_named_anyway", Loss::Unplugged, false},
                                           Case{"server_gone_and_named_anyway", Loss::ServerGone, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::audio
