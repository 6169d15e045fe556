// The meeting job runner against the product API and object storage fakes: one job from
// persisted to complete, the resume rules, the upload's failure handling, failures injected at
// every HTTP step, bad rows, and the back-off rules.

#include "meeting_job_runner/runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "meeting_job_runner/runner_rig.hpp"
#include "support/failing_transport.hpp"
#include "support/log_capture.hpp"
#include "support/peak_memory.hpp"

namespace zarn::meeting_job_runner {
namespace {

using namespace testing;
using Route = fakes::FakeProductApi::Route;

std::string sql_text(std::string_view text) { return "'" + std::string(text) + "'"; }

TEST(MeetingJobRunner, a_persisted_job_reaches_complete_with_one_record_and_its_events_in_order) {
  RunnerRig rig;
  rig.api.answer_note_id("note-from-api");
  auto job = rig.record();
  job.title = "Weekly sync";
  rig.insert(job);
  rig.events.clear();
  // The journal must be on the row before any byte reaches the store.
  std::vector<int> journal_at_put;
  rig.storage.on_put(
      [&](const fakes::RecordedRequest&) { journal_at_put.push_back(rig.journalled_columns()); });

  ASSERT_TRUE(rig.pass());

  EXPECT_EQ(rig.value("state"), "'complete'");
  EXPECT_EQ(journal_at_put, (std::vector<int>{8, 8}));
  // Between the pass's own two snapshots: uploading, attaching, the record id, transcribing,
  // updating, complete.
  EXPECT_EQ(rig.states_announced(),
            (std::vector<std::string>{"persisted", "uploading", "attaching", "attaching", "transcribing",
                                      "updating", "complete", "complete"}));
  const auto events = rig.events.all();
  EXPECT_TRUE(events.front()["processing"].get<bool>());
  EXPECT_FALSE(events.back()["processing"].get<bool>());
  EXPECT_TRUE(events[2]["transcriptionId"].is_null());
  EXPECT_EQ(events[3]["transcriptionId"], "tr_1");

  // System first, then the microphone, each signed and stored byte for byte.
  const auto intents = rig.api.intents();
  ASSERT_EQ(intents.size(), 2u);
  EXPECT_EQ(intents[0].filename, "meeting-system.opus");
  EXPECT_EQ(intents[0].size_bytes, rig.system.size());
  EXPECT_EQ(intents[1].filename, "meeting-mic.opus");
  EXPECT_EQ(intents[1].workspace_id, "ws-1");
  EXPECT_EQ(rig.storage.object(intents[0].object_key), rig.system);
  EXPECT_EQ(rig.storage.object(intents[1].object_key), rig.mic);
  const auto intent_body = rig.api.requests_of(Route::Intent).at(0).body;
  EXPECT_EQ(intent_body, R"({"contentType":"audio/ogg","filename":"meeting-system.opus","purpose":)"
                         R"("meeting-transcription","sizeBytes":90000,"workspaceId":"ws-1"})");
  EXPECT_EQ(rig.api.requests_of(Route::Intent).at(0).header("Authorization"), "Bearer " + rig.session_token);

  const auto records = rig.api.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(
      records[0].create_body,
      R"({"idempotencyKey":"req_meeting_upload_meet_1","meetingSessionId":"meet_1",)"
      R"("micBlobUrl":"https://blobs.test/meetings/2/meeting-mic.opus","micUploadToken":"upl_2_secret",)"
      R"("systemBlobUrl":"https://blobs.test/meetings/1/meeting-system.opus",)"
      R"("systemUploadToken":"upl_1_secret","title":"Weekly sync"})");
  ASSERT_EQ(records[0].update_bodies.size(), 1u);
  const auto update = nlohmann::ordered_json::parse(records[0].update_bodies[0]);
  std::vector<std::string> members;
  for (const auto& [k, v] : update.items()) members.push_back(k);
  EXPECT_EQ(members,
            (std::vector<std::string>{"combinedTranscript", "idempotencyKey", "micTranscript", "segments",
                                      "status", "systemTranscript", "title", "wordCount"}));
  EXPECT_EQ(update["idempotencyKey"], "req_meeting_update_meet_1");
  EXPECT_EQ(update["status"], "SUCCESS");
  EXPECT_EQ(update["title"], "Weekly sync");
  EXPECT_EQ(update["micTranscript"], "hello from my side");

  EXPECT_EQ(rig.value("note_id"), "'note-from-api'");
  EXPECT_EQ(rig.value("attempt_count"), "0");
  EXPECT_NE(rig.value("transcription_result_json"), "NULL");
  // Clean-up: the session's audio folder and its recovery folder are gone, the root stays.
  EXPECT_FALSE(stdfs::exists(rig.data() / "meeting-audio" / "meet_1"));
  EXPECT_TRUE(stdfs::exists(rig.data() / "meeting-audio"));
  EXPECT_FALSE(stdfs::exists(rig.recovery_dir()));
}

// A completed job keeps nothing in the temporary recording folder: neither the takes it was
// uploaded from (a stop that could not persist them) nor ones a persisted stop left behind.
// Another meeting's take there stays.
TEST(MeetingJobRunner, a_completed_job_leaves_none_of_its_takes_in_the_temporary_folder) {
  for (const bool persisted : {false, true}) {
    SCOPED_TRACE(persisted ? "persisted copies" : "uploaded from the temporary takes");
    RunnerRig rig;
    auto job = rig.record();
    const auto take = [&](std::string_view track, std::string_view id = "meet_1") {
      return rig.recording_dir() / fmt::format("meeting_{}_{}.opus", track, id);
    };
    write_file(take("mic"), rig.mic);
    write_file(take("system"), rig.system);
    write_file(take("stereo"), "stereo-bytes");
    write_file(take("mic", "meet_1_recovered"), rig.mic);
    write_file(take("mic", "meet_2"), "another meeting");
    if (!persisted) {
      job.mic_path = take("mic").string();
      job.system_path = take("system").string();
      job.stereo_path = take("stereo").string();
    }
    rig.insert(job);

    ASSERT_TRUE(rig.pass());
    ASSERT_EQ(rig.value("state"), "'complete'");
    for (const auto& entry : stdfs::directory_iterator(rig.recording_dir()))
      EXPECT_EQ(entry.path().filename().string().find("meet_1"), std::string::npos) << entry.path();
    EXPECT_EQ(read_file(take("mic", "meet_2")), "another meeting");
    if (persisted) EXPECT_FALSE(stdfs::exists(rig.data() / "meeting-audio" / "meet_1"));
  }
}

// The worker token lives in memory only, so a pass soon after a start can reach a job's
// transcription before the pages hand the token back: the job waits for it as for a sign-in,
// without spending an attempt, and goes on once it is there.
TEST(MeetingJobRunner, a_job_reaching_transcription_before_the_worker_token_waits_without_counting) {
  RunnerRig rig;
  auto job = rig.record();
  job.realtime_transcript_json.reset();  // its tracks must be transcribed
  rig.insert(job);
  rig.worker_auth.hold(std::nullopt);
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'waiting_auth'");
    EXPECT_EQ(rig.value("attempt_count"), "0");
    EXPECT_EQ(rig.value("step_error"), sql_text(worker_token::kNoTokenText));
    rig.clock.advance(std::chrono::milliseconds(kWaitingAuthDelayMs));
  }
  EXPECT_EQ(rig.api.records().size(), 1u) << "uploaded and attached once";

