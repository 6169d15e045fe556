#include "audio_devices/take_encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio_devices/normalizer.hpp"
#include "audio_devices/opus_tools.hpp"
#include "support/log_capture.hpp"
#include "support/signal.hpp"

namespace zarn::audio_devices {
namespace {

namespace fs = std::filesystem;

struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::vector<std::vector<std::uint8_t>> packets;  // packets completed on this page
};

// The pages of an Ogg file (single stream, no packet spans pages at these sizes).
std::vector<Page> read_pages(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at + 27 <= b.size()) {
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4), "OggS");
    Page p;
    p.flags = b[at + 5];
    for (int i = 7; i >= 0; --i) p.granule = (p.granule << 8) | b[at + 6 + static_cast<std::size_t>(i)];
    const std::size_t segments = b[at + 26];
    std::size_t body = at + 27 + segments;
    std::vector<std::uint8_t> packet;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t len = b[at + 27 + s];
      packet.insert(packet.end(), b.begin() + static_cast<long>(body),
                    b.begin() + static_cast<long>(body + len));
      body += len;
      if (len < 255) {
        p.packets.push_back(std::move(packet));
        packet.clear();
      }
    }
    pages.push_back(std::move(p));
    at = body;
  }
  return pages;
}

class TakeEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarn-take-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::vector<std::int16_t> silence_then_tone(std::uint32_t rate, double silence_s, double tone_s) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate * silence_s), 0);
  auto tone = test::sine_i16(440, rate, static_cast<std::size_t>(rate * tone_s), 0.3);
  out.insert(out.end(), tone.begin(), tone.end());
  return out;
}

TEST_F(TakeEncodingTest, silence_is_cut_only_from_150_ms_on) {
  testing::LogCapture logs;
  EXPECT_EQ(trim_silence(silence_then_tone(16000, 0.1, 0.5), 16000).size(), 16000u * 6 / 10);
  EXPECT_EQ(trim_silence(silence_then_tone(16000, 0.2, 0.5), 16000).size(), 8000u);
  EXPECT_EQ(logs.matching("Trimmed silence: 200ms from start, 0ms from end (threshold: 0.005)").size(), 1u);
  auto tail = silence_then_tone(16000, 0, 0.5);
  tail.resize(tail.size() + 16000 * 3 / 10);
  EXPECT_EQ(trim_silence(tail, 16000).size(), 8000u);
  EXPECT_TRUE(trim_silence(std::vector<std::int16_t>(16000, 100), 16000).empty());  // RMS 0.003
}

TEST(Normalizer, moves_towards_its_target_and_keeps_peaks_under_095) {
  AdaptiveAudioNormalizer n;
  EXPECT_TRUE(n.process({}).empty());
  // Quiet speech (RMS 0.05): target 2.8, gain rises by 0.35 of the gap.
  auto quiet = test::sine_i16(440, 16000, 320, 0.05 * std::sqrt(2.0));
  n.process(quiet);
  EXPECT_NEAR(n.gain(), 1.0 + (0.14 / 0.05 - 1.0) * 0.35, 0.01);
  // A loud chunk is limited to 0.95 / peak while the stored gain only falls slowly.
  const float before = n.gain();
  std::vector<std::int16_t> loud(320, 30000);
  auto out = n.process(loud);
  EXPECT_NEAR(out[0], std::round(30000 * (0.95 / (30000 / 32768.0))), 1);
  EXPECT_NEAR(n.gain(), before + (0.8f - before) * 0.08f, 0.01);
  // Below an RMS of 0.018 the target is 1.0.
  AdaptiveAudioNormalizer m;
  m.process(std::vector<std::int16_t>(320, 100));
  EXPECT_FLOAT_EQ(m.gain(), 1.0f);
}

TEST_F(TakeEncodingTest, headers_pages_granules_and_end_of_stream_follow_the_ogg_opus_mapping) {
  auto path = encode_to_opus(test::sine_i16(440, 16000, 1000, 0.3), 16000, dir_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).parent_path(), dir_);
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("audio-recording-"));
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto pages = read_pages(*path);
  ASSERT_GE(pages.size(), 3u);
  ASSERT_EQ(pages[0].packets.size(), 1u);
  const auto& head = pages[0].packets[0];
  ASSERT_EQ(head.size(), 19u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
  const std::uint16_t pre_skip = head[10] | (head[11] << 8);
  EXPECT_EQ(pre_skip, 312);  // the encoder's 6.5 ms lookahead at 48 kHz
  EXPECT_EQ(head[8], 1);     // version
  EXPECT_EQ(head[9], 1);     // mono
  EXPECT_EQ(head[12] | (head[13] << 8) | (head[14] << 16) | (head[15] << 24), 16000);
  EXPECT_EQ(head[16] | (head[17] << 8), 0);  // output gain
  EXPECT_EQ(head[18], 0);                    // channel mapping family
  EXPECT_EQ(pages[0].granule, 0);
  EXPECT_EQ(pages[0].flags, 0x02);  // beginning of stream
  ASSERT_EQ(pages[1].packets.size(), 1u);
  const auto& tags = pages[1].packets[0];
  ASSERT_EQ(tags.size(), 33u);
  EXPECT_EQ(std::string(tags.begin(), tags.begin() + 8), "OpusTags");
  EXPECT_EQ(tags[8] | (tags[9] << 8) | (tags[10] << 16) | (tags[11] << 24), 17);
  EXPECT_EQ(std::string(tags.begin() + 12, tags.begin() + 29), "zarn-opus-encoder");
  EXPECT_EQ(tags[29] | tags[30] | tags[31] | tags[32], 0);  // no comments
  EXPECT_EQ(pages[1].granule, 0);
  std::size_t audio_packets = 0;
  for (std::size_t i = 2; i < pages.size(); ++i) {
    audio_packets += pages[i].packets.size();
    EXPECT_EQ((pages[i].flags & 0x04) != 0, i + 1 == pages.size());
  }
  // 1,000 samples at 16 kHz are 3,000 at 48 kHz; four 20 ms packets decode 3,840 >= 312 + 3,000.
  EXPECT_EQ(audio_packets, 4u);
  EXPECT_EQ(pages.back().granule, 312 + 3000);
}

