/*
 * Checks the path from 16-bit mono samples to a finished Ogg Opus file: silence trimming, loudness
 * normalising, then encoding into a temporary directory that the fixture makes and removes.
 * Written files are judged in three ways: a small parser reads the container's fields, opusinfo
 * and opusdec decode files of nine capture rates, and a second, whole-buffer encoder must produce
 * the same bytes. That encoder shares the normaliser, the header builders and the constants with
 * the tested code, so a change in those shows up in the other tests, not in the byte comparison.
 */
#include "audio_devices/take_encoding.hpp"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cmath>
#include <fstream>
#include <random>

#include "audio_devices/normalizer.hpp"
#include "audio_devices/opus_tools.hpp"
#include "support/log_capture.hpp"
#include "support/signal.hpp"

namespace zarn::audio_devices {
namespace {

namespace fs = std::filesystem;

// One parsed page. Flag 0x02 marks the beginning of the stream and 0x04 its end; the granule is a
// position in 48 kHz samples, pre-skip included.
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
      // A segment of 255 bytes means that the packet goes on, and a shorter one ends it: 255, 255,
      // 90 is one packet of 600 bytes, and a packet of exactly 255 is stored as 255, 0. The clear
      // is needed because a moved-from vector has unspecified contents.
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
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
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
  // 0.1 s is 1,600 samples, too short a silence to cut, so all 9,600 remain. The 0.2 s below goes
  // entirely, not just down to 150 ms: 3,200 samples are cut and the tone's 8,000 stay.
  EXPECT_EQ(trim_silence(silence_then_tone(16000, 0.1, 0.5), 16000).size(), 16000u * 6 / 10);
  EXPECT_EQ(trim_silence(silence_then_tone(16000, 0.2, 0.5), 16000).size(), 8000u);
  EXPECT_EQ(logs.matching("Trimmed silence: 200ms from start, 0ms from end (threshold: 0.005)").size(), 1u);
  auto tail = silence_then_tone(16000, 0, 0.5);
  tail.resize(tail.size() + 16000 * 3 / 10);
  EXPECT_EQ(trim_silence(tail, 16000).size(), 8000u);
  // With no window above the threshold the trim returns nothing; keeping such a take whole is left
  // to the encoder, as the last test shows.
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
  // 0.14 / 0.916 would be 0.15, but the target stops at 0.8, and a falling gain closes 0.08 of the
  // gap per chunk: from 1.63 to about 1.56.
  EXPECT_NEAR(n.gain(), before + (0.8f - before) * 0.08f, 0.01);
  // Below an RMS of 0.018 the target is 1.0.
  AdaptiveAudioNormalizer m;
  // A constant 100 has an RMS of 0.003, for which 0.14 / RMS would be about 46; the lower limit
  // keeps near-silence from being blown up.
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
  // The packets decode to 3,840 samples but the last granule is 3,312, which tells a decoder to
  // drop the final 528 as padding.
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
  // The last page is left out because its granule stops at the end of the take, not at the end of
  // a packet.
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
  // Native rates divide 48,000, so the length scales exactly. Otherwise interpolation covers the n
  // - 1 intervals between samples, plus the first sample: 2.5 s at 44.1 kHz are 110,250 samples,
  // 110,249 × 48000 / 44100 rounds down to 119,998, and 119,999 come out.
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

// The first five rates are encoded as they are, the other four resampled. The rate alone forms the
// test's name, and GoogleTest needs unique names, so a rate can appear just once.
INSTANTIATE_TEST_SUITE_P(Rates, TakeDecodingTest,
                         ::testing::Values(RateCase{8000, 6.0}, RateCase{12000, 0.5}, RateCase{16000, 2.37},
                                           RateCase{24000, 0.75}, RateCase{48000, 2.0}, RateCase{44100, 2.5},
                                           RateCase{22050, 0.33}, RateCase{11025, 2.1}, RateCase{96000, 0.5}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           return std::to_string(info.param.rate) + "Hz";
                         });

// The take encoding as first built, every step on a whole copy of the take: trim, normalise,
// resample, then encode. The streamed encoder must write exactly these bytes.
namespace reference {

// Judges the take in 10 ms windows, the last of which may be short. The rate must be at least 100,
// or the window would have 0 samples and the division below would fail; 11,025 gives 110 samples.
std::vector<std::int16_t> trim(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const auto window = static_cast<std::size_t>(std::floor(rate * 0.01));
  const std::size_t windows = (samples.size() + window - 1) / window;
  std::vector<bool> loud(windows);
  for (std::size_t w = 0; w < windows; ++w) {
    const std::size_t begin = w * window;
    const std::size_t end = std::min(samples.size(), begin + window);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
    loud[w] = std::sqrt(sum / static_cast<double>(end - begin)) > kSilenceThreshold;
  }
  const auto first = std::ranges::find(loud, true);
  // This return also guards the loop below, which walks back from the end until it meets a loud
  // window.
  if (first == loud.end()) return {samples.begin(), samples.end()};  // kept whole
  const auto leading = static_cast<std::size_t>(first - loud.begin());
  std::size_t trailing = 0;
  while (!loud[windows - 1 - trailing]) ++trailing;
  // A long enough silence is cut entirely and a shorter one stays entirely. At 16 kHz, 0.2 s of
  // leading silence is 20 windows of 160 samples, so the start is 3,200.
  const std::size_t start = leading >= kMinSilenceWindows ? leading * window : 0;
  const std::size_t end = trailing >= kMinSilenceWindows
                              ? std::min(samples.size(), (windows - trailing) * window)
                              : samples.size();
  return {samples.begin() + static_cast<long>(start), samples.begin() + static_cast<long>(end)};
}

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::uint32_t rate) {
  const double r = static_cast<double>(rate) / 48000.0;
  const std::size_t last = in.size() - 1;
  // Counts the steps of r that fit between the first and last input sample, plus one for position
  // 0. A single sample gives one output; at 96 kHz r is 2, so every second sample is taken
  // unchanged. An empty input is not allowed, since size() - 1 would wrap round.
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::floor(static_cast<double>(last) / r)) + 1);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double pos = r * static_cast<double>(k);
    const std::size_t i = std::min(static_cast<std::size_t>(std::floor(pos)), last);
    const std::size_t j = std::min(i + 1, last);
    // At 44.1 kHz r is 0.91875, so output 1 is 0.08125 of in[0] plus 0.91875 of in[1].
    const double v = in[i] + (static_cast<double>(in[j]) - in[i]) * (pos - static_cast<double>(i));
    out[k] = static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  }
  return out;
}

