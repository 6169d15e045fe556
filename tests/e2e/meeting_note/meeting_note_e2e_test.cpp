// A meeting recorded from a note's meeting block in the real binary: signed in from the sign-in
// page, a new note gets a meeting block from the slash menu, typed with XTest keys into the
// WebKitGTK editor; the block's own button starts the meeting on a private sound server while the
// microphone and the speakers each carry a tone, and its Stop button ends it. The back end takes
// the job through the fake object storage, transcription service and product API; what the
// product API is sent for the meeting becomes the fake hosted backend's meeting transcription, as
// the real service stores it. The block goes to processing, then shows the completed meeting with
// the transcript it was sent and a summary it asked for once; the note keeps the block linked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/app_page.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/note_editor_page.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/shell_sign_in.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The meeting transcription the service keeps for what its product API was sent: the create makes
// it, processing, with the meeting's title, note, session and stored audio; each update's fields
// go over it (its idempotency key is the request's, not the record's).
json hosted_meeting(const fakes::FakeProductApi::MeetingRecord& record) {
  json doc = {{"_id", record.id}, {"workspaceId", record.workspace_id}};
  if (record.update_bodies.empty()) {
    const json create = json::parse(record.create_body);
    doc.update({{"status", "PROCESSING"},
                {"title", create.value("title", "Meeting")},
                {"createdAt", unix_ms()},
                {"meetingSessionId", create["meetingSessionId"]},
                {"micUrl", create["micBlobUrl"]},
                {"systemUrl", create["systemBlobUrl"]}});
    if (create.contains("noteId")) doc["noteId"] = create["noteId"];
    return doc;
  }
  json update = json::parse(record.update_bodies.back());
  update.erase("idempotencyKey");
  doc.update(update);
  return doc;
}

class MeetingNoteEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sound_.ready()) << sound_.failure();
    const auto failed = desktop_.start(fs::path(::testing::TempDir()) /
                                       ("zarn-e2e-meeting-note-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base();
    shell_.emplace(base_);
    const auto hosted = shell_->start();
    ASSERT_FALSE(hosted) << *hosted;

    shell_->api.sign_uploads_at(storage_);
    // The service is slow to look up the meeting's stored audio, and has no stereo copy to offer:
    // the job stays transcribing for seconds after its record exists, and the block, linked by
    // then, learns of the finished transcript only by asking again.
    auto slow = fakes::Reply::json(404, R"({"error":"Meeting not found"})");
    slow.delay = 4s;
    shell_->api.answer_audio_urls(slow);
    shell_->api.on_record_change([this](const fakes::FakeProductApi::MeetingRecord& record) {
      if (!shell_->hosted.put("meetingTranscriptions", hosted_meeting(record)))
        ADD_FAILURE() << "the hosted backend did not take meeting " << record.id;
    });

    env_ = desktop_.env();
    for (auto& v : shell_->env()) env_.push_back(std::move(v));
    env_.push_back("ZARN_TEST_CONTROL_SOCKET=" + control().string());
    env_.push_back("PULSE_SERVER=" + sound_.address());
    env_.push_back("ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + service_.url());
  }

  void TearDown() override {
    if (HasFailure()) {
      std::string output;
      while (auto line = app_.read_line(200ms)) output += *line + "\n";
      std::cerr << output << "\n" << testing::read_file(testing::app_log_file(base_));
    }
    app_.stop();
    if (shell_) {
      shell_->api.on_record_change(nullptr);
      shell_->hosted.stop();
    }
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path control() const { return base_ / "run" / "control.sock"; }

  // The note's meeting blocks as the fake hosted backend holds the note.
  std::vector<json> stored_blocks(const std::string& note_id) {
    std::vector<json> blocks;
    if (const auto docs = shell_->hosted.table("notes"))
      for (const auto& doc : *docs)
        if (const json content = doc.value("contentJson", json());
            doc.value("_id", "") == note_id && content.is_array())
          for (const auto& node : content)
            if (node.value("type", "") == "meetingNotes") blocks.push_back(node);
    return blocks;
  }

  std::size_t calls_of(const std::string& path) {
    const auto paths = shell_->hosted.received();
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
  }

  test::PulseServer sound_{{}, 440.0};
  fakes::TranscriptionService service_;
  fakes::ObjectStorage storage_;
  e2e::PrivateDesktop desktop_;
  std::optional<testing::ShellSignIn> shell_;
  fs::path base_;
  std::vector<std::string> env_;
  e2e::Child app_;
  e2e::Child speaker_;
  testing::ControlClient client_;
};

// The meeting block's parts, read in the page.
constexpr const char* kBlock = R"(document.querySelector("[data-testid=meeting-block]"))";
std::string in_block(const std::string& expression) {
  return std::string("(() => { const b = ") + kBlock + "; return b ? " + expression + " : null; })()";
}
// Clicks the block's button named `name`; false while there is none or it is disabled.
std::string click_in_block(const std::string& name) {
  return in_block(
      "(() => { const e = [...b.querySelectorAll('button')].find((e) => e.textContent.trim() === " +
      json(name).dump() + "); if (!e || e.disabled) return false; e.click(); return true; })()");
}
// From now on the page keeps every status the block shows, in order, in `window.zarnShown`.
constexpr const char* kFollowShown = R"((() => {
  const shown = () => document.querySelector("[data-testid=meeting-block]")?.dataset.status ?? "none";
  window.zarnShown = [shown()];
  new MutationObserver(() => {
    if (window.zarnShown.at(-1) !== shown()) window.zarnShown.push(shown());
  }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ["data-status"]});
  return true;
})())";