  // With the token the tracks go to the transcription service, which here does not answer.
  rig.worker_auth.hold("worker-secret");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'transcribing'");
  EXPECT_EQ(rig.value("attempt_count"), "1");
  EXPECT_NE(rig.value("step_error"), sql_text(worker_token::kNoTokenText));
}

// Brings the job to a stored stage by failing the step after it once, then checks where the
// next pass starts from the requests it makes.
TEST(MeetingJobRunner, each_stored_result_decides_where_the_next_pass_resumes) {
  struct Case {
    const char* name;
    std::function<void(RunnerRig&)> prepare;
    std::size_t intents;
    std::size_t puts;
    std::size_t creates;
  };
  const Case cases[] = {
      {"transcript and record stored: only the update",
       [](RunnerRig& rig) { rig.api.fail_next(Route::Update, fakes::Reply::json(503, "busy")); }, 2, 2, 1},
      {"record stored, transcript not: the transcript, then the update",
       [](RunnerRig& rig) { rig.exec("UPDATE meeting_jobs SET realtime_transcript_json = NULL"); }, 2, 2, 1},
      {"attaching with a complete journal: the record from the journal, no upload",
       [](RunnerRig& rig) { rig.api.fail_next(Route::Create, fakes::Reply::json(500, "down")); }, 2, 2, 2},
      {"uploading with a complete journal: the files again to the journalled URLs",
       [](RunnerRig& rig) {
         rig.api.fail_next(Route::Create, fakes::Reply::json(500, "down"));
         ASSERT_TRUE(rig.pass());
         rig.exec("UPDATE meeting_jobs SET state = 'uploading'");
       },
       2, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerRig rig;
    rig.insert(rig.record());
    c.prepare(rig);
    if (std::string(c.name).starts_with("record stored")) {
      // The transcript stage fails (no realtime transcripts, no reachable service); then the
      // realtime transcripts come back and the next pass must not upload or create again.
      ASSERT_TRUE(rig.pass());
      EXPECT_EQ(rig.value("state"), "'transcribing'");
      EXPECT_EQ(rig.value("transcription_id"), "'tr_1'");
      rig.exec("UPDATE meeting_jobs SET realtime_transcript_json = '" + std::string(kRealtime) + "'");
    } else if (!std::string(c.name).starts_with("uploading")) {
      ASSERT_TRUE(rig.pass());
    }
    EXPECT_EQ(rig.value("attempt_count"), "1");
    rig.clock.advance(5min);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_EQ(rig.api.intents().size(), c.intents);
    EXPECT_EQ(rig.storage.puts().size(), c.puts);
    EXPECT_EQ(rig.api.requests_of(Route::Create).size(), c.creates);
    EXPECT_EQ(rig.api.records().size(), 1u);
    EXPECT_EQ(rig.api.records().at(0).update_bodies.size(), 1u);
    EXPECT_EQ(rig.storage.object(rig.api.intents().at(1).object_key), rig.mic);
  }
}

// Every request on a connection of its own. On a kept connection that closes without a byte of
// answer, the transport sends the request once more on a fresh one by itself (the connection may
// have gone stale before the request arrived), and the runner would never see the loss.
class FreshConnections final : public net::Transport {
 public:
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    net::CurlTransport once{fakes::TestCa::shared().ca_file()};
    return once.perform(request);
  }
};

TEST(MeetingJobRunner,
     a_lost_answer_to_either_record_request_is_repeated_with_the_same_key_and_makes_one_record) {
  FreshConnections fresh;
  RunnerRig rig(kSignedUploadTimeout, &fresh);
  auto job = rig.record();
  job.upload_idempotency_key = "key-up-1";
  rig.insert(job);
  rig.api.lose_answers(Route::Create);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'attaching'");
  EXPECT_EQ(rig.value("step_error"), "'create meeting: connection failed'");
  rig.api.lose_answers(Route::Update);
  rig.clock.advance(3min);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'updating'");
  rig.clock.advance(5min);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'complete'");

  const auto creates = rig.api.requests_of(Route::Create);
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].body, creates[1].body);
  EXPECT_NE(creates[0].body.find(R"("idempotencyKey":"key-up-1")"), std::string::npos);
  const auto records = rig.api.records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].update_bodies.size(), 2u);
  EXPECT_EQ(records[0].update_bodies[0], records[0].update_bodies[1]);
}

