#include "meeting_storage/live_encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "storage_fixture.hpp"
#include "support/voice_signal.hpp"

namespace zarn::meeting_storage::testing {
namespace {

using Pads = std::pair<std::uint64_t, std::uint64_t>;

using zarn::test::voice;

constexpr Pads kStopPads{0, 4800};  // the system audio began 100 ms after the microphone
constexpr int kSeconds = 6;
constexpr double kTailSeconds = 0.5;

// One recording's raw tracks as the checkpoint writes them: appended a second at a time, each
// append counted once it is in the file.
struct Recorded {
  MeetingRecoverySession session;
  CommittedSamples mic = std::make_shared<std::atomic<std::uint64_t>>(0);
  CommittedSamples system = std::make_shared<std::atomic<std::uint64_t>>(0);

  void append(const std::vector<std::int16_t>& m, const std::vector<std::int16_t>& y) const {
    ASSERT_TRUE(append_pcm_samples(session.mic_pcm_path, m, fs::system_calls()));
    mic->fetch_add(m.size());
    ASSERT_TRUE(append_pcm_samples(session.system_pcm_path, y, fs::system_calls()));
    system->fetch_add(y.size());
  }
};

std::vector<std::int16_t> second_of(std::uint32_t rate, int k, std::uint32_t seed, double seconds = 1.0) {
  auto all = voice(rate, static_cast<std::size_t>((k + seconds) * rate), seed);
  return {all.begin() + static_cast<std::ptrdiff_t>(k * rate), all.end()};
}

class LiveEncoding : public StorageFixture {
 protected:
  Recorded start_recording() {
    auto session = storage_.create_with_config(kMicRate, kSystemRate, sample_config());
    EXPECT_TRUE(session) << session.error();
    return Recorded{.session = *session};
  }

  // The recording's audio: `kSeconds` seconds, then the tail the stop writes.
  static std::vector<std::int16_t> mic_part(int k) { return second_of(kMicRate, k, 1); }
  static std::vector<std::int16_t> system_part(int k) { return second_of(kSystemRate, k, 2); }
  static std::vector<std::int16_t> mic_tail() { return second_of(kMicRate, kSeconds, 1, kTailSeconds); }
  static std::vector<std::int16_t> system_tail() { return second_of(kSystemRate, kSeconds, 2, kTailSeconds); }

