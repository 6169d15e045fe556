#include "setup/background.hpp"

#include <fmt/chrono.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <string>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "setup/elapsed.hpp"
#include "setup/services.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

std::string describe(const std::exception_ptr& e) {
  try {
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
    co_await runtime::spawn_blocking(std::move(fn));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return describe(failure);
  co_return std::nullopt;
}

// Restores the saved input device, then lifts the "startup" block whatever happened.
void restore_input_device(runtime::Clock& clock) {
  const auto t1 = clock.now();
  const auto& svc = services();
  auto state = state::installed();
  if (state) {
    if (auto loaded = settings::load_settings()) {
      std::optional<std::string> persisted;
      if (loaded->selected_device_id) {
        auto trimmed = *loaded->selected_device_id;
        const auto blank = " \t\n\r\f\v";
        trimmed.erase(0, trimmed.find_first_not_of(blank));
        trimmed.erase(trimmed.find_last_not_of(blank) + 1);
        if (!trimmed.empty()) persisted = std::move(trimmed);
      }

      std::optional<std::vector<types::AudioDevice>> devices;
      if (svc.list_audio_devices) {
        if (auto listed = svc.list_audio_devices()) {
          devices = std::move(*listed);
        } else {
          log::warn(kApp, "{} Failed to list input devices during startup restoration: {}", kShellPrefix,
                    listed.error());
        }
      }
      std::optional<std::string> fallback;
      if (svc.current_default_input_label) {
        if (auto current = svc.current_default_input_label()) {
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
      } else if (std::ranges::any_of(*devices,
                                     [&](const types::AudioDevice& d) { return d.id == *persisted; })) {
        resolved = persisted;
      } else {
        log::warn(kApp, "{} Persisted device '{}' not found; falling back to default input", kShellPrefix,
                  *persisted);
        resolved = fallback;
      }

      state->selected_input_device.set(resolved);
      if (resolved != loaded->selected_device_id) {
        auto saved =
            settings::update_settings([&](settings::Settings& s) { s.selected_device_id = resolved; });
        if (!saved)
          log::warn(kApp, "{} Failed to persist resolved startup device: {}", kShellPrefix, saved.error());
      }
    }
    state->recording_block->set("startup", false);
  }
  log::info(kApp, "{} Audio device enumeration completed in {}", kShellPrefix,
            elapsed_text(clock.now() - t1));
}

}  // namespace

boost::asio::awaitable<void> background_initialization(shell::AppHandle& app,
                                                       std::optional<std::filesystem::path> dir,
                                                       runtime::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto t0 = clock.now();
  log::info(kApp, "{} Starting background initialization...", kShellPrefix);
  const auto& svc = services();

  // 2. The database and the input device side by side.
  auto [db_failure, device_failure] = co_await (blocking_step([dir, step = svc.database_step] {
                                                  if (step) step(dir);
                                                }) &&
                                                blocking_step([&clock] { restore_input_device(clock); }));
  if (db_failure) log::error(kApp, "{} DB init task panicked: {}", kShellPrefix, *db_failure);
  if (device_failure) log::error(kApp, "{} Audio device task panicked: {}", kShellPrefix, *device_failure);

  // 3. The meeting-job steps need the database and the directory.
  if (!db_failure && dir) {
    // 4. The front end's older meeting queue.
    if (svc.import_renderer_queue) {
      std::expected<std::int64_t, std::string> imported = 0;
      auto failure = co_await blocking_step([&] { imported = svc.import_renderer_queue(*dir); });
      if (failure) {
        log::error(kApp, "[meeting-jobs] Queue import task panicked: {}", *failure);
      } else if (!imported) {
        log::error(kApp, "[meeting-jobs] Queue import failed: {}", imported.error());
      } else if (*imported != 0) {
        log::info(kApp, "[meeting-jobs] Imported {} renderer queue row(s) into meeting_jobs", *imported);
      }
    }

    // 5. Crash recovery must be done before its manifests become jobs.
    if (auto state = state::installed(); state && state->meeting_actor) {
      state::MeetingActorHandle actor = state->meeting_actor;
      auto ready = co_await actor->wait_until_ready();
      if (!ready) {
        log::error(kApp, "[meeting-jobs] Recovery readiness failed: {}", ready.error());
        co_return;
      }
    }

    // 6. Recovery manifests.
    if (svc.import_recovery_manifests) {
      std::expected<std::int64_t, std::string> imported = 0;
      auto failure = co_await blocking_step([&] { imported = svc.import_recovery_manifests(*dir); });
      if (failure) {
        log::error(kApp, "[meeting-jobs] Manifest import task panicked: {}", *failure);
      } else if (!imported) {
        log::error(kApp, "[meeting-jobs] Manifest import failed: {}", imported.error());
      } else if (*imported != 0) {
        log::info(kApp, "[meeting-jobs] Imported {} recovery manifest(s) into meeting_jobs", *imported);
      }
    }

    // 7. Rescan.
    if (svc.resume_scan) {
      auto failure = co_await blocking_step([&] { svc.resume_scan(app, *dir); });
      if (failure) log::error(kApp, "[meeting-jobs] Resume scan task panicked: {}", *failure);
    }

    // 8. Orphaned attempt directories.
    if (svc.sweep_orphan_attempt_dirs) {
      auto failure = co_await blocking_step([&] { (void)svc.sweep_orphan_attempt_dirs(*dir); });
      if (failure) log::error(kApp, "[meeting-actor] Orphan attempt sweep task panicked: {}", *failure);
    }

    // 9. One runner pass, not awaited.
    if (svc.run_meeting_job_pipeline) svc.run_meeting_job_pipeline(app, std::nullopt);
  }

  log::info(kApp, "{} Background initialization completed in {}", kShellPrefix,
            elapsed_text(clock.now() - t0));
}

void spawn_background_initialization(shell::AppHandle& app, std::optional<std::filesystem::path> app_data_dir,
                                     runtime::Clock& clock) {
  runtime::spawn(background_initialization(app, std::move(app_data_dir), clock));
}

void spawn_meeting_job_runner_interval(shell::AppHandle& app, runtime::Clock& clock) {
  runtime::spawn([](shell::AppHandle& app, runtime::Clock& clock) -> boost::asio::awaitable<void> {
    // Ticks at fixed points from the start, so a slow pass does not push later ones back. The
    // first tick is the start itself and starts nothing.
    auto next = clock.now();
    for (;;) {
      next += kJobRunnerInterval;
      if (auto wait = next - clock.now(); wait > runtime::Clock::Steady::duration::zero()) {
        co_await clock.sleep_for(wait);
      }
      if (const auto& run = services().run_meeting_job_pipeline) run(app, std::nullopt);
    }
  }(app, clock));
}

}  // namespace zarn::setup
