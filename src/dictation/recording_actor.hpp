#pragma once

// The recording actor: owns every dictation take on a thread of its own ("recording-actor") with
// a single-threaded runtime and a bounded command channel of 16. A Start opens the microphone and
// starts the take's realtime session (its upload task); a Stop ends the capture, waits for the
// session, falls back to transcribing the take's file where the session's error allows it, saves
// the audio (later, on the realtime road) and delivers the text.
//
// States of the actor: Idle and Recording, moved only by the start (once the microphone opened)
// and by the stop.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "accessibility/edit_probes.hpp"
#include "accessibility/focus_observer.hpp"
#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "base/runtime/actor.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/oneshot.hpp"
#include "clipboard/clipboard.hpp"
#include "dictation/deferred_saves.hpp"
#include "dictation/edit_session.hpp"
#include "realtime/connect.hpp"
#include "realtime/session.hpp"
#include "realtime/socket_cache.hpp"
#include "state/actors.hpp"
#include "state/types.hpp"
#include "transcription/records.hpp"

namespace zarn::dictation {

enum class AutoPaste { Off, On };
enum class EnterMode { Off, On };
enum class EditMode { Off, On };

// One take's configuration, built by the start command from its options and the settings.
struct RecordingConfig {
  realtime::SessionStartInput start;
  AutoPaste auto_paste = AutoPaste::Off;
  EnterMode enter_mode = EnterMode::Off;
  EditMode edit_mode = EditMode::Off;
  bool capture_context = true;
  std::vector<transcription::SnippetReplacement> snippets;
  std::optional<std::string> input_device_id;
  bool meeting_active = false;
  std::string online_model_id = "zarn-5";
};

// The actor's record of a finished take; the stop command turns it into the front end's result.
struct TranscriptionResult {
  std::string text;
  std::optional<std::string> audio_path;
  std::optional<std::string> audio_save_id;
  std::optional<std::uint64_t> duration_ms;
  std::optional<float> peak_level;
  std::optional<std::string> edit_instruction;
  std::optional<bool> edit_applied;
};

struct FileTranscript {
  std::string text;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> edit_instruction;
};

// The take's result from the dictated text of the realtime session or of the file fallback; the
// take's measured length stands in for a duration the service did not give.
TranscriptionResult transcription_result_of(const realtime::RealtimeUploadResult& upload,
                                            std::uint64_t measured_duration_ms);
TranscriptionResult transcription_result_of(const FileTranscript& fallback,
                                            std::uint64_t measured_duration_ms);

// What `stop_recording` hands the front end for a finished take.
types::StreamingResult streaming_result_of(TranscriptionResult result);

// Transcribes a take's file through the transcription service (the file fallback). Blocking.
class FileTranscriber {
 public:
  virtual ~FileTranscriber() = default;
  virtual Result<FileTranscript> transcribe(const std::filesystem::path& audio, const std::string& model,
                                            const RecordingConfig& config) = 0;
};

enum class PressReturn { No, Yes };

// What the delivery keeps of a take from its start to its stop: the clipboard as the user had it,
// put back after the paste. Dropping it restores nothing.
struct TakeClipboard {
  std::optional<clipboard::ClipboardSnapshot> snapshot;
};

// Puts the text where the user works: the clipboard, then (auto-paste) a paste and its check.
class TranscriptDelivery {
 public:
  virtual ~TranscriptDelivery() = default;
  // At the take's start; blocking (it reads the clipboard).
  virtual TakeClipboard begin_take(const RecordingConfig& config) = 0;
  // On the actor's runtime once the text is final; blocks it but for the pause before the paste.
  virtual boost::asio::awaitable<void> deliver(TakeClipboard start, std::string text, AutoPaste auto_paste,
                                               PressReturn press_return) = 0;
  // Edit mode, whatever auto-paste says: the replacement goes over the selection the take started
  // from while that is still in front (an empty one deletes it); whether it did.
  virtual boost::asio::awaitable<bool> apply_edit_replacement(TakeClipboard start,
                                                              const accessibility::EditSelection& selection,
                                                              std::string replacement) = 0;
};

// What a take reads of the application the user works in.
class TakeAccessibility {
 public:
  virtual ~TakeAccessibility() = default;
  // The switch of accessibility context capture: off, a take reads no context and probes no
  // selection.
  virtual bool observer_enabled() const = 0;
  // Never waits for the accessibility thread.
  virtual accessibility::CachedContext cached_context() const = 0;
  // Blocking: the frontmost application's selection read now, none when it is Zarn itself or
  // holds no usable selection.
  virtual std::optional<accessibility::EditSelection> read_frontmost_selection_fresh() = 0;
};

// Starts the capture of the text on screen for a take and returns at once; the receiver later
// carries the text, nothing, or closes unanswered.
using ScreenTextCapture = std::function<runtime::OneshotReceiver<std::optional<std::string>>()>;

struct RecordingServices {
  const audio_devices::DeviceLayer& devices;
  audio_devices::MicrophoneCapture& microphone;
  const realtime::WorkerConnector& connector;
  realtime::WorkerSocketSlots& slots;
  // The transcription service URL in force.
  std::function<std::string()> service_url;
  FileTranscriber& file_transcriber;
  TranscriptDelivery& delivery;
  DeferredAudioSaves& saves;
  // Where the takes' audio files are written.
  std::filesystem::path audio_folder;
  realtime::SessionLimits limits{};
  // Worker on a loopback host outside production: no prewarm.
  bool production = true;
  // Null: no accessibility context, as with the observer's switch off.
  TakeAccessibility* accessibility = nullptr;
  // Events to every window of the front end.
  EventEmitter events;
  // Keeps the microphone a take actually opened as the selected one, in the application state
  // and the settings; only called when it differs from the requested one.
  std::function<void(const std::string& device_id)> remember_input_device;
  // Blocking: whether a meeting records or is paused now, an error when that cannot be read,
  // none when there is no application state to ask; the last two leave the decision to the
  // take's own meeting flag.
  std::function<std::optional<Result<bool>>()> meeting_recording;
  // Empty: takes read no text on screen. A take that does has a start message nobody can build
  // in advance, so no session is warmed for it.
  ScreenTextCapture capture_screen_text;
  // How long a take's session waits, once its edit verdict is in, for the text on screen.
  std::chrono::milliseconds screen_text_wait{300};
  // Stamps the starts of takes (the fresh-session rule) and their durations; null: the system's.
  const runtime::Clock* clock = nullptr;
};

struct StartCommand {
  RecordingConfig config;
  runtime::OneshotSender<Result<void>> reply;
};
struct StopCommand {
  runtime::OneshotSender<Result<TranscriptionResult>> reply;
};
struct PrewarmCommand {
  runtime::OneshotSender<Result<void>> reply;
};
struct ShutdownCommand {};
using RecordingCommand = std::variant<StartCommand, StopCommand, PrewarmCommand, ShutdownCommand>;

class RecordingActorHandle final : public state::RecordingActor {
 public:
  explicit RecordingActorHandle(runtime::ActorHandle<RecordingCommand> handle) : handle_(std::move(handle)) {}

  boost::asio::awaitable<Result<void>> start(RecordingConfig config) const;
  boost::asio::awaitable<Result<TranscriptionResult>> stop() const;
  boost::asio::awaitable<Result<void>> prewarm_realtime_ws() const;

 private:
  runtime::ActorHandle<RecordingCommand> handle_;
};

// Starts the actor thread; `recording_flag` is the application state's own flag. The services
// must outlive the actor and every take it spawned.
Result<std::shared_ptr<RecordingActorHandle>> spawn_recording_actor(
    const RecordingServices& services, std::shared_ptr<std::atomic<bool>> recording_flag);

}  // namespace zarn::dictation
