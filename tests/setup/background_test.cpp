/*
 * Tests the work done in the background after start: opening the database, importing and running
 * meeting jobs, restoring the input device, and the repeated job pass. A test sets up state_,
 * replaces the steps it cares about, and calls run(), which blocks until initialisation ends; it
 * then reads the recorded order, the log lines and the state. The device work is independent of
 * the database work, so the startup block on recording must lift even when the database step
 * fails. The last test leaves the fixture's state alone and drives the interval with a manual
 * clock.
 */
#include "setup/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "setup/fixture.hpp"
#include "support/fake_app.hpp"
#include "support/meeting_actor_stub.hpp"

namespace zarn::setup {
namespace {

using testing::FakeApp;

// A meeting actor whose recovery readiness answers as told.
class FakeMeetingActor final : public testing::MeetingActorStub {
 public:
  explicit FakeMeetingActor(zarn::Result<void> ready) : ready_(std::move(ready)) {}
  // Finishes without suspending and returns a copy, so repeated waits get the same answer.
  boost::asio::awaitable<zarn::Result<void>> wait_until_ready() override { co_return ready_; }

 private:
  zarn::Result<void> ready_;
};

class BackgroundInit : public testing::SetupTest {
 protected:
  // Must come before run(), which hands state_ on. With the default null actor the meeting steps
  // still run; a FakeMeetingActor is needed to make the readiness wait fail.
  void install_state(state::MeetingActorHandle actor = nullptr) {
    state_ = testing::make_state(std::move(actor));
  }
  // The lock lets a step record from whichever thread runs it.
  void record(std::string step) {
    std::lock_guard lock(mu_);
    order_.push_back(std::move(step));
  }
  // Returns a copy, so callers can compare it without holding the lock.
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return order_;
  }
  // Records every meeting-job step that ran, so a test can tell their order and which were
  // skipped.
  void count_meeting_steps() {
    // These functions capture the fixture, so they must not be called after it is gone.
    steps_.import_renderer_queue = [this](const std::filesystem::path&) -> Result<std::int64_t> {
      record("renderer queue");
      return 0;
    };
    steps_.import_recovery_manifests = [this](const std::filesystem::path&) -> Result<std::int64_t> {
      record("recovery manifests");
      // Not zero, so that the import is logged with a number a test can look for.
      return 2;
    };
    steps_.resume_scan = [this](shell::AppHandle&, const std::filesystem::path&) { record("resume scan"); };
    steps_.sweep_orphan_attempt_dirs = [this](const std::filesystem::path&) -> std::size_t {
      record("orphan sweep");
      return 0;
    };
    steps_.run_meeting_job_pass = [this](shell::AppHandle&, std::optional<std::string> ws) {
      // The pass made during initialisation must name no `ws`.
      EXPECT_FALSE(ws);
      record("runner pass");
    };
  }
  void run(std::optional<std::filesystem::path> dir) {
    runtime::block_on(
        background_initialization(app, state_, std::move(dir), steps_, store_, runtime::system_clock()));
  }
  // Counts what was recorded, so 0 means that none of the five recording steps above was called.
  int meeting_steps() { return static_cast<int>(order().size()); }

  FakeApp app;
  std::shared_ptr<AppState> state_;
  // Starts from no_background_steps() and replaces the database step with one that really opens a
  // database, using a single migration. Tests add the other steps they need.
  BackgroundSteps steps_ = [] {
    auto steps = testing::no_background_steps();
    steps.database = [](const std::optional<std::filesystem::path>& dir) {
      open_database(dir, std::vector<db::Migration>{db::schema_v1_migration()});
    };
    return steps;
  }();
  // Guards order_, which is reached through record() and order().
  std::mutex mu_;
  std::vector<std::string> order_;
};

TEST_F(BackgroundInit, runs_every_step_in_order_with_a_real_database_and_lifts_the_startup_block) {
  install_state();
  count_meeting_steps();
  run(data_dir());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "zarn.db"));
  // A size of 1 checks that the line is there and also that it is not logged twice.
  EXPECT_EQ(log_.matching("[zarn] Database initialized at " + (data_dir() / "zarn.db").string()).size(), 1u);
  EXPECT_EQ(log_.matching("[meeting-jobs] Imported 2 recovery manifest(s) into meeting_jobs").size(), 1u);
  // Zero rows imported from the old queue: no line for it.
  EXPECT_TRUE(log_.matching("renderer queue row(s)").empty());
  EXPECT_EQ(order(), (std::vector<std::string>{"renderer queue", "recovery manifests", "resume scan",
                                               "orphan sweep", "runner pass"}));
  EXPECT_FALSE(state_->recording_block->is_blocked());
  EXPECT_EQ(log_.matching("[zarn] Audio device enumeration completed in ").size(), 1u);
  EXPECT_EQ(log_.matching("[zarn] Background initialization completed in ").size(), 1u);
}

