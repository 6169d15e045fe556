#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

#include "base/runtime/clock.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::setup {

inline constexpr auto kJobRunnerInterval = std::chrono::seconds(90);

// The start-up work on files, the database and devices, as a task on the shared runtime; not
// awaited. `app_data_dir` is none when the path resolver gave none.
void spawn_background_initialization(shell::AppHandle& app, std::optional<std::filesystem::path> app_data_dir,
                                     runtime::Clock& clock = runtime::system_clock());
// The task itself, for callers (tests) that await it.
boost::asio::awaitable<void> background_initialization(shell::AppHandle& app,
                                                       std::optional<std::filesystem::path> app_data_dir,
                                                       runtime::Clock& clock);

// A runner pass every 90 seconds from now, for the life of the process; the first comes 90 s
// after the start (background initialisation starts the first pass of all).
void spawn_meeting_job_runner_interval(shell::AppHandle& app,
                                       runtime::Clock& clock = runtime::system_clock());

}  // namespace zarn::setup
