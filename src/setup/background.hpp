#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/db/migrations.hpp"
#include "base/runtime/clock.hpp"
#include "platform/shell/shell.hpp"
#include "settings/settings.hpp"
#include "setup/steps.hpp"

namespace zarn {
struct AppState;
}

namespace zarn::setup {

inline constexpr auto kJobRunnerInterval = std::chrono::seconds(90);

// The start-up work on files, the database and devices, as a task on the shared runtime; not
// awaited. `app_data_dir` is none when the path resolver gave none.
void spawn_background_initialization(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                     std::optional<std::filesystem::path> app_data_dir,
                                     const BackgroundSteps& steps, settings::SettingsStore& settings,
                                     runtime::Clock& clock);
// The task itself, for callers (tests) that await it. `state` may be null.
boost::asio::awaitable<void> background_initialization(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                       std::optional<std::filesystem::path> app_data_dir,
                                                       BackgroundSteps steps,
                                                       settings::SettingsStore& settings,
                                                       runtime::Clock& clock);

// A runner pass every 90 seconds from now, for the life of the runtime; the first comes 90 s
// after the start (background initialisation starts the first pass of all).
void spawn_meeting_job_runner_interval(shell::AppHandle& app,
                                       Step<void(shell::AppHandle&, std::optional<std::string>)> run_pass,
                                       runtime::Clock& clock);

// The database step of the product: opens "zarn.db" in `dir` and brings it to `schema` (the steps
// the assembly lists), logging each outcome.
void open_database(const std::optional<std::filesystem::path>& dir, std::span<const db::Migration> schema);

}  // namespace zarn::setup
