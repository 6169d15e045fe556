#pragma once

// The steps that start-up, background initialisation and the run events call in other
// subsystems, handed in as one value by the assembly. Every member is required: a step left out
// does not compile. A subsystem that does not exist yet is named as such with `NotBuiltYet`,
// and the caller leaves that step out where it stands (the order of steps stays in
// startup.cpp and background.cpp).

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"
#include "state/actors.hpp"
#include "state/types.hpp"

namespace zarn::setup {

// The subsystem a step belongs to, which is not part of the build yet.
struct NotBuiltYet {
  std::string_view subsystem;
};

template <class Signature>
class Step;

// A step is either a callable or `NotBuiltYet`; it has no empty state of its own.
template <class R, class... Args>
class Step<R(Args...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Step> &&
             !std::same_as<std::remove_cvref_t<F>, NotBuiltYet> && std::is_invocable_r_v<R, F&, Args...>)
  Step(F f) : fn_(std::move(f)) {}                            // NOLINT: a step is its callable
  Step(NotBuiltYet missing) : missing_(missing.subsystem) {}  // NOLINT

  bool built() const { return static_cast<bool>(fn_); }
  // The subsystem that would provide the step; empty when it is built.
  std::string_view missing() const { return missing_; }
  // Only for a built step.
  R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }

 private:
  std::function<R(Args...)> fn_;
  std::string_view missing_;
};

// The show-application-window operation: shows "app" with its saved bounds, unminimised and
// focused. The task that runs it discards its result.
using ShowAppWindow = std::function<boost::asio::awaitable<Result<void>>(shell::AppHandle&)>;

// What background initialisation calls; blocking steps run on the blocking pool.
struct BackgroundSteps {
  // Opens "zarn.db" and brings its schema up to date, logging its own outcome.
  Step<void(const std::optional<std::filesystem::path>&)> database;
  Step<Result<std::vector<types::AudioDevice>>()> list_audio_devices;
  // The current default input's identifier; none when the system has no default.
  Step<Result<std::optional<std::string>>()> current_default_input_label;
  Step<Result<std::int64_t>(const std::filesystem::path&)> import_renderer_queue;
  Step<Result<std::int64_t>(const std::filesystem::path&)> import_recovery_manifests;
  Step<void(shell::AppHandle&, const std::filesystem::path&)> resume_scan;
  Step<std::size_t(const std::filesystem::path&)> sweep_orphan_attempt_dirs;
  // Starts one runner pass with an optional workspace; not awaited.
  Step<void(shell::AppHandle&, std::optional<std::string>)> run_meeting_job_pass;
};

// What the start-up hook calls, in the hook's order.
struct StartupSteps {
  // The accessibility observer's handle of the application (set once).
  Step<void(shell::AppHandle&)> set_accessibility_app_handle;
  Step<state::RecordingActorHandle(std::shared_ptr<std::atomic<bool>>)> spawn_recording_actor;
  Step<state::MeetingActorHandle(shell::AppHandle&)> spawn_meeting_actor;
  Step<state::MeetingDetectorHandle(shell::AppHandle&, state::MeetingActorHandle)> spawn_meeting_detector;
  Step<std::unique_ptr<state::ShortcutMonitor>()> make_keyboard_monitor;

  // The floating bar "main".
  Step<Result<void>(shell::Window&)> position_floating_bar_on_monitor;
  Step<Result<void>(shell::Window&)> configure_notch_hud_window;
  Step<Result<void>(shell::Window&)> set_pointing_hand_cursor;
  Step<void(std::shared_ptr<shell::Window>)> spawn_floating_bar_click_through;

  Step<void(shell::AppHandle&)> spawn_default_input_monitor;
  Step<Result<void>(shell::AppHandle&)> setup_app_menu;
  Step<void(std::shared_ptr<shell::Window>)> spawn_monitor_reposition_task;
  Step<Result<void>(shell::AppHandle&)> setup_tray;

  // The other windows.
  Step<Result<void>(shell::Window&)> configure_app_titlebar_window;
  Step<Result<void>(shell::Window&)> set_visible_on_all_workspaces;
  Step<Result<void>(shell::Window&)> configure_caret_window;
  Step<void(shell::AppHandle&, bool)> caret_tracker_set_enabled;

  // The menu entry and its icons, refreshed at every start off the main thread.
  Step<void(shell::AppHandle&)> refresh_launcher;
  Step<void(shell::AppHandle&)> setup_deep_link_listener;

  BackgroundSteps background;
  Step<void(shell::AppHandle&, std::optional<std::string>)> interval_meeting_job_pass;
};

}  // namespace zarn::setup
