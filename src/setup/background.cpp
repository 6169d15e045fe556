/*
 * Runs the start-up work as a task on the shared runtime. The database step and the input device
 * restoration go first, side by side; then come the meeting-job steps, one after another: queue
 * import, recovery wait, manifest import, resume scan, orphan sweep and the first runner pass.
 * Blocking work goes through blocking_step, which turns an exception into text, so a throwing step
 * is logged and does not end the task. Steps that are not built are skipped. A separate endless
 * task starts further runner passes at a fixed interval.
 */
#include "setup/background.hpp"

#include <fmt/chrono.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <string>

#include "base/db/db.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "setup/elapsed.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

std::string describe(const std::exception_ptr& e) {
  try {
    // Needs a pointer that holds an exception, since rethrowing a null one is undefined;
    // blocking_step tests for that before it calls here.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `fn` on the blocking pool; the failure text when it ended abnormally.
template <class F>
boost::asio::awaitable<std::optional<std::string>> blocking_step(F fn) {
  std::exception_ptr failure;
  try {
    // The coroutine stays suspended until the work has ended, so callers can pass lambdas that
    // capture their locals by reference.
    co_await runtime::spawn_blocking(std::move(fn));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return describe(failure);
  co_return std::nullopt;
}

// Runs its action when the scope ends, however it ends.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // Also runs during unwinding. A destructor is noexcept by default, so an action that throws
  // would end the process.
  ~ScopeExit() { fn_(); }

 private:
  F fn_;
};

std::optional<std::string> trimmed_device_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto trimmed = *id;
  const auto blank = " \t\n\r\f\v";
  // For an all-blank id the search gives npos, so this erase clears the text; the next one then
  // starts at npos + 1, which is 0, and the result is none. " mic1 " becomes "mic1".
  trimmed.erase(0, trimmed.find_first_not_of(blank));
  trimmed.erase(trimmed.find_last_not_of(blank) + 1);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Restores the saved input device. The "startup" block is lifted when this ends, whatever
// happened before: a failed or throwing step must not leave recording blocked for the run.
void restore_input_device(AppState* state, const BackgroundSteps& steps, settings::SettingsStore& settings,
                          runtime::Clock& clock) {
  const auto t1 = clock.now();
  // Declared before the first return, so a null state or a failed load still logs the time; that
  // is why the action tests for null itself.
  ScopeExit lift_and_report([&] {
    if (state != nullptr) state->recording_block->set("startup", false);
    log::info(kApp, "{} Audio device enumeration completed in {}", kShellPrefix,
              elapsed_text(clock.now() - t1));
  });
  if (state == nullptr) return;
  auto loaded = settings.load();
  if (!loaded) return;
  const std::optional<std::string> persisted = trimmed_device_id(loaded->selected_device_id);

  // None means the devices could not be listed, which differs from an empty list: with none the
  // saved id is kept unchecked, with an empty list it counts as not found.
  std::optional<std::vector<types::AudioDevice>> devices;
  if (steps.list_audio_devices.built()) {
    if (auto listed = steps.list_audio_devices()) {
      devices = std::move(*listed);
    } else {
      log::warn(kApp, "{} Failed to list input devices during startup restoration: {}", kShellPrefix,
                listed.error());
    }
  }
  std::optional<std::string> fallback;
  if (steps.current_default_input_label.built()) {
    if (auto current = steps.current_default_input_label()) {
      fallback = std::move(*current);
    } else {
      log::warn(kApp, "{} Failed to resolve default input during startup restoration: {}", kShellPrefix,
                current.error());
    }
  }

  std::optional<std::string> resolved;
  if (!persisted) {
    resolved = fallback;
  } else if (!devices) {
    resolved = persisted;
  } else if (std::ranges::any_of(*devices, [&](const types::AudioDevice& d) { return d.id == *persisted; })) {
    resolved = persisted;
  } else {
    log::warn(kApp, "{} Persisted device '{}' not found; falling back to default input", kShellPrefix,
              *persisted);
    resolved = fallback;
  }

  state->selected_input_device.set(resolved);
  // Compares with the untrimmed value, so a saved " mic1 " is written back as "mic1". An unchanged
  // id causes no write.
  if (resolved != loaded->selected_device_id) {
    // The update loads the record again, so changes made to other members since the load above are
    // kept.
    auto saved = settings.update([&](settings::Settings& s) { s.selected_device_id = resolved; });
    if (!saved)
      log::warn(kApp, "{} Failed to persist resolved startup device: {}", kShellPrefix, saved.error());
  }
}

// One blocking import whose count is logged when it is not 0.
boost::asio::awaitable<void> import_step(const Step<Result<std::int64_t>(const std::filesystem::path&)>& step,
                                         const std::filesystem::path& dir, std::string_view what,
                                         std::string_view failed_text, std::string_view panicked_text) {
  if (!step.built()) co_return;
  Result<std::int64_t> imported = 0;
  // The result is written on the blocking pool and read after the await. If the step threw, it
  // still holds the initial 0, so the failure is tested first.
  auto failure = co_await blocking_step([&] { imported = step(dir); });
  if (failure) {
    log::error(kApp, "[meeting-jobs] {}{}", panicked_text, *failure);
  } else if (!imported) {
    log::error(kApp, "[meeting-jobs] {}{}", failed_text, imported.error());
  } else if (*imported != 0) {
    log::info(kApp, "[meeting-jobs] Imported {} {} into meeting_jobs", *imported, what);
  }
}

}  // namespace

void open_database(const std::optional<std::filesystem::path>& dir, std::span<const db::Migration> schema) {
  if (!dir) {
    log::error(kApp, "{} Failed to get app data directory", kShellPrefix);
    return;
  }
  auto conn = db::open_connection(*dir);
  if (!conn) {
    log::error(kApp, "{} Failed to open database: {}", kShellPrefix, conn.error());
    return;
  }
  if (auto migrated = db::migrate(*conn, schema); !migrated) {
    log::error(kApp, "{} Failed to initialize database schema: {}", kShellPrefix, migrated.error());
    return;
  }
  log::info(kApp, "{} Database initialized at {}", kShellPrefix, (*dir / db::kDatabaseFileName).string());
}

// The task holds references to the app, the settings store and the clock, which must outlive it;
// the state pointer, directory and steps are its own copies and last as long as the coroutine
// frame.
boost::asio::awaitable<void> background_initialization(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                       std::optional<std::filesystem::path> dir,
                                                       BackgroundSteps steps,
                                                       settings::SettingsStore& settings,
                                                       runtime::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto t0 = clock.now();
  log::info(kApp, "{} Starting background initialization...", kShellPrefix);

  // The database and the input device side by side.
  auto [db_failure, device_failure] =
      co_await (blocking_step([&] {
                  if (steps.database.built()) steps.database(dir);
                }) &&
                blocking_step([&] { restore_input_device(state.get(), steps, settings, clock); }));
  // Both sides have ended by now. Their failures come back as values, because an exception
  // reaching the && would cancel the other side.
  if (db_failure) log::error(kApp, "{} DB init task panicked: {}", kShellPrefix, *db_failure);
  if (device_failure) log::error(kApp, "{} Audio device task panicked: {}", kShellPrefix, *device_failure);

  // The meeting-job steps need the database and the directory.
  if (!db_failure && dir) {
    // The front end's older meeting queue.
    co_await import_step(steps.import_renderer_queue, *dir, "renderer queue row(s)",
                         "Queue import failed: ", "Queue import task panicked: ");

    // Crash recovery must be done before its manifests become jobs.
    if (state && state->meeting_actor) {
      // A copy of the handle, so the wait does not depend on the state's member staying unchanged.
      state::MeetingActorHandle actor = state->meeting_actor;
      auto ready = co_await actor->wait_until_ready();
      if (!ready) {
        log::error(kApp, "[meeting-jobs] Recovery readiness failed: {}", ready.error());
        // Ends the whole task: manifest import, resume scan, orphan sweep, the first runner pass
        // and the completion line are skipped.
        co_return;
      }
    }

    // Recovery manifests become jobs.
    co_await import_step(steps.import_recovery_manifests, *dir, "recovery manifest(s)",
                         "Manifest import failed: ", "Manifest import task panicked: ");

    // Every unfinished job is announced again.
    if (steps.resume_scan.built()) {
      auto failure = co_await blocking_step([&] { steps.resume_scan(app, *dir); });
      if (failure) log::error(kApp, "[meeting-jobs] Resume scan task panicked: {}", *failure);
    }

    // Orphaned attempt directories.
    if (steps.sweep_orphan_attempt_dirs.built()) {
      auto failure = co_await blocking_step([&] { (void)steps.sweep_orphan_attempt_dirs(*dir); });
      if (failure) log::error(kApp, "[meeting-actor] Orphan attempt sweep task panicked: {}", *failure);
    }

    // One runner pass, not awaited.
    if (steps.run_meeting_job_pass.built()) steps.run_meeting_job_pass(app, std::nullopt);
  }

  // Reached also without a data directory or after the database step threw, when the meeting-job
  // steps were passed over.
  log::info(kApp, "{} Background initialization completed in {}", kShellPrefix,
            elapsed_text(clock.now() - t0));
}

void spawn_background_initialization(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                     std::optional<std::filesystem::path> app_data_dir,
                                     const BackgroundSteps& steps, settings::SettingsStore& settings,
                                     runtime::Clock& clock) {
  runtime::spawn(
      background_initialization(app, std::move(state), std::move(app_data_dir), steps, settings, clock));
}

void spawn_meeting_job_runner_interval(shell::AppHandle& app,
                                       Step<void(shell::AppHandle&, std::optional<std::string>)> run_pass,
                                       runtime::Clock& clock) {
  if (!run_pass.built()) return;
  // Everything is passed as parameters, not captures: parameters are kept in the coroutine frame,
  // while captures would die with the lambda object at the end of this statement. The app and the
  // clock stay references and must outlive the task.
  runtime::spawn([](shell::AppHandle& app, Step<void(shell::AppHandle&, std::optional<std::string>)> run_pass,
                    runtime::Clock& clock) -> boost::asio::awaitable<void> {
    // Ticks at fixed points from the start, so a slow pass does not push later ones back. The
    // first tick is the start itself and starts nothing.
    auto next = clock.now();
    for (;;) {
      next += kJobRunnerInterval;
      // With passes due at 90 and 180 s, a call that returns only at 200 s leaves a wait of -20 s,
      // so the next pass starts at once; the one after is due at 270 s.
      if (auto wait = next - clock.now(); wait > runtime::Clock::Steady::duration::zero()) {
        co_await clock.sleep_for(wait);
      }
      run_pass(app, std::nullopt);
    }
  }(app, std::move(run_pass), clock));
}

}  // namespace zarn::setup
