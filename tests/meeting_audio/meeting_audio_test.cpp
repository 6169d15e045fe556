/*
 * Checks the path from raw 16-bit PCM to Ogg Opus: the streaming resampler, the mono and stereo
 * whole-file writers, the padding that aligns two tracks, and the incremental streams. Written
 * files are parsed back for their packets and granules, and several are also decoded to compare
 * length, tone and channel. Positions count at 48 kHz whatever the source rate, with 960 samples
 * to a packet and a pre-skip of 312. The last tests tie the two ways of writing together by
 * requiring identical bytes from both.
 */
#include "meeting_audio/meeting_audio.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

#include "support/log_capture.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/voice_signal.hpp"

namespace zarn::meeting_audio {
namespace {

using namespace std::chrono_literals;
using test::channel;
using test::tone;
using test::tone_level;
using test::write_pcm;

// Feeds the input in cuts of the given size and then flushes, because the resampler holds back
// output that depends on a sample it has not seen yet. The piece size must be above zero or the
// loop would not advance.
std::vector<std::int16_t> resample_in_pieces(std::uint32_t from, std::uint32_t to,
                                             std::span<const std::int16_t> in, std::size_t piece) {
  auto r = StreamingLinearResampler::create(from, to).value();
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < in.size(); i += piece) {
    auto o = r.push(in.subspan(i, std::min(piece, in.size() - i)));
    out.insert(out.end(), o.begin(), o.end());
  }
  auto o = r.flush();
  out.insert(out.end(), o.begin(), o.end());
  return out;
}

TEST(StreamingLinearResampler, ExactValuesAtTheEdges) {
  // For 8000 to 16000, {0, 100} is read at positions 0, 0.5, 1 and 1.5. The push yields 0 and 50;
  // positions from the last sample on wait for the flush, which repeats that sample as 100, 100.
  // For 48000 to 16000 the step is 3, so position 9, the last sample, also comes out only in the
  // flush.
  struct Case {
    std::uint32_t from, to;
    std::vector<std::int16_t> in, pushed, flushed;
  } cases[] = {
      {8000, 16000, {0, 100}, {0, 50}, {100, 100}},
      {48000, 16000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 3, 6}, {9}},
      {16000, 16000, {5, -7, 9}, {5, -7, 9}, {}},
      // Halves round away from zero; extremes stay in range.
      {8000, 16000, {-32768, -32767}, {-32768, -32768}, {-32767, -32767}},
      {8000, 16000, {1, 2}, {1, 2}, {2, 2}},
  };
  for (const auto& c : cases) {
    auto r = StreamingLinearResampler::create(c.from, c.to).value();
    EXPECT_EQ(r.push(c.in), c.pushed) << c.from << "->" << c.to;
    EXPECT_EQ(r.flush(), c.flushed) << c.from << "->" << c.to;
    // A second flush gives nothing, so the held tail cannot be emitted twice.
    EXPECT_TRUE(r.flush().empty());
  }
  EXPECT_EQ(StreamingLinearResampler::create(0, 16000).error(),
            "Invalid sample rates for meeting resampler: from=0 to=16000");
  EXPECT_EQ(StreamingLinearResampler::create(48000, 0).error(),
            "Invalid sample rates for meeting resampler: from=48000 to=0");
}

// However the input is cut, the output is the same, and its length follows the rate ratio.
TEST(StreamingLinearResampler, PiecesDoNotChangeTheOutput) {
  for (std::uint32_t from : {8000u, 16000u, 44100u, 48000u}) {
    for (std::uint32_t to : {16000u, 48000u}) {
      // The extra 7 samples keep the length from being a round half second, so the ratio does not
      // always divide evenly.
      const auto in = tone(440, from, from / 2 + 7);
      const auto whole = resample_in_pieces(from, to, in, in.size());
      // Rounds the ideal length up: 22057 samples from 44100 to 16000 give 8002.5, so 8003 are
      // expected, with one sample of slack.
      const auto expected_len = (static_cast<std::uint64_t>(in.size()) * to + from - 1) / from;
      EXPECT_NEAR(static_cast<double>(whole.size()), static_cast<double>(expected_len), 1.0)
          << from << "->" << to;
      // Pieces of one sample put every interpolation across a push boundary, which fails if the
      // position or the previous sample is not carried over between calls.
      for (std::size_t piece : {1u, 3u, 160u, 441u, 4096u})
        EXPECT_EQ(resample_in_pieces(from, to, in, piece), whole) << from << "->" << to << " piece " << piece;
    }
  }
}

