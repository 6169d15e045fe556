/*
 * Checks two duties of the meeting storage: removing leftover attempt folders without losing audio
 * that something still refers to, and putting stopped meetings into the job table. The sweep tests
 * lay out session and attempt folders by hand below the audio root, and let age, a job record, a
 * manifest or an unreadable job table stand in the way of removal. The journal tests pin the exact
 * request text built from a configuration, the state a new job starts in, and the retry of an
 * insert that failed because the database could not be opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "meeting_storage/manifest.hpp"
#include "storage_fixture.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_storage::testing {
namespace {

void write(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A whole second, the sweep's "now", so that ages are exact.
const auto kNow = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

// Sets the folder's modification time `age_s` seconds before kNow.
void age(const stdfs::path& dir, std::int64_t age_s) {
  // Access and modification time are both set. Call this after the folder's files are written,
  // since adding an entry moves its modification time to the present again.
  const timespec t{static_cast<time_t>(kNow.time_since_epoch().count() - age_s), 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

using Sweeps = StorageFixture;

// One attempt for each reason to stay and one with none. The age limit is inclusive: 86'399
// seconds is one short of a day and stays, 86'400 is exactly a day and goes.
TEST_F(Sweeps, only_unreferenced_attempts_a_full_day_old_are_removed) {
  const auto attempt = [&](const std::string& session, const std::string& name) {
    const auto dir = audio_root() / session / name;
    write(dir / "mic.opus", "audio");
    return dir;
  };
  const auto young = attempt("meet_a", "1-0");
  const auto old = attempt("meet_a", "1-1");
  const auto job_held = attempt("meet_b", "1-2");
  const auto manifest_held = attempt("meet_c", "1-3");
  age(young, 86'399);
  age(old, 86'400);
  age(job_held, 90'000);
  age(manifest_held, 90'000);
  meeting_jobs::MeetingJobRecord record = job_record_for("meet_b", std::nullopt, 1, "native");
  // The record names the file, not the folder, so the sweep has to match a path inside the
  // attempt.
  record.mic_path = (job_held / "mic.opus").string();
  ASSERT_TRUE(jobs_.insert_job_if_absent(record));
  write(recovery_root() / "meet_c" / "metadata.json",
        manifest_text(MeetingRecoveryMetadata{.session_id = "meet_c",
                                              .status = "finalized",
                                              .mic_audio_path = (manifest_held / "mic.opus").string()}));
  // A linked session folder is not entered.
  stdfs::create_directories(outside() / "9-9");
  // Old enough and unreferenced, this folder would be removed if the sweep followed the link into
  // it.
  age(outside() / "9-9", 90'000);
  stdfs::create_directory_symlink(outside(), audio_root() / "meet_link");

  // The storage's clock is fixed at kNow, the moment the ages count from; with the running clock,
  // time spent on the set-up could push the 86'399 second folder over the limit.
  runtime::ManualClock clock(runtime::Clock::Steady::now(), kNow);
  MeetingStorage storage(dirs(), jobs_, clock);
  EXPECT_EQ(storage.sweep_orphan_attempt_dirs(data()), 1u);
  EXPECT_TRUE(stdfs::exists(young));
  EXPECT_FALSE(stdfs::exists(old));
  EXPECT_TRUE(stdfs::exists(job_held));
  EXPECT_TRUE(stdfs::exists(manifest_held));
  EXPECT_TRUE(stdfs::exists(outside() / "9-9"));
}

// When the sweep cannot tell what is in use, it removes nothing. The attempt is over a day old in
// both halves, so it survives through the doubt alone: first a manifest that points to a file that
// is not there, then a job table that cannot be read.
TEST_F(Sweeps, a_manifest_naming_a_missing_file_or_an_unreadable_job_table_keeps_everything) {
  const auto dir = audio_root() / "meet_c" / "1-0";
  write(dir / "mic.opus", "audio");
  age(dir, 90'000);
  write(recovery_root() / "meet_c" / "metadata.json",
        manifest_text(MeetingRecoveryMetadata{
            .session_id = "meet_c", .status = "finalized", .mic_audio_path = (dir / "gone.opus").string()}));
  {
    zarn::testing::LogCapture logs;
    EXPECT_EQ(storage_.sweep_orphan_attempt_dirs(data()), 0u);
    EXPECT_FALSE(logs.matching("[meeting-storage] Keeping session meet_c").empty());
  }
  EXPECT_TRUE(stdfs::exists(dir));
  // With the manifest gone, the unreadable job table is the one reason left to keep the folder.
  stdfs::remove_all(recovery_root());
  // The job table cannot be read: the database is a folder.
  stdfs::remove(data() / "zarn.db");
  stdfs::create_directory(data() / "zarn.db");
  EXPECT_EQ(storage_.sweep_orphan_attempt_dirs(data()), 0u);
  EXPECT_TRUE(stdfs::exists(dir));
}

// No folder is aged here: the sibling goes although it was just written, so this clean-up goes by
// what is kept or referenced and not by the day limit.
TEST_F(Sweeps, the_stale_clean_up_keeps_the_attempt_it_is_told_to_keep_and_any_a_job_names) {
  const auto keep = audio_root() / "meet_a" / "2-0";
  const auto sibling = audio_root() / "meet_a" / "1-0";
  write(keep / "mic.opus", "a");
  write(sibling / "mic.opus", "a");
  const auto job_held = audio_root() / "meet_a" / "0-0";
  write(job_held / "mic.opus", "a");
  meeting_jobs::MeetingJobRecord record = job_record_for("meet_a", std::nullopt, 1, "native");
  record.mic_path = (job_held / "mic.opus").string();
  ASSERT_TRUE(jobs_.insert_job_if_absent(record));
  // The root is resolved once and the other paths are built from it, so all three arguments share
  // one spelling, while the job record holds the path as audio_root() gives it.
  const auto root = stdfs::canonical(audio_root());
  storage_.cleanup_stale_attempt_dirs(root / "meet_a", root / "meet_a" / "2-0", root);
  EXPECT_TRUE(stdfs::exists(keep));
  EXPECT_FALSE(stdfs::exists(sibling));
  EXPECT_TRUE(stdfs::exists(job_held));
}

using Journal = StorageFixture;

// Keys come out sorted by bytes, so correctSpelling precedes soundsLike although the structure
// sets them the other way round. An absent language becomes "en", and an absent style follows the
// paragraph switch, here off and so light.
TEST_F(Journal, the_transcription_request_is_compact_in_byte_order_with_the_derived_style_and_language) {
  meeting_types::MeetingRecordingConfig config;
  config.use_paragraphs = false;
  config.dictionary_hints = {"Zarn"};
  config.dictionary_corrections = {{.soundsLike = "zorn", .correctSpelling = "Zarn"}};
  EXPECT_EQ(
      MeetingStorage::build_meeting_transcription_request_json(config).value(),
      R"({"dictionaryCorrections":[{"correctSpelling":"Zarn","soundsLike":"zorn"}],"dictionaryHints":["Zarn"],)"
      R"("language":"en","onlineModelId":null,"ownerIdentity":null,"punctuationStyle":"light",)"
      R"("removeFillerWords":false,"useCapitalization":true,"useParagraphs":false,"usePunctuation":true})");
  // An empty language is not an absent one: it stays empty instead of turning into "en".
  const struct {
    bool paragraphs;
    std::optional<std::string> language;
    const char* style;
    const char* lang;
  } cases[] = {{true, std::nullopt, "\"punctuationStyle\":\"full\"", "\"language\":\"en\""},
               {false, "", "\"punctuationStyle\":\"light\"", "\"language\":\"\""},
               {true, "de", "\"punctuationStyle\":\"full\"", "\"language\":\"de\""}};
  for (const auto& c : cases) {
    meeting_types::MeetingRecordingConfig cfg;
    cfg.use_paragraphs = c.paragraphs;
    cfg.language = c.language;
    const auto text = MeetingStorage::build_meeting_transcription_request_json(cfg).value();
    EXPECT_NE(text.find(c.style), std::string::npos) << text;
    EXPECT_NE(text.find(c.lang), std::string::npos) << text;
  }
}

// Whole texts are compared, so a change of key order, spacing or a default shows up here. Order
// within lists is kept: Zarn stays ahead of OpenAI.
TEST_F(Journal, the_transcription_request_keeps_its_stored_text_for_every_switch) {
  using enum meeting_types::PunctuationStyle;
  meeting_types::MeetingRecordingConfig on;
  on.owner_identity = "user_1";
  on.language = "de";
  on.punctuation_style = Full;
  on.remove_filler_words = true;
  on.online_model_id = "zarn-2";
  on.dictionary_hints = {"Zarn", "Opus"};
  on.dictionary_corrections = {{.soundsLike = "sarn", .correctSpelling = "Zarn"}};
  meeting_types::MeetingRecordingConfig off;
  off.use_capitalization = false;
  off.use_punctuation = false;
  off.use_paragraphs = false;
  meeting_types::MeetingRecordingConfig corrections;
  corrections.owner_identity = "user_2";
  // Paragraphs are left on, which alone would give full, so the light in the stored text shows
  // that a given style wins.
  corrections.punctuation_style = Light;
  corrections.dictionary_corrections = {{.soundsLike = "zorn", .correctSpelling = "Zarn"},
                                        {.soundsLike = "open ai", .correctSpelling = "OpenAI"}};
  const struct {
    const meeting_types::MeetingRecordingConfig& config;
    const char* stored;
  } cases[] = {
      {on,
       R"({"dictionaryCorrections":[{"correctSpelling":"Zarn","soundsLike":"sarn"}],"dictionaryHints":["Zarn","Opus"],)"
       R"("language":"de","onlineModelId":"zarn-2","ownerIdentity":"user_1","punctuationStyle":"full",)"
       R"("removeFillerWords":true,"useCapitalization":true,"useParagraphs":true,"usePunctuation":true})"},
      {off,
       R"({"dictionaryCorrections":[],"dictionaryHints":[],"language":"en","onlineModelId":null,"ownerIdentity":null,)"
       R"("punctuationStyle":"light","removeFillerWords":false,"useCapitalization":false,"useParagraphs":false,)"
       R"("usePunctuation":false})"},
      {corrections,
       R"({"dictionaryCorrections":[{"correctSpelling":"Zarn","soundsLike":"zorn"},)"
       R"({"correctSpelling":"OpenAI","soundsLike":"open ai"}],"dictionaryHints":[],"language":"en",)"
       R"("onlineModelId":null,"ownerIdentity":"user_2","punctuationStyle":"light","removeFillerWords":false,)"
       R"("useCapitalization":true,"useParagraphs":true,"usePunctuation":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MeetingStorage::build_meeting_transcription_request_json(c.config).value(), c.stored);
}

// Three blanks count as no workspace: the record carries none and waits, whereas "ws-1" from
// sample_config() lets it start as persisted.
TEST_F(Journal, a_blank_workspace_waits_for_one_and_a_set_one_is_persisted) {
  auto config = sample_config();
  config.workspace_id = "   ";
  EXPECT_EQ(job_record_for("meet_a", config, 1, "native").state,
            meeting_jobs::MeetingJobState::Kind::WaitingWorkspace);
  EXPECT_FALSE(job_record_for("meet_a", config, 1, "native").workspace_id);
  EXPECT_EQ(job_record_for("meet_a", sample_config(), 1, "native").state,
            meeting_jobs::MeetingJobState::Kind::Persisted);
}

TEST_F(Journal,
       a_database_that_cannot_be_opened_at_the_stop_is_retried_later_and_a_second_journal_adds_nothing) {
  const auto session = recording(0.2);
  // The database is moved aside and a folder takes its name, which makes opening fail while the
  // real contents are kept for later.
  stdfs::rename(data() / "zarn.db", tmp_ / "zarn.db");
  stdfs::create_directory(data() / "zarn.db");
  auto stopped = storage_.store_stopped_meeting(session, options(), {});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(storage_.pending_journal_count(), 1u);
  EXPECT_TRUE(storage_.retry_pending_meeting_journals(data(), MeetingStorage::kRetryLimit).empty());
  EXPECT_EQ(storage_.pending_journal_count(), 1u);
  stdfs::remove(data() / "zarn.db");
  stdfs::rename(tmp_ / "zarn.db", data() / "zarn.db");
  // A pending entry belongs to its own data folder, so a retry for another one inserts nothing and
  // leaves it waiting for the next call.
  EXPECT_TRUE(
      storage_.retry_pending_meeting_journals(tmp_ / "elsewhere", MeetingStorage::kRetryLimit).empty());
  const auto inserted = storage_.retry_pending_meeting_journals(data(), MeetingStorage::kRetryLimit);
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].session_id, session.session_id);
  EXPECT_EQ(storage_.pending_journal_count(), 0u);
  // Journalling the same meeting again finds its job already there: still one row, and nothing
  // pending.
  storage_.journal_persisted_meeting(data(), *stopped, sample_config());
  EXPECT_EQ(storage_.pending_journal_count(), 0u);
  EXPECT_EQ(jobs_.list_jobs().value().size(), 1u);
}

}  // namespace
}  // namespace zarn::meeting_storage::testing
