/*
 * Turns a finished recording into a job record and carries it to the job store by way of an
 * in-memory queue. journal_persisted_meeting builds the record, queues it and then tries the
 * insert; a successful insert drops the queue entry, a failed one leaves it for
 * retry_pending_meeting_journals. The queue is an ordered map keyed by app data folder and session
 * id. Its mutex is held for work on the map, not while the job store is called.
 */
#include <cctype>
#include <string_view>

#include "base/json/write.hpp"
#include "meeting_storage/log.hpp"
#include "meeting_storage/storage.hpp"
#include "meeting_types/transcription_request.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;
using logging::Level;
using meeting_types::MeetingRecordingConfig;

bool blank(const std::optional<std::string>& text) {
  if (!text) return true;
  // Read as unsigned char because std::isspace is undefined for negative values, which UTF-8 bytes
  // give where char is signed.
  for (const unsigned char c : *text) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

// Text that is kept is not trimmed: " a " stays as it is, while "  " becomes nullopt.
std::optional<std::string> present(const std::optional<std::string>& text) {
  return blank(text) ? std::nullopt : text;
}

}  // namespace

Result<std::string> MeetingStorage::build_meeting_transcription_request_json(
    const MeetingRecordingConfig& config) {
  return json::write_text(meeting_types::transcription_request_for(config));
}

meeting_jobs::MeetingJobRecord job_record_for(const std::string& session_id,
                                              const std::optional<MeetingRecordingConfig>& config,
                                              std::int64_t now_ms, std::string origin) {
  meeting_jobs::MeetingJobRecord record;
  record.session_id = session_id;
  // A workspace id of nothing but white space counts as none, so such a job waits for a workspace
  // just like one without a config.
  const bool has_workspace = config && !blank(config->workspace_id);
  record.state = has_workspace ? meeting_jobs::MeetingJobState::Kind::Persisted
                               : meeting_jobs::MeetingJobState::Kind::WaitingWorkspace;
  record.created_at = now_ms;
  record.updated_at = now_ms;
  if (config) {
    record.note_id = present(config->note_id);
    record.workspace_id = present(config->workspace_id);
    record.title = present(config->title);
    // A request that cannot be built does not stop the record: the field stays unset and the job
    // is still journaled.
    if (auto request = MeetingStorage::build_meeting_transcription_request_json(*config)) {
      record.transcription_request_json = std::move(*request);
    } else {
      detail::log(Level::Warn, detail::kStorageTarget,
                  "[meeting-actor] Failed to build transcription request json for " + session_id + ": " +
                      request.error());
    }
  }
  // Both keys depend on the session id alone, so building the record again for session "abc" gives
  // "req_meeting_upload_abc" again.
  record.upload_idempotency_key = "req_meeting_upload_" + session_id;
  record.update_idempotency_key = "req_meeting_update_" + session_id;
  record.origin = std::move(origin);
  return record;
}

void MeetingStorage::journal_persisted_meeting(const stdfs::path& app_data_dir,
                                               const meeting_types::MeetingRecordingResult& result,
                                               const std::optional<MeetingRecordingConfig>& config) {
  const std::string& id = result.meeting_session_id;
  meeting_jobs::MeetingJobRecord record = job_record_for(id, config, now_ms(), "native");
  json::Value transcript = json::Value::object();
  transcript.push("mic", result.mic_transcription.value_or(json::Value()));
  transcript.push("system", result.system_transcription.value_or(json::Value()));
  record.realtime_transcript_json = json::dump(transcript);
  record.mic_path = result.mic_audio_path;
  record.system_path = result.system_audio_path;
  record.stereo_path = result.stereo_audio_path;
  step("journal queue " + id);
  // Queued before the insert is tried, so that a failed insert finds the record already waiting
  // for a retry.
  queue_pending_meeting_journal(app_data_dir, record);
  step("journal insert " + id);
  auto inserted = insert_pending_meeting_journal(app_data_dir, record);
  if (!inserted) {
    detail::log(Level::Error, detail::kStorageTarget,
                "[meeting-storage] Failed to journal " + id +
                    "; a later runner pass will retry: " + inserted.error());
  } else if (*inserted) {
    // An insert can succeed without a snapshot; then there is nothing to announce.
    jobs_.emit_job_changed(**inserted);
  }
}

void MeetingStorage::queue_pending_meeting_journal(const stdfs::path& app_data_dir,
                                                   const meeting_jobs::MeetingJobRecord& record) {
  std::lock_guard lock(pending_mutex_);
  // try_emplace keeps the record already queued under this folder and session; a second one for
  // the same key is dropped.
  pending_.try_emplace({app_data_dir, record.session_id}, record);
}

Result<std::optional<meeting_jobs::MeetingJobSnapshot>> MeetingStorage::insert_pending_meeting_journal(
    const stdfs::path& app_data_dir, const meeting_jobs::MeetingJobRecord& record) {
  // An error returns here, before the erase, and so keeps the entry queued. Success erases it even
  // when no snapshot came back.
  auto inserted = TRY(jobs_.insert_job_if_absent(record));
  std::lock_guard lock(pending_mutex_);
  pending_.erase({app_data_dir, record.session_id});
  return inserted;
}

std::vector<meeting_jobs::MeetingJobSnapshot> MeetingStorage::retry_pending_meeting_journals(
    const stdfs::path& app_data_dir, std::size_t limit) {
  std::vector<meeting_jobs::MeetingJobRecord> due;
  {
    std::lock_guard lock(pending_mutex_);
    // The empty session id sorts before all others, so the walk starts at the folder's first entry
    // and ends where the folder changes or `limit` copies are taken.
    for (auto it = pending_.lower_bound({app_data_dir, std::string()});
         it != pending_.end() && it->first.first == app_data_dir && due.size() < limit; ++it) {
      due.push_back(it->second);
    }
  }
  std::vector<meeting_jobs::MeetingJobSnapshot> out;
  // Works on copies with the lock released, since insert_pending_meeting_journal takes the same
  // mutex. One failure does not keep the remaining records from their turn.
  for (const auto& record : due) {
    auto inserted = insert_pending_meeting_journal(app_data_dir, record);
    if (!inserted) {
      detail::log(
          Level::Warn, detail::kStorageTarget,
          "[meeting-storage] Journal retry failed for " + record.session_id + ": " + inserted.error());
    } else if (*inserted) {
      // Unlike journal_persisted_meeting, this emits no change itself; the caller gets the
      // snapshots of the jobs inserted.
      out.push_back(std::move(**inserted));
    }
  }
  return out;
}

std::size_t MeetingStorage::pending_journal_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace zarn::meeting_storage
