/*
 * Carries out the dictation commands by checking the shared state and passing the work to its
 * recording actor. A start goes through the block check, the folder check and the
 * start_in_progress flag before it builds the config and asks the actor. Start and stop both
 * respawn an actor found gone, but only start repeats its request. Failures come back as error
 * texts, and two of those texts decide whether the actor is respawned.
 */
#include "dictation/commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "dictation/recording_state_event.hpp"
#include "state/meeting_phase.hpp"

namespace zarn::dictation {
namespace {

constexpr std::string_view kTarget = "zarn_lib::recording";

// Checked at every start, as the folder is: a link or a folder of another user planted since the
// last take is refused before any audio is captured.
Result<void> require_audio_folder(const std::filesystem::path& planned) {
  auto folder = paths::zarn_temp_dir();
  if (!folder)
    return std::unexpected(
        fmt::format("Zarn cannot record: its private temporary folder is unavailable ({})", folder.error()));
  // The take's folder was fixed at start-up, so even a usable folder is refused when its path
  // differs.
  if (*folder != planned)
    return std::unexpected(fmt::format(
        "Zarn cannot record: its private temporary folder moved to {} since start-up; restart Zarn",
        folder->string()));
  return {};
}

}  // namespace

std::shared_ptr<RecordingActorHandle> actor_of(const std::shared_ptr<AppState>& state) {
  // None both when the state holds no handle and when the handle is of another type.
  return std::dynamic_pointer_cast<RecordingActorHandle>(state->clone_recording_actor_handle());
}

namespace {

// The match is on the exact text, so rewording either message where it is produced would turn off
// the respawn. Other errors mean the actor answered, and they are passed on as they are.
bool actor_gone(const std::string& error) { return error == "Actor not running" || error == "Actor stopped"; }

// ["a", "b"]
std::string debug_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", texts[i]);
  return out + "]";
}

Result<void> no_actor() { return std::unexpected(std::string("Actor not running")); }

// state is a reference used after suspension, so the caller must keep the pointer alive until this
// finishes; start_recording holds it in its own frame.
boost::asio::awaitable<Result<void>> start_with_actor_recovery(const std::shared_ptr<AppState>& state,
                                                               RecordingConfig config) {
  // Starting from the "not running" error sends a missing handle down the same recovery path as an
  // actor that stopped.
  Result<void> started = no_actor();
  // Passes a copy, since the retry below needs the config intact.
  if (auto actor = actor_of(state)) started = co_await actor->start(config);
  if (started || !actor_gone(started.error())) co_return started;
  const std::string reason = started.error();
  ZARN_LOG_WARN(kTarget,
                "[recording] Recording actor unavailable while starting ({}). Respawning and retrying.",
                reason);
  state->respawn_recording_actor();
  ZARN_LOG_INFO(kTarget, "[recording] Recording actor respawned (reason={}, path=start)", reason);
  started = no_actor();
  // The handle is fetched again because the earlier one belongs to the actor that is gone. There
  // is one retry, and its result is final.
  if (auto actor = actor_of(state)) started = co_await actor->start(std::move(config));
  co_return started;
}

}  // namespace

