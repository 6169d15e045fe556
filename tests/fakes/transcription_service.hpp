#pragma once

// A fake transcription service on loopback (HTTPS with the test CA, or plain HTTP). It really
// reads what it is sent: the multipart upload part by part, the streamed upload frame by frame
// (PCM decoded as is, Opus packets through libopus), and the JSON bodies of "/batch-transcribe"
// and "/meeting-summary". Every request is kept with the time it arrived. Answers can be set per
// route, and the whole server can misbehave through `server()` (force_reply, faults). The
// realtime worker answers on the same port at "<url()>/realtime-ws" (`realtime()`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"
#include "fakes/realtime_worker.hpp"

namespace zarn::fakes {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty when the part carries none
  std::string data;
};

// Splits a multipart/form-data body; throws std::runtime_error when malformed.
std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body);

// Splits a body of u32 little-endian length-prefixed frames; throws std::runtime_error on a
// truncated frame.
std::vector<std::string> parse_frames(const std::string& body);

// Decodes Opus packets (mono) at `sample_rate`; throws std::runtime_error on a bad packet.
std::vector<std::int16_t> decode_opus_packets(const std::vector<std::string>& packets, int sample_rate);

enum class UploadKind { multipart, stream, batch, summary, other };

struct ReceivedUpload {
  UploadKind kind = UploadKind::other;
  std::chrono::steady_clock::time_point at;
  RecordedRequest request;
  std::vector<FormPart> parts;         // multipart
  std::vector<std::string> frames;     // stream: each frame's payload
  std::string codec;                   // stream: "X-Streaming-Codec"
  int sample_rate = 0;                 // stream: "X-Sample-Rate"
  std::vector<std::int16_t> samples;   // stream: the decoded audio (unless not kept)
  std::uint64_t sample_count = 0;      // stream: how many samples were decoded
  std::optional<nlohmann::json> json;  // batch, summary
  std::string parse_error;             // what could not be read, when anything

  const FormPart* part(const std::string& name) const;
};

// How the transcript answer writes its "duration".
enum class DurationForm { number, text, absent };

struct TranscriptAnswer {
  int status = 200;
  std::string text = "hello from the fake";
  // The duration to report; none reports the decoded audio's length (streams) or 1000 ms.
  std::optional<std::uint64_t> duration_ms;
  DurationForm duration_form = DurationForm::number;
  // When set, sent instead of the JSON answer (malformed or truncated JSON, an error text).
  std::optional<std::string> raw_body;
  Fault fault = Fault::none;
  std::chrono::milliseconds delay{0};
};

class TranscriptionService {
 public:
  enum class KeepAudio { Yes, No };
  // KeepAudio::No decodes and counts the streamed audio without keeping it (hours of it).
  explicit TranscriptionService(Transport transport = Transport::https, KeepAudio keep = KeepAudio::Yes);

  LoopbackServer& server() { return server_; }
  // The realtime WebSocket of this service; its scripts and records are its own.
  RealtimeWorker& realtime() { return realtime_; }
  // The transcription endpoint itself ("…/v1/transcribe"); batch and summary hang off it.
  std::string url() const { return server_.url("/v1/transcribe"); }

  // How the next multipart and streamed uploads are answered (the default until changed).
  void answer_transcripts(TranscriptAnswer answer);
  // Per-kind override: the streamed upload gets this, the multipart upload keeps the other.
  void answer_streams(TranscriptAnswer answer);
  void answer_summaries(Reply reply);
  void answer_batches(Reply reply);

  std::vector<ReceivedUpload> received() const;
  std::vector<ReceivedUpload> received(UploadKind kind) const;

 private:
  Reply transcript_reply(const ReceivedUpload& upload, const TranscriptAnswer& answer) const;

  KeepAudio keep_;
  mutable std::mutex mutex_;
  TranscriptAnswer transcripts_;
  std::optional<TranscriptAnswer> streams_;
  Reply summaries_ = Reply::json(200, R"({"summary":"fake summary"})");
  Reply batches_ = Reply::json(200, R"({"utterances":[],"duration":1.0})");
  std::vector<ReceivedUpload> received_;
  LoopbackServer server_;
  RealtimeWorker realtime_{server_, url()};
};

}  // namespace zarn::fakes