class MeetingWriter : public ::testing::Test {
 protected:
  testing::TempDir dir{"zarn-meeting-audio"};
  std::filesystem::path path(const std::string& name) { return dir.path() / name; }
};

// The granule rules every meeting file follows: headers at 0, packet k at 960 k, the last at
// pre-skip plus the real samples and never past 960 × packets, one stream, checksums good.
void expect_granules(const test::OggSeen& seen, std::uint64_t final_granule) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(seen.ok);
  ASSERT_GE(seen.pages.size(), 3u);
  EXPECT_EQ(seen.pages[0].granule, 0);
  EXPECT_EQ(seen.pages[0].packets, 1);
  EXPECT_EQ(seen.pages[1].granule, 0);
  EXPECT_EQ(seen.pages[1].packets, 1);
  // The first two packets are the headers, so they do not count as audio.
  const auto audio = seen.packets.size() - 2;
  // The last page is left out because its granule is trimmed to the real end and need not be a
  // multiple of 960.
  for (std::size_t i = 2; i + 1 < seen.pages.size(); ++i) {
    EXPECT_FALSE(seen.pages[i].eos);
    EXPECT_EQ(seen.pages[i].granule % 960, 0);
  }
  // A negative granule means the packet carries no position of its own. The index still includes
  // the two headers, so the first audio packet, k = 2, ends at 960.
  for (std::size_t k = 2; k + 1 < seen.packets.size(); ++k)
    if (seen.packets[k].granule >= 0)
      EXPECT_EQ(seen.packets[k].granule, static_cast<std::int64_t>(960 * (k - 1)));
  EXPECT_TRUE(seen.pages.back().eos);
  EXPECT_EQ(seen.pages.back().granule, static_cast<std::int64_t>(final_granule));
  // Together these two bounds demand exactly as many packets as the audio needs. For a final
  // granule of 48312, 51 packets reach 48960 and pass, while 50 reach only 48000 and 52 would be
  // one too many.
  EXPECT_LE(final_granule, 960 * audio);
  EXPECT_GT(final_granule + 960, 960 * audio);
}

