#pragma once

#include "base/runtime/clock.hpp"
#include "command_registry/command_registry.hpp"
#include "commands/log_commands.hpp"

namespace zarn {
class AccessibilityAssembly;
class AudioAssembly;
namespace auth_storage {
class TokenStore;
}
namespace worker_token {
class WorkerTokenStore;
}
namespace settings {
class SettingsStore;
}
namespace setup {
class BackendInitializer;
}
namespace meeting_jobs {
class JobCommands;
}
namespace meeting_storage {
class MeetingStorage;
}
class TranscriptionAssembly;
namespace central_sign_in {
class CentralSignIn;
}
namespace update_channel {
class Updates;
}

// The module objects that command bodies call; they outlive the registry.
struct CommandModules {
  settings::SettingsStore& settings;
  auth_storage::TokenStore& accounts;
  worker_token::WorkerTokenStore& worker_tokens;
  setup::BackendInitializer& backend;
  AccessibilityAssembly& accessibility;
  AudioAssembly& audio;
  meeting_jobs::JobCommands& meeting_jobs;
  meeting_storage::MeetingStorage& meeting_storage;
  TranscriptionAssembly& transcription;
  central_sign_in::CentralSignIn& sign_in;
  update_channel::Updates& updates;
  runtime::Clock& clock;
  // Renderer errors of the front end, to the error-report client while it runs.
  commands::FrontendErrorReporter report_frontend_error;
};

// Binds every command whose body exists to its entry in the typed signatures.
void register_commands(CommandRegistry& registry, const CommandModules& modules);

}  // namespace zarn