std::vector<std::uint8_t> file(std::span<const std::int16_t> samples, std::uint32_t capture_rate) {
  const auto kept = trim(samples, capture_rate);
  AdaptiveAudioNormalizer normalizer;
  // The gain moves once per chunk, so the 20 ms chunk size shapes the output bytes. The lower
  // bound of 1 keeps the loop advancing at rates under 50.
  const std::size_t chunk = std::max<std::size_t>(1, capture_rate / 50);
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 0; i < kept.size(); i += chunk) {
    auto out = normalizer.process(std::span(kept).subspan(i, std::min(chunk, kept.size() - i)));
    pcm.insert(pcm.end(), out.begin(), out.end());
  }
  const bool native = capture_rate == 8000 || capture_rate == 12000 || capture_rate == 16000 ||
                      capture_rate == 24000 || capture_rate == 48000;
  const std::uint32_t rate = native ? capture_rate : 48000;
  if (!native) pcm = resample(pcm, capture_rate);

  int err = 0;
  OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &err);
  EXPECT_EQ(err, OPUS_OK);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(kOpusBitrate));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  // The lookahead is counted at the encoder's rate, but the header wants 48 kHz: 104 samples at 16
  // kHz become 312.
  const auto pre_skip = static_cast<std::uint16_t>(static_cast<std::uint64_t>(lookahead) * 48000 / rate);

  std::vector<std::uint8_t> bytes;
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(kOggSerial));
  ogg_page page;
  // The page points into memory that the stream owns, so its bytes are copied out before the next
  // libogg call on the stream.
  auto put = [&] {
    bytes.insert(bytes.end(), page.header, page.header + page.header_len),
        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
  };
  std::int64_t packetno = 0;
  // Packet number 0 sets the beginning-of-stream flag. Flushing forces a page out at once, which
  // the two headers need because each must stand on a page of its own; without it libogg collects
  // packets until a page is due.
  auto packet = [&](std::vector<std::uint8_t> data, std::int64_t granule, bool flush, bool end) {
    ogg_packet p{data.data(), static_cast<long>(data.size()), packetno == 0, end, granule, packetno};
    ++packetno;
    ogg_stream_packetin(&os, &p);
    if (flush)
      while (ogg_stream_flush(&os, &page) != 0) put();
    else
      while (ogg_stream_pageout(&os, &page) != 0) put();
  };
  packet(opus_head(pre_skip, capture_rate), 0, true, false);
  packet(opus_tags(), 0, true, false);
  const std::size_t frame = rate / 50;
  const std::uint64_t final_granule = pcm.size() * 48000 / rate + pre_skip;
  // Rounded up to cover the pre-skip as well as the take: 1,000 samples at 16 kHz give (3,312 +
  // 959) / 960 = 4 packets.
  const std::uint64_t packets = std::max<std::uint64_t>(1, (final_granule + 959) / 960);
  for (std::uint64_t k = 0; k < packets; ++k) {
    // Zeros stand in for samples past the end: in that example the fourth packet holds samples 960
    // to 999 and 280 zeros.
    std::vector<std::int16_t> in(frame, 0);
    for (std::size_t i = 0; i < frame && k * frame + i < pcm.size(); ++i) in[i] = pcm[k * frame + i];
    std::vector<std::uint8_t> out(4000);
    out.resize(static_cast<std::size_t>(opus_encode(enc, in.data(), static_cast<int>(frame), out.data(),
                                                    static_cast<opus_int32>(out.size()))));
    const bool last = k + 1 == packets;
    packet(std::move(out), static_cast<std::int64_t>(last ? final_granule : (k + 1) * 960), last, last);
  }
  ogg_stream_clear(&os);
  opus_encoder_destroy(enc);
  return bytes;
}

}  // namespace reference

