/*
 * Tests resampling, framing for the stream, decoding of whole buffers and replay of meeting files,
 * on audio made in memory. Expected samples are either worked numbers or the result of a second
 * route: the streaming resampler is held against the whole-buffer one, and Ogg replay against the
 * in-memory decoder. Replays run their producer on a second thread that sends through a channel,
 * so the result is read only after that thread is joined. Several refusals are compared by their
 * full text, so a reworded message needs a change here too.
 */
#include "transcription/audio.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <thread>

#include "fakes/transcription_service.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"
#include "transcription/audio_fixtures.hpp"

namespace zarn::transcription {
namespace {

using namespace fixtures;

// Drains a replay into frames, as the request body would.
struct Drained {
  Result<void> result;
  std::vector<std::string> frames;
  std::size_t high_water = 0;
};

// Uses the source up from wherever it stands; a test that has already taken a chunk must open the
// file again for a full replay.
Drained replay(MeetingReplaySource& source, std::uint32_t rate, const StreamProfile& profile) {
  ChunkChannel channel(32);
  Drained d;
  // The lambda writes to `d` by reference from the other thread. Receiving goes on meanwhile, so a
  // replay longer than the channel's 32 places does not wait for room with nobody reading.
  std::jthread producer([&] { d.result = produce_meeting_replay(source, rate, profile, channel); });
  while (auto chunk = channel.receive()) {
    if (!*chunk) break;
    auto f = fakes::parse_frames(**chunk);
    d.frames.insert(d.frames.end(), f.begin(), f.end());
  }
  // `result` may be read only after this, and the channel's highest fill is final by then.
  producer.join();
  d.high_water = channel.high_water();
  return d;
}

// Low byte first. The bytes pass through an unsigned type so that a negative char cannot spread
// its sign: ff ff becomes -1. An odd byte at the end of a frame is dropped.
std::vector<std::int16_t> pcm_of(const std::vector<std::string>& frames) {
  std::vector<std::int16_t> out;
  for (const auto& f : frames)
    for (std::size_t i = 0; i + 1 < f.size(); i += 2)
      out.push_back(
          std::int16_t(std::uint16_t(std::uint8_t(f[i])) | (std::uint16_t(std::uint8_t(f[i + 1])) << 8)));
  return out;
}

// Output k lies at input position k * from / to. From rate 1 to 2 the positions are 0, 0.5, 1,
// 1.5, 2 and 2.5, so the four samples below give six values, and the last input serves only as a
// neighbour.
TEST(Resampling, the_whole_buffer_rule_counts_and_starts_at_the_first_sample) {
  auto x = tone(44100);
  auto y = resample_linear(x, 44100, 24000);
  EXPECT_EQ(y.size(), 24000u);
  EXPECT_EQ(y[0], x[0]);
  // A lone sample has nothing to interpolate towards and comes back once, although the ratio of
  // the rates is three.
  EXPECT_EQ(resample_linear(std::vector<std::int16_t>{7}, 8000, 24000), std::vector<std::int16_t>{7});
  EXPECT_TRUE(resample_linear({}, 8000, 24000).empty());
  // Halfway between 1 and 2 rounds away from zero; between -1 and -2 too.
  EXPECT_EQ(resample_linear(std::vector<std::int16_t>{1, 2, -1, -2}, 1, 2),
            (std::vector<std::int16_t>{1, 2, 2, 1, -1, -2}));
}

TEST(Resampling, the_streaming_form_equals_the_whole_buffer_form_for_any_chunking) {
  // The fixed seed makes the chunk sizes the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {{44100, 24000}, {48000, 16000}, {16000, 48000},
                                                           {8000, 24000},  {22050, 16000}, {48000, 48000}};
  auto x = tone(20000, 0.07, 30000);
  for (auto [from, to] : rates) {
    for (int trial = 0; trial < 3; ++trial) {
      StreamingResampler r(from, to);
      std::vector<std::int16_t> got;
      for (std::size_t at = 0; at < x.size();) {
        // The first trial pushes 1 to 3 samples at a time, so interpolation keeps crossing the
        // border between pushes; the others push up to 5000. The minimum keeps the last chunk
        // inside the input.
        std::size_t n = std::min<std::size_t>(x.size() - at, 1 + rng() % (trial == 0 ? 3 : 5000));
        r.push(std::span(x).subspan(at, n), got);
        at += n;
      }
      // Must follow the last push and come before the comparison, as it completes the output.
      r.finish(got);
      EXPECT_EQ(got, resample_linear(x, from, to)) << from << "->" << to << " trial " << trial;
    }
  }
}

TEST(StreamBody, frames_are_full_size_padded_and_empty_audio_sends_nothing) {
  // 50 ms at 24000 Hz is 1200 samples or 2400 bytes a frame. The 1201 samples below thus need a
  // second frame, with one real sample and 1199 zeros.
  const StreamProfile pcm24{StreamCodec::PcmS16le, 24000, 50};
  std::vector<std::int16_t> x(1201, 3);
  auto body = build_realtime_stream_body(x, 24000, pcm24);
  ASSERT_TRUE(body) << body.error();
  auto frames = fakes::parse_frames(*body);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), 2400u);
  auto tail = pcm_of({frames[1]});
  ASSERT_EQ(tail.size(), 1200u);
  EXPECT_EQ(tail[0], 3);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), 1199);

  // No audio is a success with an empty body, not one frame of padding; a source rate of zero is
  // an error.
  EXPECT_EQ(build_realtime_stream_body({}, 16000, pcm24).value(), "");
  EXPECT_EQ(build_realtime_stream_body(x, 0, pcm24).error(),
            "Invalid sample rates for resampler: from=0 to=24000");

  // One second in 20 ms packets is 50 packets, and decoding them must give back the full 48000
  // samples.
  const StreamProfile opus{StreamCodec::Opus, 48000, 20};
  auto packets = fakes::parse_frames(build_realtime_stream_body(tone(48000), 48000, opus).value());
  EXPECT_EQ(packets.size(), 50u);
  for (const auto& p : packets) EXPECT_LE(p.size(), 4000u);
  EXPECT_EQ(fakes::decode_opus_packets(packets, 48000).size(), 48000u);
}

