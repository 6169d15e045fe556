#include "platform/audio/echo_delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace zarn::audio {
namespace {

constexpr std::size_t kChunk = 480;  // both streams arrive in 10 ms buffers
constexpr std::ptrdiff_t kMs = 48;

// Speech-like far-end sound: noise in bursts of 60 to 300 ms at varying levels, with pauses.
std::vector<std::int16_t> bursts(std::size_t samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 1);
  std::uniform_int_distribution<std::size_t> length(60 * kMs, 300 * kMs);
  std::uniform_real_distribution<float> level(0, 6000);
  std::vector<std::int16_t> out;
  while (out.size() < samples) {
    const auto n = length(rng);
    const float gain = out.size() / n % 3 == 2 ? 0 : level(rng);
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::int16_t>(gain * noise(rng)));
  }
  out.resize(samples);
  return out;
}

struct Case {
  const char* name;
  std::ptrdiff_t delay_ms;  // negative: the echo comes before the reference paired with it
  bool echo;                // the microphone hears the reference
  bool silent_far;          // nothing plays
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class EchoDelay : public ::testing::TestWithParam<Case> {};

// Three seconds of both streams arriving together; the microphone holds the reference `delay`
// later at a third of its level over its own quiet noise. Every estimate lands within one 10 ms
// buffer of the true delay (the reference buffer that arrives with the echo counts as no delay),
// and without an echo there is none.
TEST_P(EchoDelay, finds_the_echo_delay_or_reports_nothing) {
  const auto c = GetParam();
  const std::size_t total = 3 * 48000;
  auto far = bursts(total, 7);
  if (c.silent_far) far.assign(total, 0);
  const auto other = bursts(total, 99);
  std::mt19937 rng(3);
  std::normal_distribution<float> floor_noise(0, 30);
  std::vector<std::int16_t> mic(total);
  const auto delay = c.delay_ms * kMs;
  for (std::size_t i = 0; i < total; ++i) {
    const auto from = static_cast<std::ptrdiff_t>(i) - delay;
    const bool heard = from >= 0 && from < static_cast<std::ptrdiff_t>(total);
    const float echo = c.echo ? (heard ? far[static_cast<std::size_t>(from)] / 3.0F : 0) : other[i] / 3.0F;
    mic[i] = static_cast<std::int16_t>(echo + floor_noise(rng));
  }

  EchoDelayEstimator estimator;
  std::vector<std::ptrdiff_t> estimates;
  for (std::size_t at = 0; at + kChunk <= total; at += kChunk) {
    estimator.add_reference(std::span(far).subspan(at, kChunk));
    if (auto e = estimator.add_microphone(std::span(mic).subspan(at, kChunk),
                                          static_cast<std::int64_t>(at + kChunk)))
      estimates.push_back(*e);
  }
  if (!c.echo || c.silent_far) {
    EXPECT_TRUE(estimates.empty()) << "first estimate " << estimates.front();
    return;
  }
  // A second of history is needed, then one estimate every quarter second.
  EXPECT_GE(estimates.size(), 6u);
  for (auto e : estimates) {
    EXPECT_GE(e + 5 * kMs, delay);
    EXPECT_LE(e, delay + 15 * kMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoDelay,
                         ::testing::Values(Case{"none", 0, true, false}, Case{"near", 30, true, false},
                                           Case{"before_its_reference", -30, true, false},
                                           Case{"far_before_its_reference", -120, true, false},
                                           Case{"in_filter", 90, true, false},
                                           Case{"past_filter", 200, true, false},
                                           Case{"long", 420, true, false},
                                           Case{"unrelated_microphone", 200, false, false},
                                           Case{"nothing_plays", 200, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::audio
