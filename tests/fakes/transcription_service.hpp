#pragma once

// A fake transcription service on loopback (HTTPS with the test CA, or plain HTTP). It really
// reads what it is sent: the multipart upload part by part, the streamed upload frame by frame
// (PCM decoded as is, Opus packets through libopus), and the JSON bodies of "/batch-transcribe"
// and "/meeting-summary". Every request is kept with the time it arrived. Answers can be set per
// route, and the whole server can misbehave through `server()` (force_reply, faults, slow or cut
// body reads with set_body_reading; a streamed upload keeps when each frame arrived). The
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

// Encodes one 48 kHz sample list per channel (one or two, of equal length) as an Ogg Opus file
// the way a recorder writes it (pre-skip 312, 20 ms packets), for what the fakes are sent.
std::string encode_ogg_opus(const std::vector<std::vector<std::int16_t>>& channels);

// Decodes an Ogg Opus file to one 48 kHz sample list per channel, pre-skip dropped; throws
// std::runtime_error when it is not one.
std::vector<std::vector<std::int16_t>> decode_ogg_opus(const std::string& file);

// What the batch endpoint hears on one channel: each stretch of sound (louder than silence for
// at least 60 ms, pauses under 100 ms bridged) as an utterance "tone {f} hertz", f its pitch
// rounded to 50 Hz, with its start and end in seconds.
struct HeardTone {
  double start = 0;
  double end = 0;
  int hertz = 0;
};
std::vector<HeardTone> hear_tones(const std::vector<std::int16_t>& samples, int sample_rate = 48000);

enum class UploadKind { Multipart, Stream, Batch, Summary, Other };

struct ReceivedUpload {
  UploadKind kind = UploadKind::Other;
  std::chrono::steady_clock::time_point at;
  RecordedRequest request;
  std::vector<FormPart> parts;      // multipart
  std::vector<std::string> frames;  // stream: each frame's payload
  // stream: when each frame had been read in full (from the body's arrival record)
  std::vector<std::chrono::steady_clock::time_point> frame_arrivals;
  std::string codec;                   // stream: "X-Streaming-Codec"
  int sample_rate = 0;                 // stream: "X-Sample-Rate"
  std::vector<std::int16_t> samples;   // stream: the decoded audio (unless not kept)
  std::uint64_t sample_count = 0;      // stream: how many samples were decoded
  std::optional<nlohmann::json> json;  // batch, summary
  std::string parse_error;             // what could not be read, when anything

  const FormPart* part(const std::string& name) const;
};

// How the transcript answer writes its "duration".
enum class DurationForm { Number, Text, Absent };

struct TranscriptAnswer {
  int status = 200;
  std::string text = "hello from the fake";
  // The duration to report; none reports the decoded audio's length (streams) or 1000 ms.
  std::optional<std::uint64_t> duration_ms;
  DurationForm duration_form = DurationForm::Number;
  // When set, sent instead of the JSON answer (malformed or truncated JSON, an error text).
  std::optional<std::string> raw_body;
  Fault fault = Fault::None;
  std::chrono::milliseconds delay{0};
};

class TranscriptionService {
 public:
  enum class KeepAudio { Yes, No };
  // KeepAudio::No decodes and counts the streamed audio without keeping it (hours of it).
  explicit TranscriptionService(Transport transport = Transport::Https, KeepAudio keep = KeepAudio::Yes);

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
  // From now on the batch endpoint fetches the body's "audioUrl" (trusting the test CA), decodes
  // it as Ogg Opus and answers the tones it heard per channel (speaker 0), with the file's
  // duration and the request's language (or "en"). A fetch or decode failure answers 422.
  void listen_to_batches();

  std::vector<ReceivedUpload> received() const;
  std::vector<ReceivedUpload> received(UploadKind kind) const;

 private:
  Reply transcript_reply(const ReceivedUpload& upload, const TranscriptAnswer& answer) const;
  static Reply listen_to_batch(const ReceivedUpload& upload);

  KeepAudio keep_;
  mutable std::mutex mutex_;
  TranscriptAnswer transcripts_;
  std::optional<TranscriptAnswer> streams_;
  Reply summaries_ = Reply::json(200, R"({"summary":"fake summary"})");
  Reply batches_ = Reply::json(200, R"({"utterances":[],"duration":1.0})");
  bool listen_ = false;
  std::vector<ReceivedUpload> received_;
  LoopbackServer server_;
  RealtimeWorker realtime_{server_, url()};
};

}  // namespace zarn::fakes