TEST(MeetingJobRunner, an_attaching_job_without_a_complete_journal_is_rewound_and_counted) {
  RunnerRig rig;
  rig.insert(rig.record());
  rig.exec(
      "UPDATE meeting_jobs SET state = 'attaching', attempt_count = 1, mic_blob_url = 'b', "
      "mic_upload_token = 't', mic_put_url = 'https://x/y'");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'uploading'");
  EXPECT_EQ(rig.value("attempt_count"), "2");
  EXPECT_EQ(rig.value("step_error"), "'attaching without journaled intents'");
  EXPECT_EQ(rig.value("next_retry_at"), std::to_string(kStart + 240'000));
  EXPECT_EQ(rig.journalled_columns(), 0);
  EXPECT_TRUE(rig.api.requests_of(Route::Create).empty());

  // The third counted failure fails the job instead.
  rig.exec("UPDATE meeting_jobs SET state = 'attaching', next_retry_at = NULL");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'failed'");
  EXPECT_EQ(rig.value("attempt_count"), "3");
}

TEST(MeetingJobRunner, a_rejected_upload_token_or_missing_object_rewinds_to_a_fresh_upload) {
  for (const auto& [body, reason] :
       {std::pair{R"({"error":"Expired UPLOAD TOKEN"})", "upload tokens rejected: "},
        std::pair{R"({"error":"Failed to read R2 object metadata"})", "uploaded objects missing: "}}) {
    RunnerRig rig;
    rig.insert(rig.record());
    rig.api.fail_next(Route::Create, fakes::Reply::json(400, body));
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'uploading'");
    EXPECT_EQ(rig.value("step_error"), sql_text(std::string(reason) + body));
    EXPECT_EQ(rig.value("attempt_count"), "1");
    EXPECT_EQ(rig.journalled_columns(), 0);
    rig.clock.advance(3min);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_EQ(rig.api.intents().size(), 4u);  // a second set, minted after the rewind
    EXPECT_EQ(rig.api.records().size(), 1u);
  }
}

// The upload stage's failures: what is left on the row, in the job's failure record and at the
// fakes after one pass.
TEST(MeetingJobRunner, each_upload_failure_leaves_the_journal_state_and_count_the_stage_defines) {
  struct Case {
    const char* name;
    std::function<void(RunnerRig&, meeting_jobs::MeetingJobRecord&)> prepare;
    std::string state;
    std::string attempts;
    std::string step_error;  // prefix; "NULL" for none
    int journal_columns;
    std::size_t intents_requested;
    std::size_t puts;
  };
  const auto intent_answer = [](const std::string& put_url, const std::string& headers) {
    return fakes::Reply::json(
        200, R"({"url":"https://blobs.test/x","uploadToken":"upl_x","upload":{"url":")" + put_url +
                 R"(","headers":)" + headers + "}}");
  };
  const Case cases[] = {
      {"microphone outside the audio folders",
       [](RunnerRig& rig, meeting_jobs::MeetingJobRecord& job) {
         write_file(rig.dir.path() / "elsewhere" / "mic.opus", "secret");
         job.mic_path = (rig.dir.path() / "elsewhere" / "mic.opus").string();
       },
       "uploading", "1", "'mic audio is outside the Zarn temp or meeting-audio directories'", 0, 0, 0},
      {"system intent refused: no microphone intent asked",
       [](RunnerRig& rig, auto&) { rig.api.fail_next(Route::Intent, fakes::Reply::json(500, "oops")); },
       "uploading", "1", "'upload intent: HTTP 500 oops'", 0, 1, 0},
      {"intent without an upload token",
       [=](RunnerRig& rig, auto&) {
         rig.api.fail_next(Route::Intent,
                           fakes::Reply::json(200, R"({"url":"u","upload":{"url":"https://x"}})"));
       },
       "uploading", "1", "'Bad upload intent response: ", 0, 1, 0},
      {"plain-http signed URL: journalled, refused, cleared",
       [=](RunnerRig& rig, auto&) {
         rig.api.fail_next(Route::Intent, intent_answer("http://127.0.0.1:9/x", "{}"), 2);
       },
       "uploading", "1", "'Only HTTPS signed uploads are allowed'", 0, 2, 0},
      {"signed headers that set the length: refused, cleared",
       [=](RunnerRig& rig, auto&) {
         rig.api.fail_next(Route::Intent, intent_answer(rig.storage.url("k"), R"({"Content-Length":"1"})"),
                           2);
       },
       "uploading", "1", "'Signed upload header not allowed: Content-Length'", 0, 2, 0},
      {"system upload refused by the store: every intent cleared",
       [](RunnerRig& rig, auto&) { rig.storage.fail_next(fakes::Reply::text(403, "AccessDenied")); },
       "uploading", "1", "'Upload failed: 403'", 0, 2, 1},
      {"connection reset on the system upload",
       [](RunnerRig& rig, auto&) {
         rig.storage.fail_next(fakes::Reply::failing(fakes::Fault::CloseBeforeReply));
       },
       "uploading", "1", "'Upload network error", 0, 2, 1},
      {"stereo archive outside the folders: uploaded without it",
       [](RunnerRig& rig, meeting_jobs::MeetingJobRecord& job) {
         write_file(rig.dir.path() / "elsewhere" / "stereo.opus", "secret");
         job.stereo_path = (rig.dir.path() / "elsewhere" / "stereo.opus").string();
       },
       "complete", "0", "NULL", 8, 2, 2},
      {"stereo intent refused: uploaded without it",
       [](RunnerRig& rig, meeting_jobs::MeetingJobRecord& job) {
         write_file(rig.audio_dir() / "stereo.opus", "stereo-bytes");
         job.stereo_path = (rig.audio_dir() / "stereo.opus").string();
         rig.api.fail_next(Route::Intent, fakes::Reply::json(500, "x"), 1, 2);
       },
       "complete", "0", "NULL", 8, 3, 2},
      {"stereo intent unauthorised: parked before anything is journalled",
       [](RunnerRig& rig, meeting_jobs::MeetingJobRecord& job) {
         write_file(rig.audio_dir() / "stereo.opus", "stereo-bytes");
         job.stereo_path = (rig.audio_dir() / "stereo.opus").string();
         rig.api.fail_next(Route::Intent, fakes::Reply::json(401, "x"), 1, 2);
       },
       "waiting_auth", "0", "'upload intent: not authenticated (401)'", 0, 3, 0},
      {"stereo upload refused: the archive's columns cleared, the rest goes on",
       [](RunnerRig& rig, meeting_jobs::MeetingJobRecord& job) {
         write_file(rig.audio_dir() / "stereo.opus", "stereo-bytes");
         job.stereo_path = (rig.audio_dir() / "stereo.opus").string();
         rig.storage.fail_next(fakes::Reply::text(500, "InternalError"), 1, 2);
       },
       "complete", "0", "NULL", 8, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerRig rig;
    auto job = rig.record();
    c.prepare(rig, job);
    rig.insert(job);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), sql_text(c.state));
    EXPECT_EQ(rig.value("attempt_count"), c.attempts);
    EXPECT_EQ(rig.value("step_error").rfind(c.step_error, 0), 0u) << rig.value("step_error");
    EXPECT_EQ(rig.journalled_columns(), c.journal_columns);
    EXPECT_EQ(rig.api.requests_of(Route::Intent).size(), c.intents_requested);
    EXPECT_EQ(rig.storage.puts().size(), c.puts);
    // The archive reaches the record only when it was stored.
    if (c.state == "complete")
      EXPECT_EQ(rig.api.records().at(0).create_body.find("stereoBlobUrl"), std::string::npos);
  }
}

TEST(MeetingJobRunner, a_stereo_archive_is_minted_third_journalled_with_the_tracks_and_sent_with_the_record) {
  RunnerRig rig;
  auto job = rig.record();
  write_file(rig.audio_dir() / "stereo.opus", "stereo-bytes");
  job.stereo_path = (rig.audio_dir() / "stereo.opus").string();
  rig.insert(job);
  std::vector<int> journal_at_put;
  rig.storage.on_put(
      [&](const fakes::RecordedRequest&) { journal_at_put.push_back(rig.journalled_columns()); });
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'complete'");
  EXPECT_EQ(journal_at_put, (std::vector<int>{12, 12, 12}));
  const auto intents = rig.api.intents();
  ASSERT_EQ(intents.size(), 3u);
  EXPECT_EQ(intents[2].filename, "meeting-stereo.opus");
  EXPECT_EQ(rig.storage.object(intents[2].object_key), "stereo-bytes");
  const auto body = nlohmann::ordered_json::parse(rig.api.records().at(0).create_body);
  EXPECT_EQ(body["stereoBlobUrl"], intents[2].blob_url);
  EXPECT_EQ(body["stereoUploadToken"], intents[2].upload_token);
}

// One injected transport failure at every HTTP request of a job, n = 0, 1, 2 … until a run
// injects nothing: each run still ends complete, with one record, stored objects equal to the
// files, at most one counted attempt, and new intents only after a failed upload cleared them.
TEST(MeetingJobRunner, a_failure_at_any_http_request_still_ends_complete_without_duplicates) {
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
    zarn::testing::FailingTransport http(curl, n);
    RunnerRig rig(kSignedUploadTimeout, &http);
    rig.insert(rig.record());
    rig.pass_until_terminal();
    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_LE(std::stoi(rig.value("attempt_count")), 1);
    const auto records = rig.api.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].update_bodies.size(), 1u);
    const auto intents = rig.api.intents();
    const auto urls = http.urls();
    // A failed upload clears the journal, so two new intents follow; a failed microphone intent
    // discards the system one already received.
    const bool failed_upload = http.failed() && urls.at(n).find("/bucket/") != std::string::npos;
    const bool failed_intent = http.failed() && urls.at(n).ends_with("/v1/upload/intent");
    EXPECT_EQ(intents.size(), failed_upload ? 4u : failed_intent ? 2u + n : 2u);
    EXPECT_EQ(rig.storage.object(intents[intents.size() - 2].object_key), rig.system);
    EXPECT_EQ(rig.storage.object(intents.back().object_key), rig.mic);
    if (!http.failed()) break;
  }
}