boost::asio::awaitable<Result<void>> DictationCommands::start_recording(std::shared_ptr<AppState> state,
                                                                        shell::AppHandle* app,
                                                                        StartRecordingOptions options) const {
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  if (state->recording_block->is_blocked())
    co_return std::unexpected(std::string("Recording is currently blocked"));
  if (auto folder = require_audio_folder(audio_folder_); !folder) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to start: {}", folder.error());
    co_return std::unexpected(folder.error());
  }
  // Of several overlapping starts one goes on; the others return success without doing anything,
  // so a double press shows no error. The checks above come first, so their early returns have no
  // flag to release.
  if (state->start_in_progress.exchange(true)) {
    ZARN_LOG_INFO(kTarget, "{} start_recording ignored: start already in progress", logging::kShellPrefix);
    co_return Result<void>{};
  }
  // Clears the flag on every way out from here, exceptions included. It is declared after the
  // exchange so that an ignored call can't clear the flag of the start that holds it.
  struct ClearInProgress {
    AppState& s;
    ~ClearInProgress() { s.start_in_progress.store(false, std::memory_order_release); }
  } clear{*state};
  // The meeting flag begins as false and stays so when the read below fails: an unreadable meeting
  // state is logged but doesn't stop the take.
  TakeContext context{state->selected_input_device.get(), false, std::nullopt};
  const std::string language = options.language.value_or("en");
  if (auto meeting = co_await read_meeting_active(state); meeting) {
    context.meeting_active = *meeting;
  } else {
    ZARN_LOG_WARN(kTarget, "[recording] Failed to read meeting recording state before quick start: {}",
                  meeting.error());
  }
  ZARN_LOG_INFO(
      kTarget,
      "[recording] Starting: mode={}, lang={}, snippets={}, hints={}, corrections={}, meeting_active={}",
      "online", language, options.snippets ? options.snippets->size() : 0,
      debug_texts(options.settings.dictionaryHints), options.settings.dictionaryCorrections.size(),
      context.meeting_active);
  // The settings are asked only when the caller named no model. This and the log above must come
  // before options is moved from.
  if (!options.onlineModelId) context.settings_model = settings_model_();
  auto config = build_recording_config(std::move(options), context);
  auto started = co_await start_with_actor_recovery(state, std::move(config));
  if (!started) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to start: {}", started.error());
    // Tells the front end that nothing is recording; the ignored start and the earlier refusals
    // send no such event.
    if (app) app->send(json::EventMessage::of(RecordingStateEvent{false}));
  }
  co_return started;
}

boost::asio::awaitable<Result<types::StreamingResult>> DictationCommands::stop_recording(
    std::shared_ptr<AppState> state) const {
  if (!state) co_return std::unexpected(std::string("Application state unavailable"));
  state->start_in_progress.exchange(false);
  // Runs before the actor is asked, so the meter is reset even when the stop fails.
  reset_level_monitor_();
  Result<TranscriptionResult> stopped = std::unexpected(std::string("Actor not running"));
  if (auto actor = actor_of(state)) stopped = co_await actor->stop();
  if (!stopped && actor_gone(stopped.error())) {
    ZARN_LOG_WARN(kTarget,
                  "[recording] Recording actor unavailable while stopping ({}). Respawning for next session.",
                  stopped.error());
    // Only prepares the next take: a fresh actor has nothing to stop, so the request isn't
    // repeated and the error is still returned below.
    state->respawn_recording_actor();
    ZARN_LOG_INFO(kTarget, "[recording] Recording actor respawned (reason={}, path=stop)", stopped.error());
  }
  if (!stopped) {
    ZARN_LOG_ERROR(kTarget, "[recording] Failed to stop: {}", stopped.error());
    co_return std::unexpected(stopped.error());
  }
  co_return streaming_result_of(std::move(*stopped));
}

Result<void> set_recording_blocked(AppState& state, const std::string& reason, bool blocked) {
  // Reasons outside the list, such as the back end's "startup", are refused, so the front end
  // can't lift a block it doesn't own.
  if (std::ranges::find(kRendererBlockReasons, reason) == kRendererBlockReasons.end()) {
    ZARN_LOG_ERROR(kTarget, "[recording-block] refusing unknown block reason '{}'; known reasons are {}",
                   reason, "[\"external-blockers\", \"shortcut-capture\"]");
    return std::unexpected(fmt::format("Unknown recording block reason '{}'", reason));
  }
  state.recording_block->set(reason, blocked);
  return {};
}

boost::asio::awaitable<Result<bool>> read_meeting_active(std::shared_ptr<AppState> state) {
  // A missing state is passed on as a null actor, leaving ask_meeting_phase to answer for both
  // cases.
  auto asked = co_await state::ask_meeting_phase(state ? state->meeting_actor : nullptr);
  auto phase = CO_TRY(std::move(asked));
  co_return state::meeting_records(phase);
}

void reset_renderer_recording_blocks(AppState& state) {
  // Goes through the front end's reasons alone and doesn't touch "startup".
  for (const auto reason : kRendererBlockReasons) state.recording_block->set(std::string(reason), false);
}

// The body first runs when awaited, so the referenced pointer must still exist then. A missing
// actor is reported, not respawned.
boost::asio::awaitable<Result<void>> prewarm_realtime_transcription(const std::shared_ptr<AppState>& state) {
  auto actor = state ? actor_of(state) : nullptr;
  if (!actor) co_return std::unexpected(std::string("Actor not running"));
  co_return co_await actor->prewarm_realtime_ws();
}

}  // namespace zarn::dictation