TEST_F(MeetingNoteEndToEnd,
       a_meeting_recorded_from_the_block_goes_to_processing_and_completes_with_its_transcript_and_a_summary) {
  ASSERT_TRUE(shell_->hand_out_session());
  ASSERT_TRUE(app_.start_with_stderr_in_output({ZARN_BINARY}, env_));
  ASSERT_TRUE(client_.connect(control(), 60s)) << "the application never opened its command channel";
  testing::AppPage page(client_);
  const auto signed_in = shell_->sign_in(page, base_ / "data" / "ai.zarn.desktop");
  ASSERT_FALSE(signed_in) << *signed_in;
  // The transcription service's token, which the pages mint once signed in.
  ASSERT_TRUE(eventually([&] { return calls_of("users:createWorkerToken") > 0; }, 30s));

  // A new note, and a meeting block typed in from the slash menu.
  const auto note = testing::open_new_note(page);
  ASSERT_FALSE(note) << *note;
  testing::AppWindow window(desktop_.display(), desktop_.env());
  ASSERT_TRUE(window.focus());
  ASSERT_TRUE(page.until(testing::settled(testing::kCaretEndsTitle)))
      << page.value(testing::kCaret).value_or("").dump();
  window.type("Standup");
  window.keys({"Return"});
  // The caret in the new empty line (its placeholder is drawn in it).
  ASSERT_TRUE(page.until(
      testing::settled(R"((({ block, collapsed }) => block === 1 && collapsed)()" + testing::kCaret + ")")))
      << page.value(testing::kCaret).value_or("").dump();
  window.type("/meeting");
  ASSERT_TRUE(
      page.until(R"([...document.querySelectorAll("[role=option]")].map((o) => o.textContent).join("|")
      === "Meeting notes")"));
  window.keys({"Return"});
  ASSERT_TRUE(page.until(in_block("b.dataset.status === 'idle'")));
  ASSERT_TRUE(eventually([&] { return stored_blocks("n_1").size() == 1; }, 30s)) << "the block was not saved";

  // Recording from the block, the microphone on its tone and the speakers on another.
  ASSERT_TRUE(sound_.play_into_speakers(speaker_));
  ASSERT_TRUE(page.until(click_in_block("Start transcribing")));
  ASSERT_TRUE(page.until(in_block("b.dataset.status === 'recording'")))
      << page.value(in_block("b.innerText")).value_or("").dump();
  const json state = client_.call("get_meeting_recording_state", json::object(), 30s).value_or(json());
  ASSERT_EQ(state["value"]["phase"], "recording") << state.dump();
  EXPECT_EQ(state["value"]["noteId"], "n_1") << state.dump();
  EXPECT_EQ(state["value"]["workspaceId"], "w_ada") << state.dump();
  // The elapsed time ticks on while it records, for a few seconds.
  EXPECT_TRUE(page.until(
      in_block(R"(/^0:0[1-9]$/.test(b.querySelector("[data-testid=meeting-block-elapsed]")?.textContent))")));
  std::this_thread::sleep_for(2500ms);

  ASSERT_EQ(page.value(kFollowShown), json(true));
  ASSERT_TRUE(page.until(click_in_block("Stop")));
  ASSERT_TRUE(page.until(in_block("b.dataset.status === 'completed'"), 90s))
      << page.value("window.zarnShown").value_or("").dump() << " "
      << page.value(in_block("b.innerText")).value_or("").dump();
  EXPECT_EQ(page.value("window.zarnShown"), json({"recording", "processing", "completed"}));

  // The product API was sent one meeting, in the note's workspace, with its transcript; the block
  // shows that transcript.
  const auto records = shell_->api.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].workspace_id, "w_ada");
  EXPECT_EQ(json::parse(records[0].create_body)["noteId"], "n_1");
  ASSERT_EQ(records[0].update_bodies.size(), 1u);
  const json sent = json::parse(records[0].update_bodies[0]);
  ASSERT_TRUE(sent["segments"].is_array() && !sent["segments"].empty()) << sent.dump();
  for (const auto& segment : sent["segments"]) {
    const std::string speaker = segment["speaker"];
    const std::string text = segment["text"];
    EXPECT_TRUE(page.until(in_block("b.innerText.includes(" + json(speaker).dump() +
                                    ") && b.innerText.includes(" + json(text).dump() + ")")))
        << speaker << ": " << text << " in " << page.value(in_block("b.innerText")).value_or("").dump();
  }

  // The summary was asked for once the meeting completed, and shows in its tab.
  ASSERT_TRUE(eventually([&] { return calls_of("transcriptions:generateMeetingSummary") > 0; }, 30s));
  ASSERT_TRUE(page.until(click_in_block("Summary")));
  const std::string first = sent["segments"][0]["speaker"].get<std::string>() + ": " +
                            sent["segments"][0]["text"].get<std::string>();
  EXPECT_TRUE(page.until(in_block(R"(b.querySelector("[aria-label=Summary]")?.innerText.includes()" +
                                  json(first).dump() + ") === true")))
      << page.value(in_block("b.innerText")).value_or("").dump();
  EXPECT_EQ(calls_of("transcriptions:generateMeetingSummary"), 1u);

  // The note keeps the block completed and linked to that meeting, with no recording session (a
  // const object's operator[] is only for a key it holds).
  EXPECT_TRUE(eventually(
      [&] {
        const auto blocks = stored_blocks("n_1");
        return blocks.size() == 1 && blocks[0].value("status", "") == "completed" &&
               blocks[0].value("meetingTranscriptionId", "") == records[0].id &&
               blocks[0].value("recordingSessionId", json()).is_null();
      },
      30s))
      << json(stored_blocks("n_1")).dump();
}

}  // namespace
}  // namespace zarn
