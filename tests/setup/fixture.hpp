#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "setup/steps.hpp"
#include "state/app_state.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::testing {

// Every step of background initialisation left out; a test puts in the ones it drives.
inline setup::BackgroundSteps no_background_steps() {
  const setup::NotBuiltYet none{"test"};
  return {.database = none,
          .list_audio_devices = none,
          .current_default_input_label = none,
          .import_renderer_queue = none,
          .import_recovery_manifests = none,
          .resume_scan = none,
          .sweep_orphan_attempt_dirs = none,
          .run_meeting_job_pass = none};
}

// Every step of the start-up hook left out.
inline setup::StartupSteps no_startup_steps() {
  const setup::NotBuiltYet none{"test"};
  return {.set_accessibility_app_handle = none,
          .spawn_recording_actor = none,
          .spawn_meeting_actor = none,
          .spawn_meeting_detector = none,
          .make_keyboard_monitor = none,
          .position_floating_bar_on_monitor = none,
          .configure_notch_hud_window = none,
          .set_pointing_hand_cursor = none,
          .spawn_floating_bar_click_through = none,
          .spawn_default_input_monitor = none,
          .setup_app_menu = none,
          .spawn_monitor_reposition_task = none,
          .setup_tray = none,
          .configure_app_titlebar_window = none,
          .set_visible_on_all_workspaces = none,
          .configure_caret_window = none,
          .caret_tracker_set_enabled = none,
          .refresh_launcher = none,
          .setup_deep_link_listener = none,
          .background = no_background_steps(),
          .interval_meeting_job_pass = none};
}

// A shared state made from the settings on disk (or the defaults).
inline std::shared_ptr<AppState> make_state(state::MeetingActorHandle actor = nullptr,
                                            state::MeetingDetectorHandle detector = nullptr) {
  state::AppStateInit init;
  init.settings = settings::SettingsStore().load().value_or(settings::Settings{});
  init.meeting_actor = std::move(actor);
  init.meeting_detector = std::move(detector);
  return std::make_shared<AppState>(std::move(init));
}

// Fresh configuration and data folders per test, and the log lines written meanwhile.
class SetupTest : public ::testing::Test {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  void SetUp() override {
    dir_.emplace("zarn-setup");
    root_ = dir_->path();
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

  std::filesystem::path config_dir() const { return root_ / "config" / "Zarn"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "ai.zarn.desktop"; }

  static std::string read(const std::filesystem::path& p) { return read_file(p); }
  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

  std::optional<TempDir> dir_;
  std::filesystem::path root_;
  LogCapture log_;
};

}  // namespace zarn::testing
