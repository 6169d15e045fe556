#include "realtime/packetizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace zarn::realtime {
namespace {

std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  std::iota(v.begin(), v.end(), std::int16_t(0));
  return v;
}

// The whole input through `push` in pieces of `piece`, then the flush.
std::vector<std::int16_t> resample(std::uint32_t from, const std::vector<std::int16_t>& input,
                                   std::size_t piece) {
  StreamingLinearResampler r(from, 24000);
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const auto n = std::min(piece, input.size() - at);
    auto part = r.push(std::span(input).subspan(at, n));
    out.insert(out.end(), part.begin(), part.end());
  }
  auto tail = r.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A ramp shows every seam: each output must sit on the line the input draws, however the input
// was cut into chunks.
TEST(Resampler, keeps_no_seams_at_chunk_boundaries_and_flushes_the_last_sample) {
  const auto input = ramp(4410);
  for (const std::uint32_t rate : {24000u, 48000u, 44100u, 16000u, 96000u}) {
    const double ratio = double(rate) / 24000.0;
    for (const std::size_t piece : {input.size(), std::size_t(7), std::size_t(441), std::size_t(480)}) {
      const auto out = resample(rate, input, piece);
      // One output per `ratio` input samples, the last one included through the flush.
      EXPECT_NEAR(double(out.size()), double(input.size()) / ratio, 1.0) << rate << " in " << piece;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const double at = std::min(double(i) * ratio, double(input.size() - 1));
        ASSERT_NEAR(out[i], at, 0.5001) << rate << " in " << piece << " at " << i;
      }
    }
  }
  // 48000 Hz keeps every second sample; 24000 Hz passes everything through as it came.
  EXPECT_EQ(resample(48000, {10, 11, 20, 21, 30, 31}, 2), (std::vector<std::int16_t>{10, 20, 30}));
  EXPECT_EQ(resample(24000, {5, -5, 7}, 1), (std::vector<std::int16_t>{5, -5, 7}));
}

TEST(PcmFrame, is_a_little_endian_count_then_samples_padded_to_a_full_frame) {
  const auto bytes = encode_pcm_frame(std::vector<std::int16_t>{1, -2, 0x1234});
  ASSERT_EQ(bytes.size(), 2404u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x60\x09\x00\x00", 4));  // 2400
  EXPECT_EQ(bytes.substr(4, 6), std::string("\x01\x00\xfe\xff\x34\x12", 6));
  EXPECT_EQ(bytes.substr(10), std::string(2394, '\0'));
}

}  // namespace
}  // namespace zarn::realtime
