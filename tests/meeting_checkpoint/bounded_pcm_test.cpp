/*
 * Checks the limits on buffered audio and the first-write rule of `SetOnceInstant`. Existing
 * samples are 1 and new ones 7, so the last value shows whether a batch went in and zeros can only
 * be inserted silence.
 */
#include "meeting_checkpoint/bounded_pcm.hpp"

#include <gtest/gtest.h>

namespace zarn::meeting_checkpoint {
namespace {

// The result says whether any sample was stored, the flag whether any was dropped. With 2,879,950
// held, 50 of 100 fit, so both are true. An empty batch on a full buffer gives false for both, and
// 2,879,520 + 480 lands exactly on the cap without raising the flag.
TEST(AppendBoundedPcm, KeepsTheCapAndSaysWhetherAnythingWentIn) {
  struct Case {
    std::size_t before, batch, appended;
    bool flag, result;
  } cases[] = {
      {0, 480, 480, false, true},       {2'879'950, 100, 50, true, true}, {2'879'990, 480, 10, true, true},
      {2'880'000, 480, 0, true, false}, {2'880'000, 0, 0, false, false},  {2'879'520, 480, 480, false, true},
  };
  for (const auto& c : cases) {
    std::vector<std::int16_t> seq(c.before, 1);
    const std::vector<std::int16_t> batch(c.batch, 7);
    std::atomic<bool> flag{false};
    EXPECT_EQ(append_bounded_pcm(seq, batch, flag), c.result) << c.before << "+" << c.batch;
    EXPECT_EQ(seq.size(), c.before + c.appended);
    EXPECT_EQ(flag.load(), c.flag);
    if (c.appended) EXPECT_EQ(seq.back(), 7);
  }
}

// What the cap dropped comes back as silence of the same length after the next drain, ahead of
// the new audio, so the track's length still follows wall time.
TEST(PcmBuffer, DroppedSamplesComeBackAsSilence) {
  PcmBuffer buffer;
  std::atomic<bool> flag{false};
  buffer.samples.assign(kMaxBufferedSamples - 100, 1);
  const std::vector<std::int16_t> batch(480, 7);
  // Held to the end because `append_locked` and the fields are used directly.
  std::lock_guard guard(buffer.mu);
  EXPECT_TRUE(buffer.append_locked(batch, flag));
  EXPECT_FALSE(buffer.append_locked(batch, flag));  // full: all 480 owed
  EXPECT_TRUE(flag.load());
  // The first append had room for 100 of 480 and owes 380; the second owes its whole 480, making
  // 860.
  EXPECT_EQ(buffer.owed_silence, 380u + 480u);
  const auto first = std::exchange(buffer.samples, {});
  EXPECT_EQ(first.size(), kMaxBufferedSamples);
  EXPECT_TRUE(buffer.append_locked(batch, flag));
  ASSERT_EQ(buffer.samples.size(), 860u + 480u);
  EXPECT_EQ(std::count(buffer.samples.begin(), buffer.samples.begin() + 860, 0), 860);
  EXPECT_EQ(buffer.samples.back(), 7);
  EXPECT_EQ(buffer.owed_silence, 0u);
}

TEST(SetOnceInstant, TheFirstWriterWins) {
  SetOnceInstant at;
  EXPECT_FALSE(at.get());
  const auto t = std::chrono::steady_clock::now();
  at.set_if_unset(t);
  at.set_if_unset(t + std::chrono::seconds(1));
  EXPECT_EQ(at.get(), t);
}

}  // namespace
}  // namespace zarn::meeting_checkpoint
