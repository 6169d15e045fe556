/*
 * Builds the transcription client and the transfers on shared services, registers their commands
 * and lists the record types these exchange. The assembly's members feed one another: the folders
 * and the worker authorisation come first and are then passed to the two command objects. The
 * registered closures refer to those objects without owning them, so the assembly must stay alive
 * for as long as the registry can call a command.
 */
#include "lib/transcription_command_wiring.hpp"

#include "settings/settings.hpp"

namespace zarn {

// Members are initialised in the order the class declares them: http, folders, auth,
// transcription, transfers. The folders are default-constructed, so they do not appear in the
// list, but they must stay declared above the two objects that receive them. The model id is not
// read here: the lambda loads the settings each time it is called, so a later change of
// online_model_id is seen, and a failed load comes back as its error. The store must therefore
// outlive this object.
TranscriptionAssembly::TranscriptionAssembly(net::Transport& http, auth_storage::TokenStore& accounts,
                                             worker_token::WorkerTokenStore& worker_tokens,
                                             settings::SettingsStore& store, std::string service_url)
    : http(http),
      auth(accounts, worker_tokens),
      transcription(http, auth, accounts, folders, std::move(service_url),
                    [&store]() -> Result<std::string> { return TRY(store.load()).online_model_id; }),
      transfers(http, folders) {}

void register_transcription_commands(CommandRegistry& registry,
                                     transcription::TranscriptionCommands& transcription,
                                     transfers::TransferCommands& transfers) {
  using transcription::TranscribeFileOptions;
  // Capturing a reference parameter by reference binds to the object behind it, so these closures
  // stay valid after this function returns. A local variable captured the same way would dangle.
  registry
      .add(
          "transcribe_audio_file_command",
          [&](TranscribeFileOptions options) { return transcription.transcribe_audio_file(options); },
          Blocking::Yes)
      .add(
          "transcribe_audio_file_realtime_command",
          [&](TranscribeFileOptions options) {
            return transcription.transcribe_audio_file_realtime(options);
          },
          Blocking::Yes)
      .add(
          "generate_meeting_summary_command",
          [&](transcription::GenerateMeetingSummaryOptions options) {
            return transcription.generate_meeting_summary(options);
          },
          Blocking::Yes)
      .add(
          "upload_signed_file",
          [&](std::string url, std::string method, std::vector<transfers::SignedUploadHeader> headers,
              std::string path) { return transfers.upload_signed_file(url, method, headers, path); },
          Blocking::Yes)
      .add(
          "save_audio_file_to_downloads",
          [&](std::string audio_path, std::string filename) {
            return transfers.save_audio_file_to_downloads(audio_path, filename);
          },
          Blocking::Yes)
      .add(
          "download_audio_to_temp",
          [&](std::string url, std::string filename) {
            return transfers.download_audio_to_temp(url, filename);
          },
          Blocking::Yes)
      .add(
          "download_audio_file",
          [&](std::string url, std::string filename) { return transfers.download_audio_file(url, filename); },
          Blocking::Yes);
}

std::vector<json::TypeExport> transcription_types() {
  auto types =
      json::export_types<transcription::TranscribeFileOptions, transcription::MeetingSummarySegment,
                         transcription::GenerateMeetingSummaryOptions, transcription::MeetingSummaryResult,
                         transcription::TranscriptionResult, transcription::GroqSegment,
                         transcription::SnippetReplacement, transfers::SignedUploadHeader>();
  // This trims only the exported description, not the record itself. Both names are compared as
  // plain text, so renaming the type or the member would bring the entry back without any error.
  for (auto& t : types) {
    // The page never sees a transcript's service metadata; it passes records through untouched.
    if (t.name == "TranscriptionResult")
      std::erase_if(t.members, [](const json::MemberExport& m) { return m.name == "metadata"; });
  }
  return types;
}

}  // namespace zarn