TEST(MeetingJobRunner, an_unauthorised_answer_at_any_request_parks_the_job_without_counting) {
  for (const auto& [route, label] :
       {std::pair{Route::Intent, "upload intent"}, std::pair{Route::Create, "create meeting"},
        std::pair{Route::Update, "update meeting"}}) {
    SCOPED_TRACE(label);
    RunnerRig rig;
    rig.insert(rig.record());
    rig.api.fail_next(route, fakes::Reply::json(401, R"({"error":"expired"})"));
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'waiting_auth'");
    EXPECT_EQ(rig.value("step_error"), sql_text(std::string(label) + ": not authenticated (401)"));
    EXPECT_EQ(rig.value("attempt_count"), "0");
    EXPECT_EQ(rig.value("next_retry_at"), std::to_string(kStart + 60'000));
    // Not before its time; then it resumes and completes.
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'waiting_auth'");
    rig.clock.advance(60s);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_EQ(rig.api.records().size(), 1u);
  }
}

// A product API answering the intent with 64 MiB, announced or chunked: the answer is refused at
// its head or cut where it passes the runner's limit, a retried step error, and the process never
// holds it. The next pass completes the job.
TEST(MeetingJobRunner, an_oversized_answer_is_a_retried_step_error_and_is_never_held) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kPieces = 1024;
  constexpr std::int64_t kBound = 32 * 1024 * 1024;
  for (const auto& [with_length, step_error] :
       {std::pair{true, "'upload intent: response too large'"},
        std::pair{false, "'upload intent body: response too large'"}}) {
    SCOPED_TRACE(step_error);
    RunnerRig rig;
    rig.insert(rig.record());
    rig.api.fail_next(Route::Intent,
                      fakes::Reply::repeating(200, std::string(kPiece, ' '), kPieces, with_length));
    const zarn::testing::PeakMemory memory;
    ASSERT_TRUE(rig.pass());
    EXPECT_LT(memory.growth(), kBound);
    EXPECT_EQ(rig.value("state"), "'uploading'");
    EXPECT_EQ(rig.value("attempt_count"), "1");
    EXPECT_EQ(rig.value("step_error"), step_error);
    EXPECT_EQ(rig.journalled_columns(), 0);
    rig.clock.advance(10min);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), "'complete'");
    EXPECT_EQ(rig.api.records().size(), 1u);
  }
}