TEST_F(MeetingWriter, OneSecondAt48kHz) {
  write_pcm(path("mic.pcm"), tone(440, 48000, 48000));
  const auto written = write_ogg_opus_from_pcm_file(path("mic.pcm"), 48000, path("mic.opus"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 48000u);
  const auto bytes = test::read_bytes(path("mic.opus"));
  const auto seen = test::parse_ogg(bytes);
  // 48000 samples plus the 312 of pre-skip make 48312, which takes 51 packets of 960 after the two
  // headers.
  ASSERT_EQ(seen.packets.size(), 2u + 51);
  // Spelled out as literal bytes, so this check does not lean on opus_head(), which the stereo
  // test uses for its expected value.
  const std::vector<std::uint8_t> head{'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                                       0x38, 0x01, 0x80, 0xbb, 0,   0,   0,   0,   0};
  EXPECT_EQ(seen.packets[0].bytes, head);  // pre-skip 312, input rate 48000
  EXPECT_EQ(seen.packets[1].bytes, opus_tags());
  EXPECT_EQ(seen.packets[1].bytes.size(), 37u);
  EXPECT_EQ(seen.pages[0].serial, 1u);
  expect_granules(seen, 48312);
  struct stat st{};
  // The mask drops the file type bits and leaves the permissions: the recording is readable and
  // writable by its owner only.
  ASSERT_EQ(::stat(path("mic.opus").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Decoded by libopusfile, opusdec and ffmpeg: as long as the source and carrying its tone, for
// every source rate the capture can deliver.
TEST_F(MeetingWriter, MonoDecodesToTheSourceAtEveryRate) {
  for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const std::size_t n = rate * 3 / 2 + 13;  // not a whole frame
    write_pcm(path("t.pcm"), tone(440, rate, n));
    ASSERT_EQ(write_ogg_opus_from_pcm_file(path("t.pcm"), rate, path("t.opus")).value(), n);
    // The mono writer encodes at 16 kHz, so the final granule is three times the resampled length
    // plus the pre-skip. At 48000 Hz, 72013 samples become 24005, which count as 72015 and end at
    // granule 72327.
    const auto resampled = resample_in_pieces(rate, 16000, tone(440, rate, n), n).size();
    expect_granules(test::parse_ogg(test::read_bytes(path("t.opus"))), resampled * 3 + 312);

    const auto decoded = test::decode_with_opusfile(path("t.opus"));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.total, static_cast<std::int64_t>(resampled * 3));
    // Going through 16 kHz rounds the length to a multiple of three, as with 72015 for 72013
    // above, hence the tolerance of 3.
    EXPECT_NEAR(static_cast<double>(decoded.pcm.size()), n * 48000.0 / rate, 3.0);
    const auto body = channel(decoded.pcm, 1, 0);
    // Skips the first 100 ms, where the codec is still settling, and measures one full second,
    // which fits inside the 1.5 seconds decoded.
    const std::span mid(body.data() + 4800, 48000);
    EXPECT_GT(tone_level(mid, 440, 48000), 0.35);
    // A tone that was never in the source must stay near zero, which catches distortion that the
    // 440 Hz check alone would let through.
    EXPECT_LT(tone_level(mid, 1000, 48000), 0.02);

    const auto raw = path("opusdec.raw");
    // The command line tools must be installed: a missing one makes std::system return non-zero,
    // and the test fails rather than being skipped.
    ASSERT_EQ(
        std::system(("opusdec --quiet --rate 48000 " + path("t.opus").string() + " " + raw.string()).c_str()),
        0);
    // Raw output has no header and two bytes per mono sample, so the size must match exactly.
    EXPECT_EQ(std::filesystem::file_size(raw), decoded.pcm.size() * 2);
    const auto ff = path("ffmpeg.wav");
    ASSERT_EQ(std::system(
                  ("ffmpeg -v error -y -i " + path("t.opus").string() + " -ar 48000 " + ff.string()).c_str()),
              0);
    // The WAV size is compared after taking off 44 header bytes, with a tolerance of one
    // 960-sample packet.
    EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(ff) - 44) / 2, decoded.pcm.size(), 960.0);
  }
}

TEST_F(MeetingWriter, MonoEdges) {
  testing::LogCapture logs;
  // 16 kHz is not resampled: 640 samples are two packets plus the padded lookahead packet.
  write_pcm(path("a.pcm"), tone(440, 16000, 640));
  ASSERT_EQ(write_ogg_opus_from_pcm_file(path("a.pcm"), 16000, path("a.opus")).value(), 640u);
  auto seen = test::parse_ogg(test::read_bytes(path("a.opus")));
  EXPECT_EQ(seen.packets.size(), 2u + 3);
  expect_granules(seen, 640 * 3 + 312);

  // Twelve seconds span several pages.
  write_pcm(path("long.pcm"), tone(440, 16000, 16000 * 12));
  ASSERT_EQ(write_ogg_opus_from_pcm_file(path("long.pcm"), 16000, path("long.opus")).value(), 16000u * 12);
  seen = test::parse_ogg(test::read_bytes(path("long.opus")));
  // Two header pages leave at least three pages of audio, so the granule checks on the middle
  // pages really run.
  EXPECT_GE(seen.pages.size(), 5u);
  expect_granules(seen, 16000 * 12 * 3 + 312);

  // Three bytes: one sample and a dropped byte, with the warning.
  std::ofstream(path("odd.pcm"), std::ios::binary) << std::string("\x10\x00\x7f", 3);
  // The return value counts whole samples read from the source, not bytes and not encoded samples.
  ASSERT_EQ(write_ogg_opus_from_pcm_file(path("odd.pcm"), 16000, path("odd.opus")).value(), 1u);
  EXPECT_EQ(
      logs.matching("[meeting-actor] Ignoring trailing odd byte in PCM file " + path("odd.pcm").string())
          .size(),
      1u);

  // An existing output is replaced; a missing PCM file gives the headers and the lookahead packet.
  std::ofstream(path("a.opus"), std::ios::binary) << std::string(100000, 'x');
  ASSERT_EQ(write_ogg_opus_from_pcm_file(path("missing.pcm"), 48000, path("a.opus")).value(), 0u);
  seen = test::parse_ogg(test::read_bytes(path("a.opus")));
  // The new file is far shorter than the 100000 bytes it replaces. Had the old content not been
  // cut off, leftover bytes would follow the last page.
  EXPECT_TRUE(seen.ok);
  EXPECT_EQ(seen.packets.size(), 3u);
  // The end equals the pre-skip, so a decoder has nothing left to play.
  EXPECT_EQ(seen.pages.back().granule, 312);

  // A rate of 0 fails after the header pages were written.
  write_pcm(path("z.pcm"), tone(440, 16000, 100));
  EXPECT_EQ(write_ogg_opus_from_pcm_file(path("z.pcm"), 0, path("z.opus")).error(),
            "Invalid sample rates for meeting resampler: from=0 to=16000");
  // A failure at this point leaves the output on disk holding only its two header packets, so the
  // file's existence does not prove success.
  EXPECT_EQ(test::parse_ogg(test::read_bytes(path("z.opus"))).packets.size(), 2u);

  EXPECT_EQ(write_ogg_opus_from_pcm_file(path("a.pcm"), 16000, dir.path() / "no" / "x.opus").error(),
            "Failed to create Opus file: No such file or directory");
  std::filesystem::create_directory(path("dir.pcm"));
  // Only an absent PCM file counts as an empty recording. A path that exists but cannot be read is
  // an error.
  EXPECT_EQ(write_ogg_opus_from_pcm_file(path("dir.pcm"), 16000, path("d.opus")).error(),
            "Failed to read meeting PCM: Is a directory");
}

TEST(ResolveStereoHeadPad, PadsTheLaterTrack) {
  testing::LogCapture logs;
  const auto t0 = std::chrono::steady_clock::now();
  struct Case {
    // Pads are in 48 kHz samples: 250 ms is 12000 and 21 µs is just over one. The cap is
    // inclusive, so exactly 5 s still gives 240000, while one microsecond more gives no padding at
    // all. A track without a start time also turns padding off.
    std::optional<std::chrono::steady_clock::duration> mic, system;
    std::uint64_t mic_pad, system_pad;
  } cases[] = {
      {0ms, 250ms, 0, 12000}, {250ms, 0ms, 12000, 0},   {0ms, 5s, 0, 240000},     {0ms, 5s + 1us, 0, 0},
      {0ms, 0ms, 0, 0},       {std::nullopt, 1s, 0, 0}, {1s, std::nullopt, 0, 0}, {0ms, 21us, 0, 1},
  };
  for (const auto& c : cases) {
    // Both times are built from the same base, as only their difference matters; an empty value
    // stays empty.
    auto at = [&](auto d) { return d ? std::optional(t0 + *d) : std::nullopt; };
    EXPECT_EQ(resolve_stereo_head_pad(at(c.mic), at(c.system)), std::pair(c.mic_pad, c.system_pad));
  }
  // One match over all rows shows that the row at exactly 5 s does not warn.
  EXPECT_EQ(
      logs.matching("[meeting-actor] Stereo capture-epoch skew 5000001µs exceeds 5000ms cap; skipping head "
                    "padding (likely bogus epoch)")
          .size(),
      1u);
}

TEST_F(MeetingWriter, StereoCarriesEachTrackOnItsChannel) {
  write_pcm(path("mic.pcm"), tone(440, 48000, 48000));
  write_pcm(path("sys.pcm"), tone(1000, 48000, 96000));
  const auto frames = write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 48000, path("sys.pcm"), 48000, 0,
                                                           0, path("mix.opus"));
  ASSERT_TRUE(frames) << frames.error();
  // The stereo writer returns frames of 960 samples, where the mono writer returns samples. The
  // longer track sets the count, 96000 / 960 = 100; the further packet that carries out the
  // lookahead is not included.
  EXPECT_EQ(*frames, 100u);
  const auto seen = test::parse_ogg(test::read_bytes(path("mix.opus")));
  ASSERT_GE(seen.packets.size(), 2u);
  EXPECT_EQ(seen.packets[0].bytes, opus_head(2, 312, 48000));
  EXPECT_EQ(seen.packets[1].bytes, opus_tags());
  expect_granules(seen, 96000 + 312);

  const auto decoded = test::decode_with_opusfile(path("mix.opus"));
  ASSERT_TRUE(decoded.ok);
  ASSERT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.pcm.size(), 2u * 96000);
  const auto left = channel(decoded.pcm, 2, 0);
  const auto right = channel(decoded.pcm, 2, 1);
  // Each window is 0.8 s long and starts 0.1 s into its second, keeping clear of the codec's start
  // and of the point at 48000 where the microphone track ends.
  const std::span first_l(left.data() + 4800, 38400), first_r(right.data() + 4800, 38400);
  const std::span second_l(left.data() + 52800, 38400), second_r(right.data() + 52800, 38400);
  EXPECT_GT(tone_level(first_l, 440, 48000), 0.3);
  EXPECT_LT(tone_level(first_l, 1000, 48000), 0.03);
  EXPECT_GT(tone_level(first_r, 1000, 48000), 0.3);
  EXPECT_LT(tone_level(first_r, 440, 48000), 0.03);
  // The shorter microphone track is filled with silence, so the left channel must be quiet while
  // the right still carries its tone.
  EXPECT_LT(test::rms(second_l), 0.01);
  EXPECT_GT(tone_level(second_r, 1000, 48000), 0.3);
}