TEST_F(BackgroundInit,
       a_database_step_that_fails_abnormally_skips_the_meeting_steps_and_logs_only_completion) {
  install_state();
  count_meeting_steps();
  // The exception must not leave initialisation: its text ends up in one log line, and run()
  // returns normally.
  steps_.database = [](const std::optional<std::filesystem::path>&) {
    throw std::runtime_error("disk on fire");
  };
  run(data_dir());
  EXPECT_EQ(log_.matching("[zarn] DB init task panicked: disk on fire").size(), 1u);
  EXPECT_EQ(meeting_steps(), 0);
  // Skipping the meeting steps is silent; the database line is the only trace of the cause.
  EXPECT_TRUE(log_.matching("[meeting-jobs]").empty());
  EXPECT_EQ(log_.matching("Background initialization completed in ").size(), 1u);
  // The device step ran beside it all the same.
  EXPECT_FALSE(state_->recording_block->is_blocked());
}

TEST_F(BackgroundInit, no_data_directory_is_reported_and_skips_the_meeting_steps) {
  install_state();
  count_meeting_steps();
  run(std::nullopt);
  EXPECT_EQ(log_.matching("[zarn] Failed to get app data directory").size(), 1u);
  EXPECT_EQ(meeting_steps(), 0);
  // Skipped steps do not count as a failure of initialisation, so the completion line still comes.
  EXPECT_EQ(log_.matching("Background initialization completed in ").size(), 1u);
}

TEST_F(BackgroundInit, a_blocking_step_that_throws_is_logged_and_the_later_steps_still_run) {
  install_state();
  count_meeting_steps();
  // The two imports fail in different ways: a thrown exception is logged as a task that panicked,
  // a returned error as an import that failed. Neither stops the steps after it.
  steps_.import_renderer_queue = [](const std::filesystem::path&) -> Result<std::int64_t> {
    throw std::runtime_error("queue exploded");
  };
  steps_.import_recovery_manifests = [](const std::filesystem::path&) -> Result<std::int64_t> {
    return std::unexpected(std::string("manifest folder unreadable"));
  };
  run(data_dir());
  EXPECT_EQ(log_.matching("[meeting-jobs] Queue import task panicked: queue exploded").size(), 1u);
  EXPECT_EQ(log_.matching("[meeting-jobs] Manifest import failed: manifest folder unreadable").size(), 1u);
  // The two replaced imports do not call record(), so three of the five names are left.
  EXPECT_EQ(order(), (std::vector<std::string>{"resume scan", "orphan sweep", "runner pass"}));
  EXPECT_EQ(log_.matching("Background initialization completed in ").size(), 1u);
}

TEST_F(BackgroundInit, a_dead_recovery_thread_ends_initialisation_without_the_completion_line) {
  install_state(
      std::make_shared<FakeMeetingActor>(std::unexpected(std::string("Meeting recovery thread stopped"))));
  count_meeting_steps();
  run(data_dir());
  EXPECT_EQ(log_.matching("[meeting-jobs] Recovery readiness failed: Meeting recovery thread stopped").size(),
            1u);
  // The readiness wait lies between the two imports: the queue import has run by then, and nothing
  // after it may.
  EXPECT_EQ(order(), std::vector<std::string>{"renderer queue"});
  // Unlike a failed import, a failed wait ends the whole run early, so the completion line is
  // missing.
  EXPECT_TRUE(log_.matching("Background initialization completed in ").empty());
}

// Device restoration: what the settings hold, what the system lists, what is chosen and saved.
struct DeviceCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::optional<std::string> persisted;
  // Makes the listing return an error, which is a different case from a list that lacks the
  // device.
  bool listing_fails;
  std::optional<std::string> expected_selected;
  std::optional<std::string> expected_saved;
  const char* expected_warning;  // empty: none
};

// BackgroundInit is already a gtest fixture, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class DeviceRestoration : public BackgroundInit, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceRestoration, resolves_stores_and_persists_the_input_device) {
  const auto& c = GetParam();
  settings::Settings s;
  s.selected_device_id = c.persisted;
  ASSERT_TRUE(store_.save(s));
  // Kept to show later that a case with nothing to save leaves the file's bytes as they were.
  const std::string before = read(config_dir() / "settings.json");
  install_state();
  steps_.list_audio_devices = [&c]() -> Result<std::vector<types::AudioDevice>> {
    if (c.listing_fails) return std::unexpected(std::string("HAL said no"));
    // Just these two ids are listed, so "Gone Mic::0" plays the unplugged device.
    return std::vector<types::AudioDevice>{{"Built-in Mic::0", "Built-in Mic", true},
                                           {"USB Mic::0", "USB Mic", false}};
  };
  steps_.current_default_input_label = []() -> Result<std::optional<std::string>> {
    return std::optional<std::string>("Built-in Mic::0");
  };
  run(data_dir());

  EXPECT_EQ(state_->selected_input_device.get(), c.expected_selected);
  EXPECT_EQ(store_.load()->selected_device_id, c.expected_saved);
  // Applies only where the saved id should stay. "USB Mic::0  " must become "USB Mic::0", so that
  // case expects a changed file and skips this check.
  if (c.expected_saved == c.persisted) EXPECT_EQ(read(config_dir() / "settings.json"), before);
  // Tests the first character, so an empty text skips the log check.
  if (*c.expected_warning) {
    EXPECT_EQ(log_.matching(c.expected_warning).size(), 1u) << c.expected_warning;
  }
  EXPECT_FALSE(state_->recording_block->is_blocked());
}