TEST(MeetingJobRunner, three_transient_failures_anywhere_fail_the_job_after_backing_off) {
  RunnerRig rig;
  rig.insert(rig.record());
  rig.api.fail_next(Route::Intent, fakes::Reply::json(502, ""));
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("step_error"), "'upload intent: HTTP 502 '");
  EXPECT_EQ(rig.value("next_retry_at"), std::to_string(kStart + 120'000));
  rig.clock.advance(119s);
  ASSERT_TRUE(rig.pass());
  EXPECT_TRUE(rig.api.records().empty());
  EXPECT_EQ(rig.api.requests_of(Route::Intent).size(), 1u);

  rig.api.fail_next(Route::Create, fakes::Reply::json(500, std::string(300, 'x')));
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'attaching'");
  EXPECT_EQ(rig.value("attempt_count"), "2");
  EXPECT_EQ(rig.value("step_error"), sql_text("create meeting: HTTP 500 " + std::string(240, 'x')));
  EXPECT_EQ(rig.value("next_retry_at"), std::to_string(kStart + 120'000 + 240'000));

  rig.api.fail_next(Route::Update, fakes::Reply::json(503, "later"));
  rig.clock.advance(240s);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'failed'");
  EXPECT_EQ(rig.value("attempt_count"), "3");
  EXPECT_EQ(rig.value("step_error"), "'update meeting: HTTP 503 later'");
  EXPECT_EQ(rig.value("next_retry_at"), "NULL");
  // Given up: its audio stays for the user to export.
  EXPECT_TRUE(stdfs::exists(rig.audio_dir() / "mic.opus"));
}

TEST(MeetingJobRunner, a_database_busy_past_its_time_out_leaves_the_row_and_the_next_pass_goes_on) {
  RunnerRig rig;
  rig.insert(rig.record());
  const auto before = rig.value("updated_at") + rig.value("state") + rig.value("next_retry_at");
  zarn::testing::LogCapture logs;
  {
    auto holder = db::open_connection(rig.data());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE"));
    (void)rig.pass();
    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  }
  EXPECT_EQ(rig.value("updated_at") + rig.value("state") + rig.value("next_retry_at"), before);
  EXPECT_FALSE(logs.matching("locked").empty());
  EXPECT_FALSE(rig.runner->pass_in_flight());
  EXPECT_TRUE(rig.api.server().requests().empty());
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state"), "'complete'");
}

// Reads a streamed request body in small pieces with a pause between them, as a slow link
// would take it.
class SlowLink final : public net::Transport {
 public:
  SlowLink(net::Transport& inner, std::chrono::milliseconds pause) : inner_(inner), pause_(pause) {}
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    if (!std::holds_alternative<net::StreamBody>(request.body)) return inner_.perform(request);
    auto slowed = request;
    auto& body = std::get<net::StreamBody>(slowed.body);
    body.read = [read = body.read, pause = pause_](std::span<char> buf) {
      std::this_thread::sleep_for(pause);
      return read(buf.first(std::min<std::size_t>(buf.size(), 16 * 1024)));
    };
    return inner_.perform(slowed);
  }

 private:
  net::Transport& inner_;
  std::chrono::milliseconds pause_;
};

