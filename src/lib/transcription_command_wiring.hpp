#pragma once

#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "base/net/transport.hpp"
#include "command_registry/command_registry.hpp"
#include "settings/settings.hpp"
#include "transcription/commands.hpp"
#include "transcription/service.hpp"
#include "transfers/transfers.hpp"

namespace zarn {

// The transcription client and the transfers with the services they are given.
class TranscriptionAssembly {
 public:
  TranscriptionAssembly(net::Transport& http, auth_storage::TokenStore& accounts,
                        worker_token::WorkerTokenStore& worker_tokens, settings::SettingsStore& store,
                        std::string service_url);

  net::Transport& http;
  transfers::DesktopFolders folders;
  transcription::StoredWorkerAuth auth;
  transcription::TranscriptionCommands transcription;
  transfers::TransferCommands transfers;
};

// Registers the file-transcription, meeting-summary and transfer commands.
void register_transcription_commands(CommandRegistry& registry,
                                     transcription::TranscriptionCommands& transcription,
                                     transfers::TransferCommands& transfers);

// The records those commands take and return, for the signature export.
std::vector<json::TypeExport> transcription_types();

}  // namespace zarn
