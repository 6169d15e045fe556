#pragma once

// The dictation subsystem's part of the object graph: the worker connector and socket slots,
// the microphone, the deferred saves, the delivery into the focused application and the services the
// recording actor is spawned with; and the commands start_recording, stop_recording,
// prewarm_realtime_transcription and wait_for_deferred_recording_audio.

#include <atomic>
#include <memory>

#include "audio_devices/capture.hpp"
#include "auth_storage/auth_storage.hpp"
#include "base/net/transport.hpp"
#include "command_registry/command_registry.hpp"
#include "config/config.hpp"
#include "dictation/commands.hpp"
#include "dictation/deferred_saves.hpp"
#include "dictation/delivery.hpp"
#include "dictation/recording_actor.hpp"
#include "dictation/service_fallback.hpp"
#include "lib/accessibility_wiring.hpp"
#include "lib/audio_wiring.hpp"
#include "platform/screen_capture/screen_capture.hpp"
#include "platform/shell/shell.hpp"
#include "platform/vision/tesseract_recognizer.hpp"
#include "realtime/connect.hpp"
#include "realtime/socket_cache.hpp"
#include "screen_ocr/screen_ocr.hpp"
#include "settings/settings.hpp"
#include "state/actors.hpp"
#include "transcription/service.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {

class DictationAssembly {
 public:
  // The takes paste through `accessibility`'s clipboard; `app` carries their events; the file
  // fallback uploads over the product's transport `http`.
  DictationAssembly(const config::Config& config, AudioAssembly& audio, AccessibilityAssembly& accessibility,
                    auth_storage::TokenStore& accounts, worker_token::WorkerTokenStore& tokens,
                    settings::SettingsStore& settings, shell::AppHandle& app, net::Transport& http,
                    const runtime::Clock& clock);
  DictationAssembly(const DictationAssembly&) = delete;
  DictationAssembly& operator=(const DictationAssembly&) = delete;

  // The start-up step: a recording actor sharing the application state's flag.
  state::RecordingActorHandle spawn(std::shared_ptr<std::atomic<bool>> recording_flag);
  // The worker token changed: every cached socket was opened with the old one.
  void clear_connections() { slots_.clear(); }
  dictation::DeferredAudioSaves& saves() { return saves_; }
  const dictation::DictationCommands& commands() const { return commands_; }
  // Where the takes' audio files go: the private temporary folder planned at start-up.
  const std::filesystem::path& audio_folder() const { return services_.audio_folder; }
  // The audio level meter is reset and its thread stopped without waiting; nothing before the
  // shared state exists.
  void reset_level_monitor();

 private:
  AudioAssembly& audio_;
  realtime::TlsSource tls_;
  realtime::WorkerConnector connector_;
  realtime::WorkerSocketSlots slots_;
  audio_devices::MicrophoneCapture microphone_;
  // The file fallback: the transcription client.
  transcription::StoredWorkerAuth worker_auth_;
  transcription::FileTranscriber transcription_client_;
  dictation::ServiceFileTranscriber file_transcriber_;
  dictation::ClipboardDelivery delivery_;
  dictation::DeferredAudioSaves saves_;
  std::unique_ptr<dictation::TakeAccessibility> take_accessibility_;
  AccessibilityAssembly& accessibility_;
  // The text on screen at a take's start; none without a display. The captures go first.
  std::unique_ptr<platform::screen_capture::ScreenCapture> screen_capture_;
  platform::vision::TesseractRecognizer recognizer_;
  std::unique_ptr<screen_ocr::ScreenTextCapture> screen_text_;
  dictation::RecordingServices services_;
  dictation::DictationCommands commands_;
};

void register_dictation_commands(CommandRegistry& registry, DictationAssembly& dictation);

}  // namespace zarn