TEST(MeetingJobRunner, a_slow_upload_that_keeps_moving_outlasts_the_bound_and_a_stalled_one_ends_at_it) {
  constexpr auto kIdle = 1500ms;
  {
    net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
    SlowLink slow(curl, 250ms);
    RunnerRig rig(kIdle, &slow);
    rig.insert(rig.record());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.pass());
    // 240 kB in 16 kB pieces a quarter second apart: well past the bound in all.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 2 * kIdle);
    EXPECT_EQ(rig.value("state"), "'complete'");
  }
  {
    RunnerRig rig(kIdle);
    rig.insert(rig.record());
    rig.storage.fail_next(fakes::Reply::failing(fakes::Fault::Stall));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.pass());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kIdle);
    EXPECT_LT(took, kIdle + 3s);
    EXPECT_EQ(rig.value("state"), "'uploading'");
    EXPECT_EQ(rig.value("step_error"), "'Upload network error: request timed out'");
    EXPECT_EQ(rig.journalled_columns(), 0);
  }
}

// Rows written through the pages' SQL can hold anything: each oddity ends as a clear step error
// or a skip, and nothing outside the audio folders is read or removed.
TEST(MeetingJobRunner, hostile_or_unreadable_rows_end_as_clear_step_errors_and_touch_nothing_outside) {
  RunnerRig rig;
  const auto outside = rig.dir.path() / "elsewhere";
  write_file(outside / "keep.opus", "precious");
  stdfs::create_directories(rig.data() / "meeting-audio");
  stdfs::create_symlink(outside, rig.data() / "meeting-audio" / "linked");

  struct Case {
    const char* name;
    std::string sql;  // applied to a fresh job "meet_1"
    std::string state;
    std::string step_error;
  };
  const Case cases[] = {
      {"microphone through a link out of the folder",
       "UPDATE meeting_jobs SET mic_path = '" +
           (rig.data() / "meeting-audio" / "linked" / "keep.opus").string() + "'",
       "uploading", "'mic audio is outside the Zarn temp or meeting-audio directories'"},
      {"system path climbing out",
       "UPDATE meeting_jobs SET system_path = '" + rig.data().string() +
           "/meeting-audio/../../elsewhere/keep.opus'",
       "uploading", "'system audio is outside the Zarn temp or meeting-audio directories'"},
      {"no system path", "UPDATE meeting_jobs SET system_path = NULL", "uploading",
       "'Missing system audio path'"},
      {"request text unreadable", "UPDATE meeting_jobs SET transcription_request_json = '{not json'",
       "waiting_auth", "'Recording owner is missing. Export this recording to keep its audio.'"},
      {"blank owner", R"(UPDATE meeting_jobs SET transcription_request_json = '{"ownerIdentity":"  "}')",
       "waiting_auth", "'Recording owner is missing. Export this recording to keep its audio.'"},
      {"another account's meeting",
       R"(UPDATE meeting_jobs SET transcription_request_json = '{"ownerIdentity":"[\"x\",\"y\"]"}')",
       "waiting_auth", "'Sign in with the account that recorded this meeting to resume it.'"},
      {"journalled transcript unreadable",
       "UPDATE meeting_jobs SET state = 'updating', transcription_id = 'tr_9', transcription_result_json = "
       "'{\"x\":'",
       "updating", "'Bad journaled transcript: "},
      // Unreadable header texts send the PUTs without headers; the tokens were never minted, so
      // the record request rewinds the upload.
      {"journalled headers not an object",
       "UPDATE meeting_jobs SET state = 'uploading', mic_blob_url = 'b1', mic_upload_token = 't1', "
       "mic_put_url = '" +
           rig.storage.url("free/m") +
           "', mic_put_headers = 'nonsense', system_blob_url = 'b2', "
           "system_upload_token = 't2', system_put_url = '" +
           rig.storage.url("free/s") + "', system_put_headers = '[1]'",
       "uploading", "'upload tokens rejected: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.exec("DELETE FROM meeting_jobs");
    rig.insert(rig.record());
    rig.exec(c.sql);
    ASSERT_TRUE(rig.pass());
    EXPECT_EQ(rig.value("state"), sql_text(c.state));
    EXPECT_EQ(rig.value("step_error").rfind(c.step_error, 0), 0u) << rig.value("step_error");
    EXPECT_EQ(read_file(outside / "keep.opus"), "precious");
  }
  EXPECT_EQ(rig.storage.object("free/m"), rig.mic);
  EXPECT_EQ(rig.storage.object("free/s"), rig.system);
  // The outside file was never uploaded.
  for (const auto& put : rig.storage.puts()) EXPECT_NE(put.body, "precious");

  // A completed job whose session identifier is no recovery identifier: complete, the warning,
  // and no folder outside the recovery folder removed.
  zarn::testing::LogCapture logs;
  rig.exec("DELETE FROM meeting_jobs");
  auto job = rig.record("../../elsewhere");
  rig.insert(job);
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state", "../../elsewhere"), "'complete'");
  EXPECT_EQ(
      logs.matching("manifest acknowledge failed (non-fatal): Invalid meeting recovery session ID").size(),
      1u);
  EXPECT_EQ(read_file(outside / "keep.opus"), "precious");
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("upl_"), std::string::npos) << line;
    EXPECT_EQ(line.find("X-Signature"), std::string::npos) << line;
    EXPECT_EQ(line.find(rig.session_token), std::string::npos) << line;
  }
}

