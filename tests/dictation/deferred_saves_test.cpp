/*
 * Runs deferred audio saves against encodings whose end the tests control. A save is registered
 * with a shared future, and its outcome then goes two ways: to the caller of wait, which uses it
 * up, and to the announce callback, which runs on another thread and is collected here under a
 * lock. Tests therefore wait for announcements and do not read them straight after wait returns. A
 * manual clock decides how long an unread outcome lingers, while waiting for an unfinished
 * encoding takes real time.
 */
#include "dictation/deferred_saves.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "support/log_capture.hpp"

namespace zarn::dictation {
namespace {

using namespace std::chrono_literals;

// An encoding the test finishes when it likes.
struct Encoding {
  std::promise<Result<std::string>> promise;
  // Must stay below promise, since members are initialised in order of declaration. A promise
  // gives out its future only once; the shared form can then be copied freely.
  EncodedTake future = promise.get_future().share();
};

EncodedTake finished(Result<std::string> outcome) {
  // The value is set before the future is handed out, so a save registered with it finds the
  // encoding already ended.
  std::promise<Result<std::string>> p;
  p.set_value(std::move(outcome));
  return p.get_future().share();
}

class Announced {
 public:
  // The callback keeps a pointer to this object, so the tests declare Announced before the saves
  // that call it, and it is destroyed after them.
  DeferredAudioSaves::Announce announce() {
    return [this](const DeferredAudioSaveEvent& e) {
      {
        std::lock_guard lock(mu_);
        events_.push_back(json::dump(json::EventMessage::of(e).payload()));
      }
      arrived_.notify_all();
    };
  }
  // The events once `count` have arrived (or what came within two seconds).
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mu_);
    // The predicate covers events that came before the call. A timeout is not reported, so callers
    // check the size of what they get.
    arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

TEST(DeferredSaves, a_wait_returns_the_path_once_and_then_the_save_is_gone) {
  Announced announced;
  DeferredAudioSaves saves(announced.announce());
  EXPECT_EQ(saves.wait("audio-save-1-0").error(), "Deferred audio save not found");
  Encoding encoding;
  const auto id = saves.register_save(encoding.future);
  std::thread finish([&] {
    // The delay gives the wait below time to start before the encoding ends.
    std::this_thread::sleep_for(150ms);
    encoding.promise.set_value(std::string("/tmp/zarn/take.opus"));
  });
  // Started while the file is still being encoded: returns as the encoding ends.
  EXPECT_EQ(saves.wait(id), Result<std::string>("/tmp/zarn/take.opus"));
  finish.join();
  // The first wait took the outcome, so the identifier is now as unknown as one never registered.
  EXPECT_EQ(saves.wait(id).error(), "Deferred audio save not found");
  // The saver's thread announces after it hands the outcome to the wait: waited for, not read.
  EXPECT_EQ(announced.wait_for(1),
            std::vector<std::string>{"{\"audioSaveId\":\"" + id +
                                     "\",\"audioPath\":\"/tmp/zarn/take.opus\",\"error\":null}"});
}

TEST(DeferredSaves, a_failed_or_abandoned_encoding_is_reported_in_the_event_and_the_wait) {
  struct Row {
    const char* name;
    std::function<EncodedTake()> encoding;
    std::string error;
    std::size_t logged;
  };
  const std::vector<Row> rows = {
      {"failed", [] { return finished(std::unexpected(std::string("Disk full"))); }, "Disk full", 1},
      {"abandoned",
       [] {
         std::promise<Result<std::string>> p;
         // Destroying a promise without a value leaves a broken_promise exception in the future.
         // Its wording belongs to the standard library, so the row compares only the prefix.
         return p.get_future().share();  // the promise goes without a value
       },
       "Audio encoding task panicked: ", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture logs;
    Announced announced;
    DeferredAudioSaves saves(announced.announce());
    const auto id = saves.register_save(row.encoding());
    const auto waited = saves.wait(id);
    ASSERT_FALSE(waited.has_value());
    EXPECT_TRUE(waited.error().starts_with(row.error)) << waited.error();
    const auto events = announced.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"audioPath\":null,\"error\":\"" + row.error), std::string::npos) << events[0];
    EXPECT_EQ(logs.matching("[recording-actor] Failed to save audio file: Disk full").size(), row.logged);
  }
}

TEST(DeferredSaves, an_unread_outcome_lingers_for_its_time_and_a_wait_gives_up_after_it) {
  runtime::ManualClock clock;
  Announced announced;
  DeferredAudioSaves saves(announced.announce(), 300ms, clock);
  const auto kept = saves.register_save(finished(std::string("/a.opus")));
  const auto expired = saves.register_save(finished(std::string("/b.opus")));
  // Both saves have ended, so both outcomes linger from now.
  ASSERT_EQ(announced.wait_for(2).size(), 2u);
  // One millisecond short of the 300 the outcome is still there; the next advance reaches exactly
  // 300 and the other one is gone.
  clock.advance(299ms);
  EXPECT_EQ(saves.wait(kept), Result<std::string>("/a.opus"));
  clock.advance(1ms);
  EXPECT_EQ(saves.wait(expired).error(), "Deferred audio save not found");

  Encoding slow;
  const auto id = saves.register_save(slow.future);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(saves.wait(id).error(), "Timed out waiting for deferred audio save");
  // The manual clock stands still here, so the wait's own limit must run on real time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(saves.wait(id).error(), "Deferred audio save not found");
  slow.promise.set_value(std::string("/late.opus"));
}

TEST(DeferredSaves, saves_registered_together_get_different_identifiers) {
  DeferredAudioSaves saves;
  const auto a = saves.register_save(finished(std::string("/a")));
  const auto b = saves.register_save(finished(std::string("/b")));
  EXPECT_NE(a, b);
  // The last part counts registrations from 0, which keeps two identifiers apart even if the rest
  // is equal.
  EXPECT_TRUE(a.starts_with("audio-save-") && a.ends_with("-0")) << a;
  EXPECT_TRUE(b.ends_with("-1")) << b;
}

}  // namespace
}  // namespace zarn::dictation
