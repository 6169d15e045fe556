#pragma once

// The entry points that start-up, background initialisation and exit call in other
// subsystems. Each subsystem installs its own when it is built; an empty slot leaves its step
// out, so the order of steps stays in one place (startup.cpp, background.cpp) and later
// subsystems only fill slots.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"
#include "state/actors.hpp"
#include "state/app_state.hpp"
#include "state/types.hpp"

namespace zarn::setup {

using VoidResult = std::expected<void, std::string>;

struct Services {
  // --- actors (spawned by the hook) ---
  state::RecordingActorSpawner spawn_recording_actor;
  std::function<state::MeetingActorHandle(shell::AppHandle&)> spawn_meeting_actor;
  std::function<state::MeetingDetectorHandle(shell::AppHandle&, state::MeetingActorHandle)>
      spawn_meeting_detector;
  std::function<std::unique_ptr<state::KeyboardMonitor>()> make_keyboard_monitor;
  // The accessibility observer's process-wide handle slot (set once).
  std::function<void(shell::AppHandle&)> set_accessibility_app_handle;
  // Starts the focus observer; guarded here by a once-flag as well.
  std::function<void()> init_app_focus_observer;

  // --- windows ---
  std::function<VoidResult(shell::Window&)> position_floating_bar_on_monitor;
  std::function<VoidResult(shell::Window&)> configure_notch_hud_window;
  std::function<VoidResult(shell::Window&)> set_pointing_hand_cursor;
  std::function<void(std::shared_ptr<shell::Window>)> spawn_floating_bar_click_through;
  std::function<VoidResult(shell::Window&)> configure_app_titlebar_window;
  std::function<VoidResult(shell::Window&)> set_visible_on_all_workspaces;
  std::function<VoidResult(shell::Window&)> configure_caret_window;
  std::function<void(shell::AppHandle&, bool)> caret_tracker_set_enabled;
  // Shows "app" with its saved bounds, unminimised and focused. The default shows, unminimises
  // and focuses it on the main thread.
  std::function<boost::asio::awaitable<VoidResult>(shell::AppHandle&)> show_app_window;

  // --- long-running tasks and monitors ---
  std::function<void(shell::AppHandle&)> default_input_monitor_spawn;
  std::function<void(std::shared_ptr<shell::Window>)> spawn_monitor_reposition_task;

  // --- menu, tray, deep links: default to success / nothing ---
  std::function<VoidResult(shell::AppHandle&)> setup_app_menu;
  std::function<VoidResult(shell::AppHandle&)> setup_tray;
  std::function<void(shell::AppHandle&)> setup_deep_link_listener;

  // --- background initialisation (blocking steps run on the blocking pool) ---
  // Opens "zarn.db" and ensures its schema; the default uses the database module.
  std::function<void(const std::optional<std::filesystem::path>&)> database_step;
  std::function<std::expected<std::vector<types::AudioDevice>, std::string>()> list_audio_devices;
  // The current default input's identifier; none when the system has no default.
  std::function<std::expected<std::optional<std::string>, std::string>()> current_default_input_label;
  std::function<std::expected<std::int64_t, std::string>(const std::filesystem::path&)> import_renderer_queue;
  std::function<std::expected<std::int64_t, std::string>(const std::filesystem::path&)>
      import_recovery_manifests;
  std::function<void(shell::AppHandle&, const std::filesystem::path&)> resume_scan;
  std::function<std::size_t(const std::filesystem::path&)> sweep_orphan_attempt_dirs;
  // Spawns one runner pass with an optional workspace; not awaited.
  std::function<void(shell::AppHandle&, std::optional<std::string>)> run_meeting_job_pipeline;
};

// The process-wide services: the built-in defaults plus whatever the subsystems installed.
Services& services();
// The defaults alone (what `services()` starts as).
Services default_services();

}  // namespace zarn::setup