TEST(MeetingJobRunner, an_unreadable_journalled_transcript_is_counted_and_kept_until_the_job_fails) {
  RunnerRig rig;
  rig.insert(rig.record());
  rig.exec(
      "UPDATE meeting_jobs SET state = 'updating', transcription_id = 'tr_9', transcription_result_json = "
      "'oops'");
  rig.pass_until_terminal();
  EXPECT_EQ(rig.value("state"), "'failed'");
  EXPECT_EQ(rig.value("attempt_count"), "3");
  EXPECT_EQ(rig.value("transcription_result_json"), "'oops'");
  EXPECT_TRUE(rig.api.requests_of(Route::Update).empty());
}

TEST(MeetingJobRunner, a_pass_picks_three_due_jobs_oldest_first_and_moves_jobs_without_a_workspace_aside) {
  RunnerRig rig;
  for (int i = 1; i <= 4; ++i) {
    auto job = rig.record("meet_" + std::to_string(i));
    job.created_at = kStart + 10 - i;  // meet_4 is the oldest
    rig.insert(job);
  }
  rig.exec("UPDATE meeting_jobs SET workspace_id = '  ' WHERE session_id = 'meet_3'");
  rig.exec("UPDATE meeting_jobs SET next_retry_at = " + std::to_string(kStart + 1) +
           " WHERE session_id = 'meet_2'");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state", "meet_4"), "'complete'");
  EXPECT_EQ(rig.value("state", "meet_3"), "'waiting_workspace'");
  EXPECT_EQ(rig.value("state", "meet_1"), "'complete'");
  EXPECT_EQ(rig.value("state", "meet_2"), "'persisted'");  // not yet due

  // A pass carrying the workspace the user is in brings the set-aside job back.
  rig.clock.advance(1s);
  ASSERT_TRUE(rig.pass("ws-2"));
  EXPECT_EQ(rig.value("state", "meet_2"), "'complete'");
  EXPECT_EQ(rig.value("state", "meet_3"), "'complete'");
  EXPECT_EQ(rig.value("workspace_id", "meet_3"), "'ws-2'");
}

TEST(MeetingJobRunner, the_page_workspace_goes_only_to_waiting_jobs_of_the_signed_in_account) {
  RunnerRig rig;
  for (const char* id : {"meet_mine", "meet_theirs", "meet_garbled"}) {
    auto job = rig.record(id);
    job.state = meeting_jobs::MeetingJobState::Kind::WaitingWorkspace;
    job.workspace_id.reset();
    rig.insert(job);
  }
  rig.exec(R"(UPDATE meeting_jobs SET transcription_request_json = '{"ownerIdentity":"["other","acct"]"}')"
           " WHERE session_id = 'meet_theirs'");
  rig.exec(
      "UPDATE meeting_jobs SET transcription_request_json = '{not json' WHERE session_id = 'meet_garbled'");
  ASSERT_TRUE(rig.pass("  "));  // blanks carry no workspace
  EXPECT_EQ(rig.value("state", "meet_mine"), "'waiting_workspace'");
  ASSERT_TRUE(rig.pass("ws-9"));
  EXPECT_EQ(rig.value("state", "meet_mine"), "'complete'");
  EXPECT_EQ(rig.value("workspace_id", "meet_mine"), "'ws-9'");
  for (const char* id : {"meet_theirs", "meet_garbled"}) {
    EXPECT_EQ(rig.value("state", id), "'waiting_workspace'") << id;
    EXPECT_EQ(rig.value("workspace_id", id), "NULL") << id;
  }
}

