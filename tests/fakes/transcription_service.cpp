#include "fakes/transcription_service.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zarn::fakes {
namespace {

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The value of `key="…"` (or key=token) in a header like Content-Disposition.
std::optional<std::string> header_param(const std::string& header, const std::string& key) {
  std::size_t at = 0;
  while ((at = header.find(key + "=", at)) != std::string::npos) {
    bool starts = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
    at += key.size() + 1;
    if (!starts) continue;
    if (at < header.size() && header[at] == '"') {
      auto end = header.find('"', at + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated quoted " + key);
      return header.substr(at + 1, end - at - 1);
    }
    auto end = header.find(';', at);
    return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return std::nullopt;
}

}  // namespace

std::vector<FormPart> parse_multipart(const std::string& content_type, const std::string& body) {
  if (lower(content_type).rfind("multipart/form-data", 0) != 0)
    throw std::runtime_error("not multipart/form-data: " + content_type);
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty()) throw std::runtime_error("multipart without a boundary");
  const std::string delimiter = "--" + *boundary;
  std::vector<FormPart> parts;
  auto at = body.find(delimiter);
  if (at == std::string::npos) throw std::runtime_error("first boundary missing");
  at += delimiter.size();
  while (true) {
    if (body.compare(at, 2, "--") == 0) return parts;  // closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) throw std::runtime_error("boundary not followed by CRLF");
    at += 2;
    auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) throw std::runtime_error("part head not terminated");
    FormPart part;
    std::size_t line = at;
    while (line < head_end) {
      auto eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      std::string text = body.substr(line, eol - line);
      auto colon = text.find(':');
      if (colon == std::string::npos) throw std::runtime_error("bad part header: " + text);
      auto name = lower(text.substr(0, colon));
      auto value = text.substr(text.find_first_not_of(' ', colon + 1));
      if (name == "content-disposition") {
        auto n = header_param(value, "name");
        if (!n) throw std::runtime_error("part without a name");
        part.name = *n;
        part.filename = header_param(value, "filename");
      } else if (name == "content-type") {
        part.content_type = value;
      }
      line = eol + 2;
    }
    auto data_start = head_end + 4;
    auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos) throw std::runtime_error("part '" + part.name + "' not closed");
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
  }
}

std::vector<std::string> parse_frames(const std::string& body) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4)
      throw std::runtime_error("truncated frame length at byte " + std::to_string(at));
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(body[at + std::size_t(i)]);
    at += 4;
    if (body.size() - at < n)
      throw std::runtime_error("truncated frame payload at byte " + std::to_string(at));
    frames.push_back(body.substr(at, n));
    at += n;
  }
  return frames;
}