TEST(Decoding, reads_wav_and_ogg_opus_and_names_what_it_refuses) {
  // The channels are averaged towards zero: (-1 + 0) / 2 gives 0 and (100 + 300) / 2 gives 200.
  // The 7 has no partner and is kept as it is.
  auto stereo = decode_audio_to_mono_i16(as_bytes(wav_i16(2, 16000, {-1, 0, 100, 300, 7})));
  ASSERT_TRUE(stereo) << stereo.error();
  EXPECT_EQ(stereo->samples, (std::vector<std::int16_t>{0, 200, 7}));
  EXPECT_EQ(stereo->sample_rate, 16000u);

  // The cuts are chosen by offset: 30 bytes end inside the fmt fields, which span 20 to 36, and 47
  // bytes leave one and a half samples after the 44-byte header. A bad Ogg page gets the same text
  // as a file of another kind.
  const std::pair<std::string, std::string> refused[] = {
      {wav_bytes(1, 8000, 8, "abcd"),
       "Unsupported WAV format for realtime upload (sample_format=Int, bits_per_sample=8)"},
      {wav_bytes(1, 8000, 32, std::string(8, '\0'), 3),
       "Unsupported WAV format for realtime upload (sample_format=Float, bits_per_sample=32)"},
      {wav_bytes(1, 0, 16, "ab"), "Invalid WAV sample rate: 0"},
      {wav_i16(1, 8000, {1, 2}).substr(0, 30),
       "Failed to read WAV audio: unexpected end of file in fmt chunk"},
      {wav_i16(1, 8000, {1, 2, 3}).substr(0, 47),
       "Failed to decode WAV samples: unexpected end of file in sample data"},
      {"ID3\x04 not audio", "Realtime streaming upload requires WAV or Ogg Opus audio"},
      {"OggS but not a page", "Realtime streaming upload requires WAV or Ogg Opus audio"},
      {ogg_opus_bytes(3, 312, 2), "Unsupported Opus channel count for realtime upload: 3"},
  };
  for (const auto& [bytes, error] : refused) {
    auto r = decode_audio_to_mono_i16(as_bytes(bytes));
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(parse_opus_ident(opus_head(1, 312)).value().pre_skip, 312);
  // Eighteen bytes are one short of the smallest header, and the signature is wrong as well.
  EXPECT_EQ(parse_opus_ident(std::vector<std::uint8_t>(18, 'O')).error(),
            "Missing Opus identification header");
}

// Decodes `bytes` with room for 256 MiB more only: 0 when the decoder refuses them as cut short,
// 1 for any other outcome, 3 when the limit could not be set. Under the address sanitizer, whose
// shadow memory does not fit under an address-space limit, the heap's own peak is the measure.
int decode_cut_short_within_256_mib(const std::string& bytes) {
  constexpr rlim_t kRoom = rlim_t(256) << 20;
#ifdef ZARN_PEAK_MEMORY_FROM_HEAP
  // Made before the decoding, so that the growth measured is the decoder's.
  const testing::PeakMemory peak;
  auto r = decode_audio_to_mono_i16(as_bytes(bytes));
  if (peak.growth() > std::int64_t(kRoom)) return 1;
#else
  // Zero also stands for "could not be read" and leads to the answer 3 below.
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // The limit covers the whole address space, so what is already mapped must be added: 25600 pages
  // of 4096 bytes are 100 MiB, giving a limit of 356 MiB.
  const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + kRoom;
  // The hard limit is lowered too, and an ordinary process cannot raise it again; call this only
  // in a process that is about to end.
  const rlimit limit{room, room};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  auto r = decode_audio_to_mono_i16(as_bytes(bytes));
#endif
  return !r && r.error() == "Failed to decode WAV samples: unexpected end of file in sample data" ? 0 : 1;
}

// A header that claims 1 GiB of samples in a 48-byte file must not make the decoder ask for them
// (in a child, so that a regression fails the test rather than the run).
TEST(Decoding, a_wav_header_that_claims_more_samples_than_are_present_allocates_only_what_is_there) {
  std::string claimed = wav_i16(1, 16000, {1, 2});
  ASSERT_EQ(claimed.size(), 48u);
  const std::uint32_t gib = 1u << 30;
  // Overwrites the size field of the data chunk at offset 40, low byte first: 00 00 00 40. The
  // size check above makes sure the header still has the layout this relies on.
  for (int i = 0; i < 4; ++i) claimed[40 + i] = char((gib >> (8 * i)) & 0xff);
  // The memory limit is set in the child alone. _Exit ends it with the returned code and skips
  // destructors and exit handlers.
  EXPECT_EXIT(std::_Exit(decode_cut_short_within_256_mib(claimed)), ::testing::ExitedWithCode(0), "");
}

TEST(Replay, a_stereo_ogg_opus_file_gives_the_same_samples_as_the_in_memory_decoder) {
  testing::TempDir dir;
  const auto bytes = ogg_opus_bytes(2, 312, 120);
  auto path = write_file(dir / "meeting.ogg", bytes);
  auto whole = decode_audio_to_mono_i16(as_bytes(bytes));
  ASSERT_TRUE(whole) << whole.error();
  // 115200 decoded samples less the pre-skip of 312 leave 114888, which is also the length behind
  // the duration below.
  EXPECT_EQ(whole->samples.size(), 120u * 960 - 312);

  auto opened = MeetingReplaySource::open(path);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_DOUBLE_EQ(opened->duration_seconds, (120.0 * 960 - 312) / 48000);
  auto first = opened->source.next_chunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 648u);  // 960 frames less the 312 of pre-skip

  // The chunk taken above has moved the first source on, so the replay needs a newly opened one.
  auto again = MeetingReplaySource::open(path);
  auto d = replay(again->source, 48000, {StreamCodec::PcmS16le, 48000, 20});
  ASSERT_TRUE(d.result) << d.result.error();
  // At 960 samples a frame, 114888 samples fill 119 frames and part of another; the replay gives
  // 115200, the last 312 of them padding.
  auto got = pcm_of(d.frames);
  got.resize(whole->samples.size());  // the last frame is padded
  EXPECT_EQ(got, whole->samples);
  EXPECT_LE(d.high_water, 32u);
}