  // The three files of the same recording stopped without any encoding done while it recorded.
  std::vector<std::vector<std::uint8_t>> whole_encode_files() {
    const Recorded r = start_recording();
    for (int k = 0; k < kSeconds; ++k) r.append(mic_part(k), system_part(k));
    r.append(mic_tail(), system_tail());
    auto options = this->options();
    options.mic_head_pad = kStopPads.first;
    options.system_head_pad = kStopPads.second;
    auto done = storage_.finalize(r.session, options);
    EXPECT_TRUE(done && done->stereo_path);
    if (!done || !done->stereo_path) return {};
    return {test::read_bytes(done->mic_path), test::read_bytes(done->system_path),
            test::read_bytes(*done->stereo_path)};
  }
};

// However the encoding during the recording went, the stop's three files are byte for byte those
// of the whole encode at the stop; when it went through, the stop read only the tail.
TEST_F(LiveEncoding, the_stop_encodes_the_tail_and_ends_with_the_whole_encodes_bytes) {
  const auto expected = whole_encode_files();
  ASSERT_EQ(expected.size(), 3u);
  const std::uint64_t tail = mic_tail().size() + system_tail().size();
  struct Case {
    std::string name;
    std::optional<Pads> probed;   // what the probe says while recording
    bool taken_back = false;      // a failed append leaves bytes past the count for a while
    bool mic_unwritable = false;  // the microphone's in-progress file cannot be made
    std::uint64_t tail_read;      // what the finish reads
  };
  const Case cases[] = {
      {"caught up", kStopPads, false, false, 2 * tail},
      {"an append taken back", kStopPads, true, false, 2 * tail},
      {"stereo begun with other pads", Pads{0, 0}, false, false, tail},
      {"stereo never begun", std::nullopt, false, false, tail},
      {"microphone file refused", kStopPads, false, true, 2 * tail - mic_tail().size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded r = start_recording();
    if (c.mic_unwritable) stdfs::create_directory(r.session.session_dir / kLiveMicFile);
    auto live = LiveMeetingEncoder::start(
        r.session, r.mic, r.system, [&] { return c.probed; }, LiveMeetingEncoder::Run::Manual);
    for (int k = 0; k < kSeconds; ++k) {
      r.append(mic_part(k), system_part(k));
      if (c.taken_back && k == 2) {
        // Bytes that are not counted yet: the append that wrote them fails and takes them back.
        const auto junk = voice(kMicRate, 4000, 9);
        ASSERT_TRUE(append_pcm_samples(r.session.mic_pcm_path, junk, fs::system_calls()));
        live->catch_up();
        stdfs::resize_file(r.session.mic_pcm_path, r.mic->load() * 2);
      }
      live->catch_up();
    }
    r.append(mic_tail(), system_tail());
    if (c.mic_unwritable) stdfs::remove(r.session.session_dir / kLiveMicFile);

    auto options = this->options();
    options.live = live.get();
    options.mic_head_pad = kStopPads.first;
    options.system_head_pad = kStopPads.second;
    auto done = storage_.finalize(r.session, options);
    ASSERT_TRUE(done && done->stereo_path) << (done ? "no stereo" : done.error());
    EXPECT_EQ(live->tail_samples(), c.tail_read);
    EXPECT_EQ(done->mic_samples, kSeconds * kMicRate + mic_tail().size());
    EXPECT_EQ(done->system_samples, kSeconds * kSystemRate + system_tail().size());
    EXPECT_TRUE(test::read_bytes(done->mic_path) == expected[0]);
    EXPECT_TRUE(test::read_bytes(done->system_path) == expected[1]);
    EXPECT_TRUE(test::read_bytes(*done->stereo_path) == expected[2]);
    live.reset();
    EXPECT_EQ(files_under(r.session.session_dir), std::vector<std::string>{"metadata.json"});
  }
}

// A kill while recording leaves the in-progress files beside the raw tracks; start-up recovery
// encodes from the raw tracks and keeps none of them.
TEST_F(LiveEncoding, recovery_after_a_kill_encodes_the_raw_tracks_and_drops_the_in_progress_files) {
  const Recorded r = start_recording();
  auto live = LiveMeetingEncoder::start(
      r.session, r.mic, r.system, [] { return std::optional(kStopPads); }, LiveMeetingEncoder::Run::Manual);
  for (int k = 0; k < 3; ++k) {
    r.append(mic_part(k), system_part(k));
    live->catch_up();
  }
  // A killed process runs no destructor: what the encoder wrote stays as it was.
  const stdfs::path aside = tmp_.path() / "aside";
  stdfs::create_directories(aside);
  for (const auto name : {kLiveMicFile, kLiveSystemFile, kLiveStereoFile}) {
    ASSERT_TRUE(stdfs::is_regular_file(r.session.session_dir / name)) << name;
    stdfs::copy_file(r.session.session_dir / name, aside / name);
  }
  live.reset();
  for (const auto name : {kLiveMicFile, kLiveSystemFile, kLiveStereoFile})
    stdfs::copy_file(aside / name, r.session.session_dir / name);

  start_up();
  auto jobs = jobs_.list_jobs();
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  const auto full = jobs_.load_full_job(jobs->front().session_id);
  ASSERT_TRUE(full && *full);
  for (const auto* path : {&(*full)->mic_path, &(*full)->system_path, &(*full)->stereo_path}) {
    ASSERT_TRUE(*path);
    EXPECT_NEAR(decoded_seconds(**path), 3.0, 0.11) << **path;
  }
  EXPECT_EQ(files_under(r.session.session_dir), std::vector<std::string>{"metadata.json"});
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