// Frame counts and granules over track rates and lengths, including an end exactly on a frame
// boundary, where one all-silent frame carries the lookahead out and is not counted.
TEST_F(MeetingWriter, StereoCountsOverRatesAndLengths) {
  for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
    // Ends on a frame boundary, 700 samples into a frame (the lookahead needs one more frame),
    // and long enough for several pages.
    for (auto [frames48, extra] : {std::pair<std::size_t, std::size_t>{1, 0}, {7, 700}, {600, 0}}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, " << frames48 << " frames + " << extra);
      // Turns a length wanted at 48 kHz into source samples, rounding down: 7 frames plus 700 is
      // 7420, or 6817 samples at 44100 Hz.
      const std::size_t n = (frames48 * 960 + extra) * rate / 48000;
      write_pcm(path("mic.pcm"), tone(300, rate, n));
      // The expected length comes from the resampler itself, since the rounding above can shift
      // it. The piece size is free because cuts do not change the output.
      const auto left48 = resample_in_pieces(rate, 48000, tone(300, rate, n), 4096).size();
      // The system file does not exist, which counts as an empty track and not as a failure.
      const auto frames = write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), rate, path("none.pcm"), 48000,
                                                               0, 0, path("s.opus"))
                              .value();
      EXPECT_EQ(frames, (left48 + 959) / 960);
      const auto seen = test::parse_ogg(test::read_bytes(path("s.opus")));
      expect_granules(seen, left48 + 312);
      const auto silent_tail = frames * 960 - left48;
      // Silence at the end of the last frame can take up the 312 samples of lookahead; with less
      // room, one more packet is needed. For 7420 samples there are 8 frames and 7680 - 7420 = 260
      // spare, so a ninth packet follows.
      EXPECT_EQ(seen.packets.size() - 2, frames + (silent_tail >= 312 ? 0 : 1));
      const auto decoded = test::decode_with_opusfile(path("s.opus"));
      ASSERT_TRUE(decoded.ok);
      // Stereo PCM is interleaved, so there are two values for each moment.
      EXPECT_EQ(decoded.pcm.size(), 2 * left48);
    }
  }
  // Both tracks missing: headers and one silent packet ending at the pre-skip.
  EXPECT_EQ(
      write_stereo_ogg_opus_from_pcm_files(path("x.pcm"), 48000, path("y.pcm"), 48000, 0, 0, path("e.opus"))
          .value(),
      0u);
  const auto seen = test::parse_ogg(test::read_bytes(path("e.opus")));
  EXPECT_EQ(seen.packets.size(), 3u);
  EXPECT_EQ(seen.pages.back().granule, 312);
}