struct RateCase {
  std::uint32_t rate;
  double seconds;
};

class TakeDecodingTest : public TakeEncodingTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TakeDecodingTest, standard_tools_accept_the_file_and_decode_its_length_and_tone) {
  const auto c = GetParam();
  const auto n = static_cast<std::size_t>(c.rate * c.seconds);
  auto path = encode_to_opus(test::sine_i16(440, c.rate, n, 0.3), c.rate, dir_);
  ASSERT_TRUE(path) << path.error();
  // The header keeps the capture's own rate, resampled or not. Every page but the last counts the
  // 48 kHz samples its packets decode to, from 0 and pre-skip included; the last one the pre-skip
  // and the take.
  const auto pages = read_pages(*path);
  ASSERT_GE(pages.size(), 3u);
  const auto& head = pages[0].packets.at(0);
  EXPECT_EQ(static_cast<std::uint32_t>(head[12] | (head[13] << 8) | (head[14] << 16) | (head[15] << 24)),
            c.rate);
  const std::uint16_t pre_skip = static_cast<std::uint16_t>(head[10] | (head[11] << 8));
  // A page holds at most 255 packets (5.1 s), so a longer take spans several.
  if (c.seconds > 5.1) EXPECT_GT(pages.size(), 3u);
  std::int64_t packets48 = 0;
  for (std::size_t i = 2; i + 1 < pages.size(); ++i) {
    packets48 += static_cast<std::int64_t>(pages[i].packets.size()) * 960;
    EXPECT_EQ(pages[i].granule, packets48) << "page " << i;
  }
  const auto decoded = test::decode_with_standard_tools(*path, dir_);
  ASSERT_TRUE(decoded.accepted()) << decoded.info;
  const auto& pcm = decoded.pcm;
  // Exactly the take's samples at 48 kHz: the pre-skip and the padding are both trimmed.
  const bool native =
      c.rate == 8000 || c.rate == 12000 || c.rate == 16000 || c.rate == 24000 || c.rate == 48000;
  const std::size_t expected = native ? n * 48000 / c.rate : (n - 1) * 48000 / c.rate + 1;
  EXPECT_EQ(pcm.size(), expected) << c.rate;
  EXPECT_EQ(pages.back().granule, static_cast<std::int64_t>(pre_skip + expected));
  auto x = test::to_float(pcm);
  std::span<const float> mid(x.data() + x.size() / 5, x.size() * 3 / 5);
  EXPECT_NEAR(test::tone_frequency(mid, 48000), 440.0, 4.4);
  // The normaliser lifts RMS 0.21 towards 0.14 × its clamp; never clipped.
  EXPECT_GT(test::rms(mid), 0.1);
  EXPECT_LT(test::peak(mid), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Rates, TakeDecodingTest,
                         ::testing::Values(RateCase{8000, 6.0}, RateCase{12000, 0.5}, RateCase{16000, 2.37},
                                           RateCase{24000, 0.75}, RateCase{48000, 2.0}, RateCase{44100, 2.5},
                                           RateCase{22050, 0.33}, RateCase{11025, 2.1}, RateCase{96000, 0.5}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return std::to_string(info.param.rate) + "Hz";
                         });

TEST_F(TakeEncodingTest, bad_input_is_refused_and_leaves_no_file) {
  testing::LogCapture logs;
  EXPECT_EQ(encode_to_opus({}, 16000, dir_).error(), "No audio data");
  EXPECT_EQ(encode_to_opus(std::vector<std::int16_t>(10, 1), 0, dir_).error(), "Invalid sample rate: 0Hz");
  EXPECT_EQ(encode_to_opus(std::vector<std::int16_t>(10, 1), 99, dir_).error(), "Invalid sample rate: 99Hz");
  EXPECT_TRUE(encode_to_opus(test::sine_i16(440, 100, 100, 0.3), 100, dir_ / "slowest"));
  std::ofstream(dir_ / "blocked") << "x";
  auto blocked = encode_to_opus(std::vector<std::int16_t>(1600, 1000), 16000, dir_ / "blocked" / "zarn");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create directory: ")) << blocked.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // and "slowest"
  // A silent take is kept whole, after the warning.
  auto silent = encode_to_opus(std::vector<std::int16_t>(16000, 0), 16000, dir_);
  ASSERT_TRUE(silent);
  EXPECT_EQ(logs.matching("Audio became empty after silence trimming").size(), 1u);
  EXPECT_EQ(read_pages(*silent).back().granule, 312 + 48000);
}

}  // namespace
}  // namespace zarn::audio_devices
