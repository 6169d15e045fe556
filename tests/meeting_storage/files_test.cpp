/*
 * Checks that sample appends, atomic writes, verified copies and flushes leave the disk in a known
 * state when a system call fails. The main tests share one pattern: call number n is made to fail,
 * the result and the files are checked, and n grows until a run ends in which nothing failed. That
 * way each call the code makes gets its turn, without the tests knowing how many there are. State
 * changed by one round has to be put back before the next.
 */
#include "meeting_storage/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs/fs.hpp"
#include "support/failing_syscalls.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::FailingSyscalls;

// Binary mode keeps each byte as it is. A file that can't be opened reads as an empty string.
std::string bytes_of(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PcmAppend, an_empty_slice_creates_nothing_and_samples_are_little_endian_pairs) {
  zarn::testing::TempDir tmp;
  const auto file = tmp / "mic.pcm";
  ASSERT_TRUE(append_pcm_samples(file, {}, fs::system_calls()));
  EXPECT_FALSE(stdfs::exists(file));
  const std::int16_t samples[] = {1, -2, 0x1234};
  ASSERT_TRUE(append_pcm_samples(file, samples, fs::system_calls()));
  // -2 is 0xFFFE, so its low byte fe comes first. The explicit length is needed because the text
  // holds a zero byte, at which it would otherwise end.
  EXPECT_EQ(bytes_of(file), std::string("\x01\x00\xfe\xff\x34\x12", 6));
}

TEST(PcmAppend, every_failing_call_leaves_the_track_at_its_previous_length) {
  zarn::testing::TempDir tmp;
  const auto file = tmp / "mic.pcm";
  const std::vector<std::int16_t> first(100, 7);
  const std::vector<std::int16_t> more(500, 9);
  ASSERT_TRUE(append_pcm_samples(file, first, fs::system_calls()));
  // The track starts each round with 200 bytes, and a whole append brings it to 1200.
  for (std::size_t n = 0;; ++n) {
    // Writes cut into 3-byte pieces, so a failure can come after half a sample went out.
    FailingSyscalls sys(n, zarn::testing::Failing::Only, EIO, 3);
    auto r = append_pcm_samples(file, more, sys, PcmSync::Data);
    if (!sys.failed()) {
      ASSERT_TRUE(r) << r.error();
      break;
    }
    if (r) {
      // Only the closing of a flushed track may fail without loss: the block is whole on disk.
      EXPECT_EQ(stdfs::file_size(file), (first.size() + more.size()) * 2) << "call " << n;
      // The append went through, so the track is cut back to its 200 bytes for the next round.
      stdfs::resize_file(file, first.size() * 2);
      continue;
    }
    EXPECT_TRUE(r.error().starts_with("Failed to")) << r.error();
    EXPECT_EQ(stdfs::file_size(file), first.size() * 2) << "call " << n << ": " << r.error();
  }
  EXPECT_EQ(stdfs::file_size(file), (first.size() + more.size()) * 2);
}

TEST(PcmAppend, a_full_disk_truncates_back_to_whole_samples) {
  zarn::testing::TempDir tmp;
  const auto file = tmp / "mic.pcm";
  const std::vector<std::int16_t> first(500, 1);
  ASSERT_TRUE(append_pcm_samples(file, first, fs::system_calls()));
  Result<void> r;
  {
    // The file already has 1000 bytes, so 501 more fit: 250 samples and half of another.
    zarn::testing::FileSizeLimit limit(1501);  // room for part of the next block, an odd byte in
    r = append_pcm_samples(file, std::vector<std::int16_t>(1000, 2), fs::system_calls());
  }
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write PCM samples: ")) << r.error();
  // The whole block is taken back, not just the odd byte, which would have left 1500.
  EXPECT_EQ(stdfs::file_size(file), 1000u);
}

