/*
 * Prepares requests to the transcription service and interprets bytes and codes around them. For a
 * request, the base address gains an endpoint path, the auth object supplies a bearer token, and
 * settings with dictionary hints become a prompt. Audio is inspected in memory, for its level and
 * for the type it is uploaded as. Failures that a user should see come back as message strings,
 * while audio that can't be measured gives an empty optional. The only state is the pair of stores
 * that the token lookup refers to.
 */
#include "transcription/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <spanstream>

#include "base/logging/log.hpp"
#include "base/net/url.hpp"
#include "central_auth/identity.hpp"
#include "transcription/audio.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn::transcription {

// With an owner bound, the sign-in check comes first and its failure ends the call, so the token
// store isn't asked on behalf of an account that doesn't match. The JWT itself is not used
// further; what counts is that obtaining it succeeded. Without an owner the stored token is
// returned with no such check.
Result<std::optional<std::string>> StoredWorkerAuth::token(const central_auth::OwnerContext& owner) {
  if (owner.owner_identity) {
    auto jwt = central_auth::require_jwt(accounts_, owner);
    if (!jwt) return std::unexpected(jwt.error().message);
    return std::optional(TRY(tokens_.get_for_owner(*owner.owner_identity)));
  }
  return tokens_.get();
}

Result<void> worker_auth_header(net::Request& request, WorkerAuth& auth,
                                const central_auth::OwnerContext& owner) {
  // A failed lookup returns before the request is touched. An absent token is no error: the
  // request then goes out without the header. The header is appended, not replaced, so call this
  // once per request.
  auto token = TRY(auth.token(owner));
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  return {};
}

namespace {

// Appends the suffix to the path of the configured address. "/v1/" with "/batch-transcribe" gives
// "/v1/batch-transcribe"; an empty path or "/" gives the suffix alone. Trailing slashes are
// dropped first, as they would otherwise double up with the one that starts the suffix.
Result<std::string> endpoint_url(std::string_view service_url, std::string_view suffix) {
  auto url = net::Url::parse(service_url);
  if (!url) return std::unexpected("Invalid transcription API URL: " + url.error());
  std::string path = url->path();
  if (path.empty() || path == "/") {
    path = std::string(suffix);
  } else {
    while (path.ends_with('/')) path.pop_back();
    path += suffix;
  }
  TRY(url->set_path(path));
  // A query or fragment on the configured address belongs to that address, not to the endpoint, so
  // neither is carried over.
  url->clear_query();
  url->clear_fragment();
  return url->to_string();
}

}  // namespace

Result<std::string> worker_meeting_summary_url(std::string_view service_url) {
  return endpoint_url(service_url, "/meeting-summary");
}
Result<std::string> worker_batch_transcribe_url(std::string_view service_url) {
  return endpoint_url(service_url, "/batch-transcribe");
}

// Measures 16-bit integer WAV data; other formats give none. `peak` is in raw sample units and
// `rms` is a fraction of full scale: the samples 16384 and -16384 give a peak of 16384 and an rms
// of 0.5. A valid header with no samples gives zeros.
std::optional<LevelStats> calculate_wav_level_stats(std::span<const std::uint8_t> audio) {
  if (!looks_like_wav(audio)) return std::nullopt;
  // Reads the caller's bytes in place, without a copy. The loop below depends on read_wav_header
  // leaving the stream at the first sample.
  std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(audio.data()), audio.size()));
  auto header = read_wav_header(in);
  if (!header || header->format != WavSampleFormat::Int || header->bits_per_sample != 16) return std::nullopt;
  LevelStats stats;
  double sum = 0;
  for (std::uint64_t i = 0; i < header->total_samples; ++i) {
    std::uint8_t b[2];
    in.read(reinterpret_cast<char*>(b), 2);
    // The header promised more samples than the data holds, so the partial figures are dropped and
    // none is returned.
    if (in.gcount() != 2) return std::nullopt;
    // Samples are little-endian whatever the machine: the bytes 00 80 form 0x8000, which becomes
    // -32768.
    const auto s = std::int16_t(std::uint16_t(b[0] | (b[1] << 8)));
    // Widened to int before abs, because 32768, the magnitude of the lowest sample, doesn't fit
    // int16. It does fit the unsigned peak.
    stats.peak = std::max<std::uint16_t>(stats.peak, std::uint16_t(std::abs(int(s))));
    const double x = double(s) / 32768.0;
    sum += x * x;
  }
  if (header->total_samples > 0) stats.rms = std::sqrt(sum / double(header->total_samples));
  return stats;
}

