#pragma once

// What every request to the transcription service needs: the bearer header with its owner check,
// the batch and summary addresses, the content type of an upload, level statistics of a WAV
// file, the example prompt, and the status line of an answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net/http_client.hpp"
#include "base/result/result.hpp"
#include "central_auth/owner_context.hpp"
#include "language_priming/language_priming.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::auth_storage {
class TokenStore;
}
namespace zarn::worker_token {
class WorkerTokenStore;
}

namespace zarn::transcription {

inline constexpr std::string_view kLogTarget = "zarn_lib::transcription";

// The largest transcript answer taken: a whole long meeting's segments with their tokens fit
// several times over.
inline constexpr std::uint64_t kTranscriptBodyLimit = 8 * 1024 * 1024;

// The worker token for a request: none sends the request without authorisation.
class WorkerAuth {
 public:
  virtual ~WorkerAuth() = default;
  virtual Result<std::optional<std::string>> token(const central_auth::OwnerContext& owner) = 0;
};

// The product's: with an owner bound, the signed-in account must be that owner (require_jwt) and
// the stored token must be the owner's; without one, the plain stored token.
class StoredWorkerAuth final : public WorkerAuth {
 public:
  StoredWorkerAuth(auth_storage::TokenStore& accounts, worker_token::WorkerTokenStore& tokens)
      : accounts_(accounts), tokens_(tokens) {}
  Result<std::optional<std::string>> token(const central_auth::OwnerContext& owner) override;

 private:
  auth_storage::TokenStore& accounts_;
  worker_token::WorkerTokenStore& tokens_;
};

// Adds "Authorization: Bearer …" when a token is known.
Result<void> worker_auth_header(net::Request& request, WorkerAuth& auth,
                                const central_auth::OwnerContext& owner);

Result<std::string> worker_meeting_summary_url(std::string_view service_url);
Result<std::string> worker_batch_transcribe_url(std::string_view service_url);

struct LevelStats {
  std::uint16_t peak = 0;
  double rms = 0;
};
std::optional<LevelStats> calculate_wav_level_stats(std::span<const std::uint8_t> audio);

struct UploadMetadata {
  std::string content_type;
  std::string file_name;
};
UploadMetadata infer_audio_upload_metadata(std::string_view path, std::span<const std::uint8_t> audio);

using language_priming::PrimingVariant;

// The example sentence follows the settings' capitalization, punctuation, style and fillers.
PrimingVariant choose_priming_variant(const worker_settings::DictationSettings& settings);

std::string build_asr_initial_prompt(std::string_view language,
                                     const worker_settings::DictationSettings& settings,
                                     const std::vector<std::string>& dictionary_hints);
// Only the model "zarn-1" carries an example prompt on a streamed upload.
std::optional<std::string> build_realtime_asr_initial_prompt(
    std::string_view model, std::string_view language, const worker_settings::DictationSettings& settings,
    const std::vector<std::string>& dictionary_hints);

// "401 Unauthorized": the code and its reason phrase.
std::string status_line(long status);

// A text from the front end bound for a request header: no control bytes but tab, and within
// `max_bytes`.
Result<void> check_header_text(std::string_view what, std::string_view value, std::size_t max_bytes);

}  // namespace zarn::transcription