// The interval is 5000 ms: at 4999 nothing is due, one more makes a flush due, and asking again at
// once gives No because the interval has started anew.
TEST(PcmFlush, data_is_flushed_once_the_interval_has_passed) {
  runtime::ManualClock clock;
  PcmFlushSchedule schedule(clock);
  EXPECT_EQ(schedule.next(), PcmSync::No);
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(schedule.next(), PcmSync::No);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(schedule.next(), PcmSync::Data);
  EXPECT_EQ(schedule.next(), PcmSync::No);
}

TEST(AtomicWrite, a_target_without_a_usable_name_is_refused_and_nothing_is_written) {
  zarn::testing::TempDir tmp;
  // The file name of the first target is "..", that of the second is empty because the path ends
  // in a separator.
  for (const stdfs::path& target : {tmp / "sub" / "..", tmp.path() / ""}) {
    auto r = write_atomic_file(target, "x", fs::system_calls());
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), "Invalid path for atomic write: " + target.string());
  }
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
}

TEST(AtomicWrite, every_failing_call_leaves_the_old_manifest_whole_and_no_temporary_file) {
  zarn::testing::TempDir tmp;
  const auto target = tmp / "metadata.json";
  ASSERT_TRUE(write_atomic_file(target, "old", fs::system_calls()));
  for (std::size_t n = 0;; ++n) {
    FailingSyscalls sys(n);
    auto r = write_atomic_file(target, "new", sys);
    if (!sys.failed()) break;
    const auto content = bytes_of(target);
    // Either content is accepted, since a late call can fail when the new text is already in
    // place. A mixture or a truncated file is not.
    EXPECT_TRUE(content == "old" || content == "new") << content;
    // The single entry is the target itself, so a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(tmp.path()), {}), 1) << "call " << n;
    (void)write_atomic_file(target, "old", fs::system_calls());
  }
  EXPECT_EQ(bytes_of(target), "new");
}

TEST(VerifiedCopy, a_failure_at_any_call_leaves_no_destination) {
  zarn::testing::TempDir tmp;
  const auto source = tmp / "a.opus";
  zarn::test::write_pcm(source, zarn::test::tone(440, 16000, 300000));
  const auto destination = tmp / "b.opus";
  for (std::size_t n = 0;; ++n) {
    FailingSyscalls sys(n);
    auto r = copy_and_verify(source, destination, sys);
    if (!sys.failed()) {
      ASSERT_TRUE(r) << r.error();
      break;
    }
    // A copy may still succeed although a call failed; nothing is checked then, and the loop goes
    // on to the next call.
    if (!r) {
      EXPECT_FALSE(stdfs::exists(destination)) << "call " << n << ": " << r.error();
      EXPECT_TRUE(r.error().starts_with("Failed to copy ") || r.error().starts_with("Failed to stat source "))
          << r.error();
    }
  }
  EXPECT_EQ(bytes_of(destination), bytes_of(source));
  // With no source at all, the error must name the source path and the destination must not
  // appear.
  auto missing = copy_and_verify(tmp / "gone.opus", tmp / "c.opus", fs::system_calls());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to copy " + (tmp / "gone.opus").string()))
      << missing.error();
  EXPECT_FALSE(stdfs::exists(tmp / "c.opus"));
}

TEST(Flush, files_and_folders_name_the_path_in_their_failures) {
  zarn::testing::TempDir tmp;
  auto file = fsync_file(tmp / "none", fs::system_calls());
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("Failed to open " + (tmp / "none").string() + " for fsync: "))
      << file.error();
  auto dir = fsync_dir(tmp / "none", fs::system_calls());
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("Failed to open dir " + (tmp / "none").string() + " for fsync: "));
  // Counting starts at 0, so opening the folder succeeds and the flush after it fails, with EIO as
  // the default error.
  FailingSyscalls sys(1);
  auto sync = fsync_dir(tmp.path(), sys);
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "Failed to fsync dir " + tmp.path().string() + ": " + fs::os_error_text(EIO));
}

}  // namespace
}  // namespace zarn::meeting_storage