// A saved "Gone Mic::0" has two outcomes. A list without it shows that it is gone, so "Built-in
// Mic::0" is chosen and saved; a failed listing shows nothing, so the saved id is kept and the
// file is not touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceRestoration,
    ::testing::Values(
        DeviceCase{"listed", "USB Mic::0", false, "USB Mic::0", "USB Mic::0", ""},
        DeviceCase{"trailing_blanks_are_trimmed_and_written_back", "USB Mic::0  ", false, "USB Mic::0",
                   "USB Mic::0", ""},
        DeviceCase{"unplugged_falls_back_to_the_default_and_saves_it", "Gone Mic::0", false,
                   "Built-in Mic::0", "Built-in Mic::0",
                   "[zarn] Persisted device 'Gone Mic::0' not found; falling back to default input"},
        DeviceCase{"listing_failure_trusts_the_persisted_one", "Gone Mic::0", true, "Gone Mic::0",
                   "Gone Mic::0",
                   "[zarn] Failed to list input devices during startup restoration: HAL said no"},
        DeviceCase{"none_persisted_takes_the_default", std::nullopt, false, "Built-in Mic::0",
                   "Built-in Mic::0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundInit, a_device_step_that_throws_still_lifts_the_startup_block) {
  install_state();
  // Throws instead of returning an error as the listing case above does, so the failure is logged
  // for the whole device task.
  steps_.list_audio_devices = []() -> Result<std::vector<types::AudioDevice>> {
    throw std::runtime_error("sound server vanished");
  };
  run(data_dir());
  EXPECT_EQ(log_.matching("[zarn] Audio device task panicked: sound server vanished").size(), 1u);
  EXPECT_FALSE(state_->recording_block->is_blocked());
  EXPECT_EQ(log_.matching("[zarn] Audio device enumeration completed in ").size(), 1u);
}

TEST_F(BackgroundInit, the_interval_starts_its_first_pass_ninety_seconds_after_start_and_then_every_ninety) {
  // Outlive the test: the interval task never ends.
  static runtime::ManualClock clock;
  static FakeApp interval_app;
  static std::mutex mu;
  static std::vector<runtime::Clock::Steady::duration> passes;  // clock time of each pass, from the start
  // The callback captures this by value, since the task goes on after this local is gone.
  const auto start = clock.now();
  spawn_meeting_job_runner_interval(
      interval_app,
      [start](shell::AppHandle&, std::optional<std::string> ws) {
        EXPECT_FALSE(ws);
        std::lock_guard lock(mu);
        passes.push_back(clock.now() - start);
      },
      clock);

  // Waits up to about two seconds of real time for the task to sleep on the manual clock, so that
  // each advance acts on a timer already set. More than one sleeper also counts as a failure.
  auto parked = [] {
    for (int i = 0; i < 2000 && clock.sleepers() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return clock.sleepers() == 1;
  };
  // The passes so far, once `want` of them came or a short real time passed.
  auto passes_after = [](std::size_t want, std::chrono::milliseconds within) {
    // Real time, because the manual clock moves only on advance() and would never reach a deadline
    // here.
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      {
        std::lock_guard lock(mu);
        // Returns a copy made under the lock. When no pass is expected, the wait runs its full
        // length and the result stays empty.
        if (passes.size() >= want || std::chrono::steady_clock::now() > deadline) return passes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  using std::chrono::seconds;
  ASSERT_TRUE(parked());
  EXPECT_TRUE(passes_after(1, std::chrono::milliseconds(100)).empty());  // the first tick starts nothing
  clock.advance(seconds(89));
  // A pass due at 89 s would have run by now.
  EXPECT_TRUE(passes_after(1, std::chrono::milliseconds(200)).empty());
  // 89 s and 1 s make 90 s, the moment the first pass is due.
  clock.advance(seconds(1));
  EXPECT_EQ(passes_after(1, std::chrono::seconds(2)),
            (std::vector<runtime::Clock::Steady::duration>{seconds(90)}));
  // The task must be asleep again before the next advance; 90 s more then brings the second pass
  // at 180 s.
  ASSERT_TRUE(parked());
  clock.advance(seconds(90));
  EXPECT_EQ(passes_after(2, std::chrono::seconds(2)),
            (std::vector<runtime::Clock::Steady::duration>{seconds(90), seconds(180)}));
}

}  // namespace
}  // namespace zarn::setup