// A system track whose first samples came 250 ms after the microphone's lines up with it: a click
// both tracks heard at the same instant is at the same place in both channels.
TEST_F(MeetingWriter, LateSystemTrackLinesUpWithTheMicrophone) {
  // Makes a silent track with a pulse one millisecond long; the start plus that millisecond must
  // fit within the length.
  auto click = [](std::uint32_t rate, std::size_t n, std::size_t at) {
    std::vector<std::int16_t> s(n, 0);
    for (std::size_t i = at; i < at + rate / 1000; ++i) s[i] = 24000;
    return s;
  };
  // The click at 600 ms of wall time: at 600 ms into the microphone track, 350 ms into the system's.
  write_pcm(path("mic.pcm"), click(16000, 16000, 9600));
  write_pcm(path("sys.pcm"), click(48000, 36000, 16800));
  const auto t0 = std::chrono::steady_clock::now();
  // This yields no padding for the microphone and 12000 samples for the system track, whose click
  // then falls at 12000 + 16800 = 28800. The microphone's click at 9600 of 16 kHz lands there too.
  const auto [mic_pad, sys_pad] = resolve_stereo_head_pad(t0, t0 + 250ms);
  ASSERT_TRUE(write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 16000, path("sys.pcm"), 48000, mic_pad,
                                                   sys_pad, path("s.opus")));
  const auto decoded = test::decode_with_opusfile(path("s.opus"));
  ASSERT_TRUE(decoded.ok);
  // Compares magnitudes, since the strongest decoded sample may be negative.
  auto peak_at = [&](int ch) {
    const auto c = channel(decoded.pcm, 2, ch);
    return std::distance(c.begin(), std::max_element(c.begin(), c.end(), [](double a, double b) {
                           return std::abs(a) < std::abs(b);
                         }));
  };
  // The tolerance of 48 samples is one millisecond, the width of the click itself.
  EXPECT_NEAR(static_cast<double>(peak_at(0)), 28800.0, 48.0);
  EXPECT_NEAR(static_cast<double>(peak_at(1)), static_cast<double>(peak_at(0)), 48.0);
}