// The content decides before the name, so a FLAC file called "take.wav" is sent as audio/flac. The
// extension counts only when no signature matches, and an unknown one gives the generic binary
// type. The returned file name is a fixed one for the type, so the user's own file name is not
// passed on.
UploadMetadata infer_audio_upload_metadata(std::string_view path, std::span<const std::uint8_t> b) {
  auto starts = [&](std::size_t at, std::string_view magic) {
    // The length is checked before memcmp, so short or empty input simply doesn't match.
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
  };
  if (looks_like_wav(b)) return {"audio/wav", "audio.wav"};
  if (starts(0, "OggS")) return {"audio/ogg", "audio.ogg"};
  if (starts(0, "fLaC")) return {"audio/flac", "audio.flac"};
  if (starts(0, "\x1A\x45\xDF\xA3")) return {"audio/webm", "audio.webm"};
  if (b.size() >= 8 && starts(4, "ftyp")) return {"audio/mp4", "audio.m4a"};
  if (starts(0, "ID3")) return {"audio/mpeg", "audio.mp3"};
  if (b.size() >= 2 && b[0] == 0xFF && b[1] >= 0xE0) return {"audio/mpeg", "audio.mp3"};

  std::string ext;
  // Without a slash, find_last_of gives npos and adding 1 wraps to 0, which keeps the whole path
  // as the name.
  const auto name = path.substr(path.find_last_of('/') + 1);
  // A dot at the very start marks a hidden file, not an extension, so ".wav" has none.
  // "memo.final.WAV" gives "wav": the last dot counts and ASCII capitals are lowered.
  if (auto dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
    for (char c : name.substr(dot + 1)) ext.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  // Vectors, not initializer lists: a list's elements would not outlive this declaration.
  const std::pair<std::vector<std::string_view>, UploadMetadata> table[] = {
      {{"wav", "wave"}, {"audio/wav", "audio.wav"}},
      {{"ogg", "oga"}, {"audio/ogg", "audio.ogg"}},
      {{"opus"}, {"audio/opus", "audio.opus"}},
      {{"m4a", "mp4"}, {"audio/mp4", "audio.m4a"}},
      {{"mp3", "mpeg", "mpga"}, {"audio/mpeg", "audio.mp3"}},
      {{"aac"}, {"audio/aac", "audio.aac"}},
      {{"flac"}, {"audio/flac", "audio.flac"}},
      {{"webm"}, {"audio/webm", "audio.webm"}},
  };
  for (const auto& [exts, meta] : table)
    for (auto e : exts)
      if (ext == e) return meta;
  return {"application/octet-stream", "audio.bin"};
}

// Switched-off punctuation wins over the style, so a stored Full style has no effect then. The
// call below is qualified to name the three-argument function of language_priming, not this one.
PrimingVariant choose_priming_variant(const worker_settings::DictationSettings& s) {
  using namespace language_priming;
  const auto punctuation = !s.usePunctuation ? Punctuation::Off
                           : s.punctuationStyle == worker_settings::PunctuationStyle::Full
                               ? Punctuation::Full
                               : Punctuation::Light;
  return language_priming::choose_priming_variant(
      s.useCapitalization ? Capitalization::On : Capitalization::Off, punctuation,
      s.removeFillerWords ? FillerWords::Removed : FillerWords::Kept);
}

std::string build_asr_initial_prompt(std::string_view language,
                                     const worker_settings::DictationSettings& settings,
                                     const std::vector<std::string>& hints) {
  const auto variant = choose_priming_variant(settings);
  const auto sentence = language_priming::sentence(language_priming::get_language_priming(language), variant);
  // Hints "Kiel" and "gRPC" give "Glossary: Kiel, gRPC. Transcript: " and then the example
  // sentence. With no hints the glossary part is left out, so the prompt never starts with an
  // empty list. Hints are joined as they come, in the caller's order.
  std::string prompt = hints.empty()
                           ? fmt::format("Transcript: {}", sentence)
                           : fmt::format("Glossary: {}. Transcript: {}", fmt::join(hints, ", "), sentence);
  ZARN_LOG_DEBUG(kLogTarget, "[recording] ASR prompt (variant={}): \"{}\"",
                 language_priming::to_string(variant), prompt);
  return prompt;
}

std::optional<std::string> build_realtime_asr_initial_prompt(
    std::string_view model, std::string_view language, const worker_settings::DictationSettings& settings,
    const std::vector<std::string>& hints) {
  // The match is exact and case-sensitive. None tells the caller to send no prompt at all, which
  // is not the same as an empty one.
  if (model == "zarn-1") return build_asr_initial_prompt(language, settings, hints);
  ZARN_LOG_DEBUG(kLogTarget, "[recording] Skipping example ASR prompt for realtime model={}", model);
  return std::nullopt;
}

std::string status_line(long status) {
  // The registered reason phrases; a code outside the registry is written alone.
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", code, reason);
  // Pads to three digits, so 0 becomes "000", and 599, which has no entry, becomes "599".
  return fmt::format("{:03}", status);
}

// The limit is inclusive and counts bytes, not characters, so accented letters in UTF-8 use up
// more than one. The messages name the field and never repeat the value. An empty text passes.
Result<void> check_header_text(std::string_view what, std::string_view value, std::size_t max_bytes) {
  if (value.size() > max_bytes)
    return std::unexpected(
        fmt::format("{} is too long ({} bytes, at most {})", what, value.size(), max_bytes));
  // Read as unsigned char because a plain char may be signed: the bytes of UTF-8 letters would
  // then be negative and fall below 0x20. Line breaks are refused here, since one inside a value
  // would end the header early.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return std::unexpected(fmt::format("{} holds a control character", what));
  return {};
}

}  // namespace zarn::transcription
