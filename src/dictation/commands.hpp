#pragma once

// The bodies of the dictation commands start_recording, stop_recording,
// prewarm_realtime_transcription and the recording blocks; the composition root binds them.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "dictation/recording_actor.hpp"
#include "dictation/recording_options.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/types.hpp"

namespace zarn::dictation {

// The two reasons the front end may set; "startup" is the back end's own.
inline constexpr std::array<std::string_view, 2> kRendererBlockReasons = {"external-blockers",
                                                                          "shortcut-capture"};

// A take's start and stop against the shared state's recording actor, which is respawned once
// when it is found gone.
class DictationCommands {
 public:
  // `audio_folder`: the private temporary folder planned at start-up, checked again at every
  // start. `settings_model`: the settings' model, none when they cannot be read. The level meter
  // is reset at every stop.
  DictationCommands(std::filesystem::path audio_folder,
                    std::function<std::optional<std::string>()> settings_model,
                    std::function<void()> reset_level_monitor)
      : audio_folder_(std::move(audio_folder)),
        settings_model_(std::move(settings_model)),
        reset_level_monitor_(std::move(reset_level_monitor)) {}

  // "start_recording" [options]; `app` announces a failed start, when there is one.
  boost::asio::awaitable<Result<void>> start_recording(std::shared_ptr<AppState> state, shell::AppHandle* app,
                                                       StartRecordingOptions options) const;
  // "stop_recording"
  boost::asio::awaitable<Result<types::StreamingResult>> stop_recording(
      std::shared_ptr<AppState> state) const;

 private:
  std::filesystem::path audio_folder_;
  std::function<std::optional<std::string>()> settings_model_;
  std::function<void()> reset_level_monitor_;
};

// The shared state's recording actor, or none.
std::shared_ptr<RecordingActorHandle> actor_of(const std::shared_ptr<AppState>& state);

// Whether a meeting records or is paused, asked of the shared state's meeting actor (bounded);
// an error text when it cannot be read.
boost::asio::awaitable<Result<bool>> read_meeting_active(std::shared_ptr<AppState> state);

// "prewarm_realtime_transcription"
boost::asio::awaitable<Result<void>> prewarm_realtime_transcription(const std::shared_ptr<AppState>& state);

// "set_recording_blocked" [reason, blocked]: only the front end's own reasons.
Result<void> set_recording_blocked(AppState& state, const std::string& reason, bool blocked);

// "reset_renderer_recording_blocks"
void reset_renderer_recording_blocks(AppState& state);

}  // namespace zarn::dictation