TEST_F(MeetingWriter, StereoFailures) {
  write_pcm(path("mic.pcm"), tone(440, 48000, 4800));
  // The stereo path resamples to 48 kHz and not to the mono path's 16 kHz, so the same bad rate is
  // reported with a different target.
  EXPECT_EQ(
      write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 0, path("sys.pcm"), 48000, 0, 0, path("s.opus"))
          .error(),
      "Invalid sample rates for meeting resampler: from=0 to=48000");
  EXPECT_EQ(write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 48000, path("sys.pcm"), 48000, 0, 0,
                                                 dir.path() / "no" / "s.opus")
                .error(),
            "Failed to create stereo Opus file: No such file or directory");
  std::filesystem::create_directory(path("dir.pcm"));
  EXPECT_EQ(write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 48000, path("dir.pcm"), 48000, 0, 0,
                                                 path("s.opus"))
                .error(),
            "Failed to read meeting PCM: Is a directory");
  // An odd trailing byte is dropped silently.
  std::ofstream(path("mic.pcm"), std::ios::binary | std::ios::app) << 'x';
  EXPECT_TRUE(write_stereo_ogg_opus_from_pcm_files(path("mic.pcm"), 48000, path("x.pcm"), 48000, 0, 0,
                                                   path("s.opus")));
}