std::vector<std::int16_t> decode_opus_packets(const std::vector<std::string>& packets, int sample_rate) {
  int err = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> dec(opus_decoder_create(sample_rate, 1, &err),
                                                           opus_decoder_destroy);
  if (err != OPUS_OK) throw std::runtime_error(std::string("opus_decoder_create: ") + opus_strerror(err));
  std::vector<std::int16_t> out;
  std::vector<opus_int16> buf(std::size_t(sample_rate) * 120 / 1000);
  for (const auto& p : packets) {
    int n = opus_decode(dec.get(), reinterpret_cast<const unsigned char*>(p.data()), opus_int32(p.size()),
                        buf.data(), int(buf.size()), 0);
    if (n < 0) throw std::runtime_error(std::string("opus_decode: ") + opus_strerror(n));
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

const FormPart* ReceivedUpload::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

TranscriptionService::TranscriptionService(Transport transport, KeepAudio keep)
    : keep_(keep), server_(transport) {
  auto intake = [this](UploadKind hint) {
    return [this, hint](const RecordedRequest& req) {
      ReceivedUpload up;
      up.at = std::chrono::steady_clock::now();
      up.request = req;
      up.kind = hint;
      try {
        if (hint == UploadKind::batch || hint == UploadKind::summary) {
          up.json = nlohmann::json::parse(req.body);
        } else if (req.header("X-Streaming-Audio") == "true") {
          up.kind = UploadKind::stream;
          up.codec = req.header("X-Streaming-Codec").value_or("");
          up.sample_rate = std::stoi(req.header("X-Sample-Rate").value_or("0"));
          up.frames = parse_frames(req.body);
          if (up.codec == "pcm_s16le") {
            for (const auto& f : up.frames) {
              if (f.size() % 2) throw std::runtime_error("odd PCM frame");
              for (std::size_t i = 0; i < f.size(); i += 2)
                up.samples.push_back(
                    std::int16_t(std::uint16_t(static_cast<unsigned char>(f[i])) |
                                 (std::uint16_t(static_cast<unsigned char>(f[i + 1])) << 8)));
            }
          } else if (up.codec == "opus") {
            if (keep_ == KeepAudio::Yes) {
              up.samples = decode_opus_packets(up.frames, up.sample_rate);
            } else {
              // Decoded in slices so that hours of audio are counted, not held.
              for (std::size_t at = 0; at < up.frames.size(); at += 500) {
                std::vector<std::string> slice(
                    up.frames.begin() + std::ptrdiff_t(at),
                    up.frames.begin() + std::ptrdiff_t(std::min(at + 500, up.frames.size())));
                up.sample_count += decode_opus_packets(slice, up.sample_rate).size();
              }
            }
          } else {
            throw std::runtime_error("unknown codec " + up.codec);
          }
          if (!up.samples.empty()) up.sample_count = up.samples.size();
          if (keep_ == KeepAudio::No) {
            up.samples = {};
            up.frames = {};
            up.request.body = {};
          }
        } else {
          up.kind = UploadKind::multipart;
          up.parts = parse_multipart(req.header("Content-Type").value_or(""), req.body);
        }
      } catch (const std::exception& e) {
        up.parse_error = e.what();
      }
      std::unique_lock lock(mutex_);
      received_.push_back(up);
      switch (up.kind) {
        case UploadKind::batch:
          return batches_;
        case UploadKind::summary:
          return summaries_;
        default:
          break;
      }
      auto answer = up.kind == UploadKind::stream && streams_ ? *streams_ : transcripts_;
      lock.unlock();
      if (!up.parse_error.empty())
        return Reply::text(400, "fake could not read the upload: " + up.parse_error);
      return transcript_reply(up, answer);
    };
  };
  server_.route("POST", "/v1/transcribe", intake(UploadKind::other));
  server_.route("POST", "/v1/transcribe/batch-transcribe", intake(UploadKind::batch));
  server_.route("POST", "/v1/transcribe/meeting-summary", intake(UploadKind::summary));
}

Reply TranscriptionService::transcript_reply(const ReceivedUpload& up, const TranscriptAnswer& answer) const {
  Reply reply;
  if (answer.fault != Fault::none) reply = Reply::failing(answer.fault);
  reply.delay = answer.delay;
  reply.status = answer.status;
  if (answer.raw_body) {
    reply.body = *answer.raw_body;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  }
  std::uint64_t ms = 1000;
  if (answer.duration_ms) {
    ms = *answer.duration_ms;
  } else if (up.kind == UploadKind::stream && up.sample_rate > 0) {
    ms = up.sample_count * 1000 / std::uint64_t(up.sample_rate);
  }
  nlohmann::json j{{"text", answer.text}};
  if (answer.duration_form == DurationForm::number) j["duration"] = ms;
  if (answer.duration_form == DurationForm::text) j["duration"] = std::to_string(ms);
  reply.body = j.dump();
  reply.headers = {{"Content-Type", "application/json"}};
  return reply;
}

void TranscriptionService::answer_transcripts(TranscriptAnswer answer) {
  std::lock_guard lock(mutex_);
  transcripts_ = std::move(answer);
}
void TranscriptionService::answer_streams(TranscriptAnswer answer) {
  std::lock_guard lock(mutex_);
  streams_ = std::move(answer);
}
void TranscriptionService::answer_summaries(Reply reply) {
  std::lock_guard lock(mutex_);
  summaries_ = std::move(reply);
}
void TranscriptionService::answer_batches(Reply reply) {
  std::lock_guard lock(mutex_);
  batches_ = std::move(reply);
}

std::vector<ReceivedUpload> TranscriptionService::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}
std::vector<ReceivedUpload> TranscriptionService::received(UploadKind kind) const {
  std::vector<ReceivedUpload> out;
  for (auto& r : received())
    if (r.kind == kind) out.push_back(std::move(r));
  return out;
}

}  // namespace zarn::fakes
