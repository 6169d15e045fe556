/*
 * Sets up the folders, job store and meeting storage that the tests run against, with helpers that
 * make and measure audio. All paths hang off one base folder inside a temporary directory, so the
 * job store, the storage and the assertions agree on where things lie. SetUp migrates the database
 * before a test body runs. A test can then record a session with recording(), stop or sweep it
 * through the storage, and call start_up() to act as a newly started process over the same
 * folders.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/storage.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_storage::testing {

namespace stdfs = std::filesystem;

inline constexpr std::uint32_t kMicRate = 16000;
inline constexpr std::uint32_t kSystemRate = 48000;

// Returns void because the fatal gtest assertions need it; a failure leaves this function early
// and is recorded against the running test.
inline void migrate_database(const stdfs::path& dir) {
  stdfs::create_directories(dir);
  auto conn = db::open_connection(dir);
  ASSERT_TRUE(conn) << conn.error();
  const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
  auto done = db::migrate(*conn, steps);
  ASSERT_TRUE(done) << done.error();
}

inline meeting_types::MeetingRecordingConfig sample_config() {
  meeting_types::MeetingRecordingConfig config;
  config.workspace_id = "ws-1";
  config.title = "Weekly";
  config.owner_identity = "owner@example.com";
  return config;
}

// Every regular file and link under `dir`, relative, sorted.
inline std::vector<std::string> files_under(const stdfs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!stdfs::exists(dir, ec)) return out;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    // A link to a folder is listed as an entry itself; the iterator does not follow it, so its
    // target's files do not appear.
    if (!it->is_directory() || it->is_symlink()) out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Seconds of audio a file decodes to (libopusfile at 48 kHz, pre-skip applied).
inline double decoded_seconds(const stdfs::path& file) {
  const auto decoded = zarn::test::decode_with_opusfile(file);
  // -1 marks a failed decode, which no real length can equal.
  if (!decoded.ok || decoded.channels == 0) return -1;
  // The sample count covers all channels, so it is divided by them first: 96000 stereo samples are
  // 48000 frames, or 1.0 second.
  return static_cast<double>(decoded.pcm.size() / static_cast<std::size_t>(decoded.channels)) / 48000.0;
}

// A data folder with the job schema, the temporary recording folder beside it, and a store and
// storage over them.
// `folder` (relative) puts all of them one folder further down.
class StorageFixture : public ::testing::Test {
 protected:
  explicit StorageFixture(const stdfs::path& folder = {})
      : base_(folder.empty() ? tmp_.path() : tmp_.path() / folder) {}
  void SetUp() override { migrate_database(data()); }

  stdfs::path data() const { return base_ / "data"; }
  stdfs::path temp() const { return base_ / "tmp" / "zarn"; }
  stdfs::path recovery_root() const { return temp() / "meeting-recovery"; }
  stdfs::path audio_root() const { return data() / "meeting-audio"; }
  stdfs::path outside() const { return base_ / "outside"; }

  meeting_jobs::JobPaths job_paths(const stdfs::path& data_dir) const {
    meeting_jobs::JobPaths paths{data_dir, base_ / "tmp", base_ / "Downloads"};
    paths.recording_dir = temp();
    return paths;
  }
  StorageDirs dirs() const { return StorageDirs{temp(), data()}; }

  std::unique_ptr<MeetingStorage> storage_with(fs::Syscalls& sys, DurableStep step = {}) {
    return std::make_unique<MeetingStorage>(dirs(), jobs_, runtime::system_clock(), sys, std::move(step));
  }

  // A session whose two tracks hold `seconds` of tone.
  MeetingRecoverySession recording(double seconds = 1.0) {
    auto session = storage_.create_with_config(kMicRate, kSystemRate, sample_config());
    EXPECT_TRUE(session) << session.error();
    // The count is cut to whole samples: 0.2 seconds gives 3200 for the microphone and 9600 for
    // the system track, so both last equally long.
    const auto mic = zarn::test::tone(440, kMicRate, static_cast<std::size_t>(seconds * kMicRate));
    const auto system = zarn::test::tone(660, kSystemRate, static_cast<std::size_t>(seconds * kSystemRate));
    EXPECT_TRUE(append_pcm_samples(session->mic_pcm_path, mic, fs::system_calls()));
    EXPECT_TRUE(append_pcm_samples(session->system_pcm_path, system, fs::system_calls()));
    return *session;
  }

  MeetingFinalizeOptions options() const {
    return MeetingFinalizeOptions{.app_data_dir = data(), .duration_ms = 1000};
  }

  // The start-up path of a new process: recovery, import, sweep.
  void start_up() {
    // A separate object, so that what it finds comes from the folders and the job store and not
    // from storage_'s own memory.
    MeetingStorage fresh(dirs(), jobs_, runtime::system_clock());
    (void)fresh.recover_orphaned_meeting_recordings({});
    auto imported = fresh.import_recovery_manifests(data());
    ASSERT_TRUE(imported) << imported.error();
    (void)fresh.sweep_orphan_attempt_dirs(data());
  }

  // Declaration order matters: base_ is built from tmp_, and the initialisers of jobs_ and
  // storage_ call data() and dirs(), which read base_.
  zarn::testing::TempDir tmp_;
  stdfs::path base_;
  meeting_jobs::JobStore jobs_{job_paths(data()), runtime::system_clock(), {}};
  MeetingStorage storage_{dirs(), jobs_, runtime::system_clock()};
};

}  // namespace zarn::meeting_storage::testing