using zarn::test::voice;

// Fed in any pieces, in any interleaving of the two tracks, the streams write byte for byte the
// file the whole-file writers write from the same tracks.
TEST_F(MeetingWriter, StreamsFedInPiecesWriteTheWholeFileWritersBytes) {
  using Track = StereoOpusStream::Track;
  struct Case {
    std::uint32_t mic_rate;
    std::size_t mic_samples;
    std::size_t system_samples;  // at 48 kHz
    std::uint64_t mic_pad;
    std::uint64_t system_pad;
    std::size_t mic_piece;
    std::size_t system_piece;
  };
  // With padding counted at 48 kHz, the first row has the system end at 108000 against the
  // microphone's 144017; in the second the microphone ends at 100800 and the system at 144005.
  // Sizes such as 777 and 1 make pushes end in the middle of a frame.
  const Case cases[] = {
      {48000, 48000 * 3 + 17, 48000 * 2, 0, 12000, 777, 4800},  // system padded, ends first
      {16000, 16000 * 2, 48000 * 3 + 5, 4800, 0, 160, 1},       // microphone padded, ends first
      {44100, 44100, 0, 0, 0, 4096, 960},                       // no system audio at all
      {16000, 0, 0, 0, 0, 1, 1},                                // nothing recorded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mic_rate << " Hz, " << c.mic_samples << " + " << c.system_samples);
    const auto mic = voice(c.mic_rate, c.mic_samples, 1);
    const auto system = voice(48000, c.system_samples, 2);
    write_pcm(path("mic.pcm"), mic);
    write_pcm(path("sys.pcm"), system);
    const auto whole_mono = write_ogg_opus_from_pcm_file(path("mic.pcm"), c.mic_rate, path("whole.opus"));
    const auto whole_stereo = write_stereo_ogg_opus_from_pcm_files(
        path("mic.pcm"), c.mic_rate, path("sys.pcm"), 48000, c.mic_pad, c.system_pad, path("whole-s.opus"));
    ASSERT_TRUE(whole_mono && whole_stereo);

    auto mono = MonoOpusStream::create(c.mic_rate, path("pieces.opus")).value();
    auto stereo =
        StereoOpusStream::create(c.mic_rate, 48000, c.mic_pad, c.system_pad, path("pieces-s.opus")).value();
    std::size_t at_mic = 0, at_system = 0;
    // Once one track runs out, its pushes are empty and must change nothing. In the second row the
    // microphone is finished after 200 rounds, when the system has supplied only 200 samples, so
    // the stereo stream must cope with one track far ahead. In the last row the loop never runs,
    // and finishing untouched streams must still give a complete file.
    while (at_mic < mic.size() || at_system < system.size()) {
      const auto m = std::span(mic).subspan(at_mic, std::min(c.mic_piece, mic.size() - at_mic));
      const auto y =
          std::span(system).subspan(at_system, std::min(c.system_piece, system.size() - at_system));
      ASSERT_TRUE(mono.push(m));
      ASSERT_TRUE(stereo.push(Track::Mic, m));
      ASSERT_TRUE(stereo.push(Track::System, y));
      at_mic += m.size();
      at_system += y.size();
    }
    // The counts must agree as well: samples for mono, frames for stereo.
    EXPECT_EQ(mono.finish().value(), *whole_mono);
    EXPECT_EQ(stereo.finish().value(), *whole_stereo);
    // Comparing whole files also covers page breaks, granules and checksums, which a comparison of
    // decoded audio would miss.
    EXPECT_EQ(test::read_bytes(path("pieces.opus")), test::read_bytes(path("whole.opus")));
    EXPECT_EQ(test::read_bytes(path("pieces-s.opus")), test::read_bytes(path("whole-s.opus")));
  }
}

}  // namespace
}  // namespace zarn::meeting_audio