TEST(MeetingJobRunner, jobs_whose_pass_ends_in_an_error_wait_so_a_newer_meeting_is_not_starved) {
  RunnerRig rig;
  zarn::testing::LogCapture logs;
  for (int i = 1; i <= 4; ++i) {
    auto job = rig.record("meet_" + std::to_string(i));
    job.created_at = kStart + i;  // meet_4 is the newest
    rig.insert(job);
  }
  // A count the row reader cannot take: loading these three fails at every pass.
  rig.exec("UPDATE meeting_jobs SET attempt_count = 'x' WHERE session_id != 'meet_4'");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(logs.matching("errored during pass").size(), 3u);
  EXPECT_EQ(rig.value("next_retry_at", "meet_1"), std::to_string(kStart + 120'000));
  EXPECT_EQ(rig.value("state", "meet_1"), "'persisted'");
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(rig.value("state", "meet_4"), "'complete'");
}

TEST(MeetingJobRunner, journals_that_failed_at_the_stop_are_written_and_announced_before_any_job_is_chosen) {
  RunnerRig rig;
  std::vector<std::size_t> limits;
  MeetingJobRunner runner({rig.jobs, rig.http, rig.accounts, rig.folders, rig.sources, rig.api.base_url(),
                           [&](const stdfs::path& dir, std::size_t limit) {
                             EXPECT_EQ(dir, rig.data());
                             limits.push_back(limit);
                             auto inserted = rig.jobs.insert_job_if_absent(rig.record());
                             return std::vector<meeting_jobs::MeetingJobSnapshot>{**inserted};
                           }});
  ASSERT_TRUE(runtime::block_on(runner.run_pass(std::nullopt)));
  EXPECT_EQ(limits, std::vector<std::size_t>{3});
  const auto states = rig.states_announced();
  ASSERT_GE(states.size(), 3u);
  // The journal's own announcement, then the pass's first snapshot of the same job.
  EXPECT_EQ(states[0], "persisted");
  EXPECT_FALSE(rig.events.all()[0]["processing"].get<bool>());
  EXPECT_TRUE(rig.events.all()[1]["processing"].get<bool>());
  EXPECT_EQ(states.back(), "complete");
}

TEST(MeetingJobRunner, the_in_flight_flag_turns_a_second_pass_away_and_is_cleared_on_every_way_out) {
  RunnerRig rig(1500ms);
  rig.insert(rig.record());
  zarn::testing::LogCapture logs;
  // The first pass waits in a stalled upload; a second one meanwhile does nothing.
  rig.storage.fail_next(fakes::Reply::failing(fakes::Fault::Stall));
  auto first = std::async(std::launch::async, [&] { return rig.pass(); });
  ASSERT_TRUE(rig.storage.server().wait_for_requests(1, 10s));
  EXPECT_TRUE(rig.runner->pass_in_flight());
  ASSERT_TRUE(rig.pass());
  EXPECT_EQ(logs.matching("[meeting-runner] Pass already in flight; skipping this invocation").size(), 1u);
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(rig.runner->pass_in_flight());
  EXPECT_EQ(rig.api.requests_of(Route::Intent).size(), 2u);  // the first pass's alone

  meeting_jobs::JobPaths broken{std::unexpected(std::string("no data")), rig.dir.path(), rig.dir.path()};
  meeting_jobs::JobStore jobs{std::move(broken), rig.clock, {}};
  MeetingJobRunner runner({jobs, rig.http, rig.accounts, rig.folders, rig.sources, "https://x", {}});
  auto done = runtime::block_on(runner.run_pass(std::nullopt));
  EXPECT_EQ(done.error(), "Meeting runner could not resolve app data dir");
  EXPECT_FALSE(runner.pass_in_flight());
}

// A process that ended between a job's completion and its clean-up left the audio behind; no pass
// picks a complete job up again, so the next process's first pass cleans up, inside the roots.
TEST(MeetingJobRunner, the_first_pass_finishes_the_clean_up_of_jobs_completed_by_an_ended_process) {
  RunnerRig rig;
  rig.insert(rig.record());
  const stdfs::path outside = rig.dir.path() / "outside" / "attempt";
  write_file(outside / "mic.opus", rig.mic);
  auto other = rig.record("meet_2");
  other.mic_path = (outside / "mic.opus").string();
  rig.insert(other);
  rig.exec("UPDATE meeting_jobs SET state = 'complete'");
  const auto take = rig.recording_dir() / "meeting_system_meet_1.opus";
  write_file(take, rig.system);

  ASSERT_TRUE(rig.pass());
  EXPECT_FALSE(stdfs::exists(rig.data() / "meeting-audio" / "meet_1"));
  EXPECT_FALSE(stdfs::exists(take));
  EXPECT_FALSE(stdfs::exists(rig.recovery_dir()));
  EXPECT_TRUE(stdfs::exists(rig.data() / "meeting-audio"));
  EXPECT_EQ(read_file(outside / "mic.opus"), rig.mic);
  EXPECT_TRUE(rig.api.records().empty());

  // Once per process: what reappears later is left to the next start.
  write_file(rig.audio_dir() / "mic.opus", rig.mic);
  ASSERT_TRUE(rig.pass());
  EXPECT_TRUE(stdfs::exists(rig.audio_dir() / "mic.opus"));
}

}  // namespace
}  // namespace zarn::meeting_job_runner