// Speech-like: a tone whose loudness swells and falls (the normaliser moves both ways and clamps
// loud peaks), under noise, between stretches of silence that the trim cuts.
std::vector<std::int16_t> varied_take(std::uint32_t rate, double lead_s, double speech_s, double tail_s) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(rate * lead_s), 0);
  std::mt19937 rng(rate);
  std::normal_distribution<double> noise(0, 0.01);
  const auto n = static_cast<std::size_t>(rate * speech_s);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The loudness swings between 0.02 and 0.92 every 0.7 s. Even at its lowest point the noise,
    // with an RMS of 0.01, lies above the trim's threshold of 0.005.
    const double env = 0.02 + 0.9 * std::pow(std::sin(M_PI * t / 0.7), 2);
    const double v = env * std::sin(2 * M_PI * 220 * t) + noise(rng);
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767));
  }
  out.resize(out.size() + static_cast<std::size_t>(rate * tail_s), 0);
  return out;
}

struct SameBytesCase {
  const char* name;
  std::uint32_t rate;
  double lead_s, speech_s, tail_s;
};

TEST_F(TakeEncodingTest, the_streamed_file_is_byte_for_byte_the_whole_buffer_encoding) {
  testing::LogCapture quiet;
  // Several lengths sit on framing edges: 0.96 s at 48 kHz fills 48 frames exactly, yet the
  // pre-skip calls for one more packet, and 0.013 s at 8 kHz is 104 samples of a 160-sample frame.
  // At 100 Hz a window is one sample and a chunk two.
  const SameBytesCase cases[] = {
      {"48k trimmed both ends", 48000, 0.3, 2.5, 0.4},
      {"48k a frame's multiple", 48000, 0, 0.96, 0},
      {"16k tail trimmed", 16000, 0, 1.77, 0.2},
      {"8k under a frame", 8000, 0, 0.013, 0},
      {"12k", 12000, 0.16, 0.5, 0},
      {"24k", 24000, 0.2, 1.1, 0.15},
      {"44.1k trimmed both ends", 44100, 0.25, 3.1, 0.35},
      {"22.05k", 22050, 0, 0.61, 0.3},
      {"11.025k", 11025, 0.4, 1.3, 0},
      {"96k decimated", 96000, 0.2, 0.7, 0.2},
      {"100 Hz", 100, 0, 3, 0},
      {"44.1k one sample", 44100, 0, 1.0 / 44100, 0},
      {"44.1k silent, kept whole", 44100, 0.5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto take = varied_take(c.rate, c.lead_s, c.speech_s, c.tail_s);
    // Lengths are rounded down, so the one-sample case would be empty if its product came out just
    // below 1.
    ASSERT_FALSE(take.empty());
    auto path = encode_to_opus(take, c.rate, dir_ / c.name);
    ASSERT_TRUE(path) << path.error();
    std::ifstream in(*path, std::ios::binary);
    const std::vector<std::uint8_t> ours((std::istreambuf_iterator<char>(in)), {});
    const auto expected = reference::file(take, c.rate);
    EXPECT_EQ(ours.size(), expected.size());
    EXPECT_TRUE(ours == expected);
  }
}

TEST_F(TakeEncodingTest, bad_input_is_refused_and_leaves_no_file) {
  testing::LogCapture logs;
  EXPECT_EQ(encode_to_opus({}, 16000, dir_).error(), "No audio data");
  EXPECT_EQ(encode_to_opus(std::vector<std::int16_t>(10, 1), 0, dir_).error(), "Invalid sample rate: 0Hz");
  // At 99 Hz a 10 ms window would hold less than one sample; 100 Hz gives exactly one and is
  // accepted below.
  EXPECT_EQ(encode_to_opus(std::vector<std::int16_t>(10, 1), 99, dir_).error(), "Invalid sample rate: 99Hz");
  EXPECT_TRUE(encode_to_opus(test::sine_i16(440, 100, 100, 0.3), 100, dir_ / "slowest"));
  // A regular file in place of a directory makes creating anything below it fail, whatever the
  // user's rights.
  std::ofstream(dir_ / "blocked") << "x";
  auto blocked = encode_to_opus(std::vector<std::int16_t>(1600, 1000), 16000, dir_ / "blocked" / "zarn");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create directory: ")) << blocked.error();
  // The two entries are this blocking file and the directory of the 100 Hz take, so the refused
  // calls left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // and "slowest"
  // A silent take is kept whole, after the warning.
  auto silent = encode_to_opus(std::vector<std::int16_t>(16000, 0), 16000, dir_);
  ASSERT_TRUE(silent);
  EXPECT_EQ(logs.matching("Audio became empty after silence trimming").size(), 1u);
  EXPECT_EQ(read_pages(*silent).back().granule, 312 + 48000);
}

}  // namespace
}  // namespace zarn::audio_devices
