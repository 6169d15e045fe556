#pragma once

// The composition root: one owned object graph for the life of the process. The services and
// the module objects that need no window are built first (the command registry binds them);
// the shared state and what needs the application handle are built by the start-up hook, once
// the shell's handle exists. Members are destroyed in the reverse order of their construction.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "auth_storage/auth_storage.hpp"
#include "base/net/transport.hpp"
#include "base/runtime/clock.hpp"
#include "command_registry/command_registry.hpp"
#include "config/config.hpp"
#include "error_reports/client.hpp"
#include "lib/accessibility_wiring.hpp"
#include "lib/audio_wiring.hpp"
#include "lib/dictation_command_wiring.hpp"
#include "lib/meeting_recording_wiring.hpp"
#include "lib/observed_app.hpp"
#include "lib/sign_in_command_wiring.hpp"
#include "lib/transcription_command_wiring.hpp"
#include "lib/update_command_wiring.hpp"
#include "lib/window_command_wiring.hpp"
#include "meeting_job_runner/runner.hpp"
#include "meeting_job_runner/sources.hpp"
#include "meeting_jobs/commands.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/storage.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/tray_sni.hpp"
#include "settings/settings.hpp"
#include "setup/display_following.hpp"
#include "setup/run_events.hpp"
#include "setup/startup.hpp"
#include "setup/tray.hpp"
#include "window_commands/app_window.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {

class ControlChannel;

// What every module may be handed: the clock, the HTTP transport, the application handle (the
// event sink, attached once the shell's exists) and the folders resolved once at start.
struct Services {
  runtime::Clock& clock;
  net::Transport& http;
  ObservedApp app;
  // The application data directory; none when it could not be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  // The configuration folder "Zarn" (not created here), or "No config dir".
  Result<std::filesystem::path> config_dir;
};

// The shell builder with the twelve plugins in their order, the start-up hook and the command
// handler. Error-report forwarding is registered only when `reporter` runs.
shell::Builder assemble_shell(shell::plugins::SecondInstance on_second_instance,
                              shell::single_instance::InstanceSocket instance,
                              std::shared_ptr<shell::deep_link::DeepLinks> deep_links,
                              std::shared_ptr<error_reports::Client> reporter, shell::SetupHook setup,
                              shell::CommandHandler commands,
                              platform::pasteboard::Pasteboard* pasteboard = nullptr,
                              std::shared_ptr<shell::plugins::UpdaterBackend> updater = {});

// The job store's change events to every window of `app`.
meeting_jobs::EventEmitter page_events(shell::AppHandle& app);

class Assembly {
 public:
  // Builds the configuration, the modules, the command registry (and its signature export) and
  // error reporting, then logs the system information.
  explicit Assembly(std::vector<std::string> args);
  ~Assembly();
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // Assembles the shell, builds the generated context and the application and runs its loop;
  // returns the exit code once the loop ended and the graph was wound down.
  int run();

 private:
  void on_setup(shell::AppHandle& app);
  void on_state_ready(std::shared_ptr<AppState> state);
  // The floating bar's placement as the display-following task uses it.
  setup::BarPlacement bar_placement(std::shared_ptr<shell::Window> main);
  void on_second_instance(std::vector<std::string> argv);
  void wind_down(int code);
  // Spawns one meeting job pass with the workspace (none from the interval, start-up and a stop)
  // and returns at once; a pass already running makes it do nothing.
  void start_meeting_job_pass(std::optional<std::string> workspace);
  setup::Startup startup();
  [[noreturn]] void fatal(const std::string& message, int code);

  const std::vector<std::string> args_;
  // Built first: it loads ".env" and fixes every value before anything else reads the
  // environment (the folders included).
  const config::Config& config_;
  // The one HTTP transport of the product; test builds also trust the certificate authority
  // that ZARN_TEST_CA_FILE names, for the end-to-end runs' fake peers.
  net::CurlTransport http_;
  // Ends the menu entry's refresh at quit.
  std::stop_source launcher_stop_;
  Services services_;
  std::shared_ptr<error_reports::Client> reporter_;
  // The links of this launch, then those that later launches hand over.
  std::shared_ptr<shell::deep_link::DeepLinks> deep_links_;

  // The modules the commands call.
  // Every read and write of "settings.json" in the process.
  settings::SettingsStore settings_;
  auth_storage::TokenStore accounts_;
  worker_token::WorkerTokenStore worker_tokens_;
  // The desktop layers and the focus observer; before any window loop runs. The clipboard
  // reaches the windows' loop through the application handle's forwarder once it exists.
  AccessibilityAssembly accessibility_;
  setup::BackendInitializer backend_;
  // The sound server and the audio modules; their stateful part is attached with the state.
  AudioAssembly audio_;
  // The dictation takes: the recording actor's services and the realtime worker's sockets.
  DictationAssembly dictation_;
  meeting_jobs::JobStore jobs_;
  meeting_jobs::JobCommands job_commands_;
  // Meeting audio on disk: shared by the meeting actor, background initialisation, the runner and
  // the recovery commands.
  meeting_storage::MeetingStorage meeting_storage_;
  TranscriptionAssembly transcription_;
  // The meeting job runner and the transcript sources it asks. Every start of a pass goes through
  // `start_meeting_job_pass`: the interval, background initialisation, the retry command,
  // "trigger_meeting_job_pass" and, once the meeting actor exists, its successful stop.
  meeting_job_runner::TranscriptSources meeting_transcripts_;
  meeting_job_runner::MeetingJobRunner meeting_runner_;
  SignInAssembly sign_in_;
  UpdateAssembly updates_{services_.app, services_.http};
  // The meeting actor, spawned by the start-up hook; its thread uses the storage, the sound
  // server, the account and worker tokens and the installer's flag above, so nothing of the graph
  // goes before it has ended.
  MeetingRecordingAssembly meetings_{
      MeetingCaptureParts{.devices = audio_.devices(),
                          .streams = audio_.stream_counter(),
                          .audio = audio_.system(),
                          .storage = meeting_storage_,
                          .clock = services_.clock,
                          .uploads = {.http = services_.http,
                                      .accounts = accounts_,
                                      .worker_tokens = worker_tokens_,
                                      .service_url = config_.transcription_api_url}},
      accounts_, updates_.updates().installing()};
  // The floating bar and the other unmanaged windows; it reads the state once it exists.
  window_commands::FloatingBar floating_bar_;
  window_commands::Overlay overlay_;
  std::shared_ptr<CommandRegistry> registry_;
  setup::ShowAppWindow show_app_window_;
  setup::ClosedWindowNotice closed_window_notice_;

  // Made by the start-up hook.
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<setup::RunEvents> run_events_;
  std::unique_ptr<shell::StatusNotifierItem> tray_;
  std::unique_ptr<ControlChannel> channel_;
};

}  // namespace zarn