TEST(Replay, wav_sources_pass_through_resample_pad_and_refuse_what_they_cannot_read) {
  testing::TempDir dir;
  auto x = tone(10000);
  auto same = MeetingReplaySource::open(write_file(dir / "a.wav", wav_i16(1, 48000, x)));
  ASSERT_TRUE(same) << same.error();
  auto d = replay(same->source, same->sample_rate, {StreamCodec::PcmS16le, 48000, 20});
  ASSERT_TRUE(d.result);
  auto got = pcm_of(d.frames);
  // The 10000 samples are padded to 11 frames, or 10560 samples, so only the beginning is
  // compared.
  EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 10000), x);  // no interpolation

  auto other = MeetingReplaySource::open(write_file(dir / "b.wav", wav_i16(2, 44100, {1, 2, 3, 4, 5, 6, 9})));
  ASSERT_TRUE(other);
  // Seven stereo samples count as four frames, the incomplete one included.
  EXPECT_DOUBLE_EQ(other->duration_seconds, 4.0 / 44100);
  auto mono = other->source.next_chunk();
  // 1.5, 3.5 and 5.5 are cut towards zero, as in the in-memory decoder.
  EXPECT_EQ(*mono, (std::vector<std::int16_t>{1, 3, 5, 9}));  // the odd last sample stands alone

  auto one = MeetingReplaySource::open(write_file(dir / "c.wav", wav_i16(1, 8000, {1234})));
  auto single = replay(one->source, 8000, {StreamCodec::PcmS16le, 24000, 50});
  ASSERT_EQ(single.frames.size(), 1u);
  EXPECT_EQ(pcm_of(single.frames)[0], 1234);
  // A WAV file without samples opens normally and then sends no frame at all.
  auto none = MeetingReplaySource::open(write_file(dir / "d.wav", wav_i16(1, 8000, {})));
  EXPECT_TRUE(replay(none->source, 8000, {StreamCodec::PcmS16le, 24000, 50}).frames.empty());

  // Refusals come from open() itself, before a replay starts. The WAV text differs from the
  // in-memory decoder's, while the Opus one is the same.
  EXPECT_EQ(MeetingReplaySource::open(write_file(dir / "e.wav", wav_bytes(1, 8000, 8, "ab"))).error(),
            "Unsupported WAV format for meeting replay");
  EXPECT_EQ(MeetingReplaySource::open(write_file(dir / "f.ogg", ogg_opus_bytes(3, 0, 1))).error(),
            "Unsupported Opus channel count for realtime upload: 3");
  EXPECT_EQ(MeetingReplaySource::open(write_file(dir / "g.mp3", "ID3 and then some")).error(),
            "Realtime streaming upload requires WAV or Ogg Opus audio");
  EXPECT_FALSE(MeetingReplaySource::open(write_file(dir / "h", "short")));
  EXPECT_FALSE(MeetingReplaySource::open(dir / "missing.ogg"));
}

TEST(Replay, stops_when_the_request_side_goes_away) {
  testing::TempDir dir;
  // Thirty seconds make 300 frames of 100 ms, far more than the channel's 32, so the producer
  // still has audio left when the receiver goes.
  auto opened = MeetingReplaySource::open(write_file(dir / "long.wav", wav_i16(1, 16000, tone(16000 * 30))));
  ASSERT_TRUE(opened);
  ChunkChannel channel(32);
  Result<void> result;
  std::jthread producer([&] {
    result = produce_meeting_replay(opened->source, 16000, {StreamCodec::PcmS16le, 16000, 100}, channel);
  });
  // Waiting for one chunk proves that the replay is under way before it is interrupted.
  ASSERT_TRUE(channel.receive().value().has_value());
  // Must come before the join: nobody reads any more, and a producer waiting for room has to be
  // released.
  channel.drop_receiver();
  producer.join();
  ASSERT_FALSE(result);
  // Either text is accepted; the test does not fix which one an interrupted replay reports.
  EXPECT_TRUE(result.error() == "Meeting replay upload closed" ||
              result.error() == "Meeting replay upload cancelled")
      << result.error();
}

}  // namespace
}  // namespace zarn::transcription
