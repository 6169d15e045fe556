/*
 * Plays a speech-to-text backend: it unpacks uploads, records them and replies with an answer set
 * by the test or worked out from the audio. One intake handler serves three routes; it parses
 * without the lock, then appends to received_ and picks the answer under mutex_, which the setters
 * also take. Streams go through parse_frames and PCM or Opus decoding, and forms through
 * parse_multipart. In listening mode, listen_to_batch fetches a recording, decodes it with
 * decode_ogg_opus and turns what hear_tones finds into utterances. encode_ogg_opus makes
 * recordings that decode_ogg_opus can read back.
 */
#include "fakes/transcription_service.hpp"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/net/transport.hpp"
#include "fakes/test_ca.hpp"

namespace zarn::fakes {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The value of `key="…"` (or key=token) in a header like Content-Disposition.
std::optional<std::string> header_param(const std::string& header, const std::string& key) {
  std::size_t at = 0;
  while ((at = header.find(key + "=", at)) != std::string::npos) {
    // The key must start a parameter. In form-data; filename="a"; name="x" a search for name first
    // hits the end of filename, sees the 'e' before it and moves on.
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
  // On each pass, at stands just past a delimiter. What follows decides the step: "--" ends the
  // form, CRLF opens another part, and anything else is an error.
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
    // The CRLF before a delimiter belongs to the delimiter, so it is left out of the data. A part
    // whose data ends in its own line break keeps that one: "abc", CRLF, CRLF, delimiter gives
    // "abc" and one CRLF.
    auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos) throw std::runtime_error("part '" + part.name + "' not closed");
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
  }
}

// Splits a body into frames, each led by a four-byte little-endian length. The bytes 03 00 00 00
// 61 62 63 give n = 3 and the frame "abc". A zero length gives an empty frame, and an empty body
// gives no frames.
std::vector<std::string> parse_frames(const std::string& body) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4)
      throw std::runtime_error("truncated frame length at byte " + std::to_string(at));
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(body[at + std::size_t(i)]);
    at += 4;
    // Compares with the bytes left instead of adding n to at, so a huge length cannot wrap round.
    if (body.size() - at < n)
      throw std::runtime_error("truncated frame payload at byte " + std::to_string(at));
    frames.push_back(body.substr(at, n));
    at += n;
  }
  return frames;
}

// Decodes mono packets in order through one decoder, since Opus carries state from packet to
// packet. Creating the decoder also rejects rates Opus does not support, before the rate is used
// to size the buffer.
std::vector<std::int16_t> decode_opus_packets(const std::vector<std::string>& packets, int sample_rate) {
  int err = 0;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> dec(opus_decoder_create(sample_rate, 1, &err),
                                                           opus_decoder_destroy);
  if (err != OPUS_OK) throw std::runtime_error(std::string("opus_decoder_create: ") + opus_strerror(err));
  std::vector<std::int16_t> out;
  // 120 ms is the longest an Opus packet can last, so any valid packet fits: 5760 samples at
  // 48000.
  std::vector<opus_int16> buf(std::size_t(sample_rate) * 120 / 1000);
  for (const auto& p : packets) {
    int n = opus_decode(dec.get(), reinterpret_cast<const unsigned char*>(p.data()), opus_int32(p.size()),
                        buf.data(), int(buf.size()), 0);
    if (n < 0) throw std::runtime_error(std::string("opus_decode: ") + opus_strerror(n));
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Returns the first part with this name, or null. The pointer refers into parts, so it is good
// only while this upload lives and its parts are unchanged.
const FormPart* ReceivedUpload::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

TranscriptionService::TranscriptionService(Transport transport, KeepAudio keep)
    : keep_(keep), server_(transport) {
  // Makes a handler for one route. The hint settles batch and summary uploads; for Other, the
  // X-Streaming-Audio header decides between stream and form.
  auto intake = [this](UploadKind hint) {
    return [this, hint](const RecordedRequest& req) {
      ReceivedUpload up;
      up.at = std::chrono::steady_clock::now();
      up.request = req;
      up.kind = hint;
      try {
        if (hint == UploadKind::Batch || hint == UploadKind::Summary) {
          up.json = nlohmann::json::parse(req.body);
        } else if (req.header("X-Streaming-Audio") == "true") {
          up.kind = UploadKind::Stream;
          up.codec = req.header("X-Streaming-Codec").value_or("");
          up.sample_rate = std::stoi(req.header("X-Sample-Rate").value_or("0"));
          up.frames = parse_frames(req.body);
          std::size_t end = 0;
          auto arrival = req.body_arrivals.begin();
          for (const auto& f : up.frames) {
            // end is the offset in the body just past this frame, length prefix included: frames
            // of 10 and 20 bytes end at 14 and 38. The frame is timed by the first arrival record
            // whose byte count reaches that offset. Offsets only grow, so the iterator never has
            // to go back.
            end += 4 + f.size();
            while (arrival != req.body_arrivals.end() && arrival->bytes < end) ++arrival;
            up.frame_arrivals.push_back(arrival == req.body_arrivals.end() ? up.at : arrival->at);
          }
          if (up.codec == "pcm_s16le") {
            for (const auto& f : up.frames) {
              if (f.size() % 2) throw std::runtime_error("odd PCM frame");
              // Joins two bytes, low one first: 34 12 becomes 0x1234, or 4660. The unsigned casts
              // stop a byte above 0x7f from spreading its sign into the high half.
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
                // Each slice of up to 500 packets starts a new decoder. That is fine for counting,
                // because a packet's length in samples does not depend on the ones before it.
                std::vector<std::string> slice(
                    up.frames.begin() + std::ptrdiff_t(at),
                    up.frames.begin() + std::ptrdiff_t(std::min(at + 500, up.frames.size())));
                up.sample_count += decode_opus_packets(slice, up.sample_rate).size();
              }
            }
          } else {
            throw std::runtime_error("unknown codec " + up.codec);
          }
          // Leaves the count alone when samples is empty, as the sliced path above has already
          // added it up.
          if (!up.samples.empty()) up.sample_count = up.samples.size();
          // Comes after the counting, so the stored record keeps sample_count and the frame
          // arrival times without the audio itself.
          if (keep_ == KeepAudio::No) {
            up.samples = {};
            up.frames = {};
            up.request.body = {};
          }
        } else {
          up.kind = UploadKind::Multipart;
          up.parts = parse_multipart(req.header("Content-Type").value_or(""), req.body);
        }
      } catch (const std::exception& e) {
        // A body that cannot be read is still recorded, with the reason and whatever was parsed
        // before the failure.
        up.parse_error = e.what();
      }
      // Taken only now, so that slow decoding does not hold up other requests or a test reading
      // the results.
      std::unique_lock lock(mutex_);
      received_.push_back(up);
      switch (up.kind) {
        case UploadKind::Batch:
          if (listen_) {
            // Released before the fetch, which may take seconds; the reply is worked out from the
            // local copy of the upload.
            lock.unlock();
            return listen_to_batch(up);
          }
          return batches_;
        case UploadKind::Summary:
          return summaries_;
        default:
          break;
      }
      // Copied under the lock, so a setter can replace the answer while this reply is being built.
      // Streams use their own answer once one is set, and the general one until then.
      auto answer = up.kind == UploadKind::Stream && streams_ ? *streams_ : transcripts_;
      lock.unlock();
      if (!up.parse_error.empty())
        return Reply::text(400, "fake could not read the upload: " + up.parse_error);
      return transcript_reply(up, answer);
    };
  };
  server_.route("POST", "/v1/transcribe", intake(UploadKind::Other));
  server_.route("POST", "/v1/transcribe/batch-transcribe", intake(UploadKind::Batch));
  server_.route("POST", "/v1/transcribe/meeting-summary", intake(UploadKind::Summary));
}

Reply TranscriptionService::transcript_reply(const ReceivedUpload& up, const TranscriptAnswer& answer) const {
  Reply reply;
  // A fault replaces the whole reply, so it must come before the delay, status and body, which are
  // laid over it.
  if (answer.fault != Fault::None) reply = Reply::failing(answer.fault);
  reply.delay = answer.delay;
  reply.status = answer.status;
  if (answer.raw_body) {
    reply.body = *answer.raw_body;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  }
  // An explicit duration wins; otherwise a stream is measured by its samples, and anything else
  // counts as one second. For example, 24000 samples at 16000 per second give 1500 ms.
  std::uint64_t ms = 1000;
  if (answer.duration_ms) {
    ms = *answer.duration_ms;
  } else if (up.kind == UploadKind::Stream && up.sample_rate > 0) {
    ms = up.sample_count * 1000 / std::uint64_t(up.sample_rate);
  }
  nlohmann::json j{{"text", answer.text}};
  // A form that is neither Number nor Text leaves the field out, so a client can be tested against
  // an answer with no duration.
  if (answer.duration_form == DurationForm::Number) j["duration"] = ms;
  if (answer.duration_form == DurationForm::Text) j["duration"] = std::to_string(ms);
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
void TranscriptionService::listen_to_batches() {
  std::lock_guard lock(mutex_);
  // From here on, a reply set with answer_batches is passed over in favour of what is heard in the
  // audio.
  listen_ = true;
}

// Encodes 48 kHz audio, one vector per channel, in frames of 960 samples (20 ms). The first
// channel sets the length, so a second must be at least as long. A tail shorter than a frame is
// dropped.
std::string encode_ogg_opus(const std::vector<std::vector<std::int16_t>>& channels) {
  const int count = int(channels.size());
  if (count < 1 || count > 2) throw std::runtime_error("one or two channels");
  constexpr std::uint16_t kPreSkip = 312;
  std::string out;
  ogg_stream_state os;
  ogg_stream_init(&os, 3535);
  std::int64_t packetno = 0;
  auto put = [&](const unsigned char* data, long bytes, std::int64_t granule, bool bos, bool eos) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(data);
    p.bytes = bytes;
    p.b_o_s = bos;
    p.e_o_s = eos;
    p.granulepos = granule;
    p.packetno = packetno++;
    ogg_stream_packetin(&os, &p);
    ogg_page page;
    // Flushing after each packet gives it a page of its own. Ogg Opus requires this for the
    // identification header, which must stand alone on the first page.
    while (ogg_stream_flush(&os, &page)) {
      out.append(reinterpret_cast<const char*>(page.header), std::size_t(page.header_len));
      out.append(reinterpret_cast<const char*>(page.body), std::size_t(page.body_len));
    }
  };
  // decode_ogg_opus reads the channel count back from byte 9 and the pre-skip from bytes 10 and
  // 11, low byte first: 312 is stored as 0x38, 0x01.
  unsigned char head[19] = {'O',
                            'p',
                            'u',
                            's',
                            'H',
                            'e',
                            'a',
                            'd',
                            1,
                            static_cast<unsigned char>(count),
                            kPreSkip & 0xff,
                            kPreSkip >> 8,
                            0x80,
                            0xbb,
                            0,
                            0,
                            0,
                            0,
                            0};
  put(head, sizeof head, 0, true, false);
  unsigned char tags[16] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put(tags, sizeof tags, 0, false, false);
  int err = 0;
  std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> enc(
      opus_encoder_create(48000, count, OPUS_APPLICATION_AUDIO, &err), opus_encoder_destroy);
  if (err != OPUS_OK) throw std::runtime_error("opus_encoder_create failed");
  const std::size_t frames = channels[0].size() / 960;
  std::vector<opus_int16> pcm(960 * std::size_t(count));
  unsigned char packet[4000];
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < 960; ++i)
      for (int c = 0; c < count; ++c)
        pcm[i * std::size_t(count) + std::size_t(c)] = channels[std::size_t(c)][f * 960 + i];
    const int n = opus_encode(enc.get(), pcm.data(), 960, packet, sizeof packet);
    if (n < 0) throw std::runtime_error("opus_encode failed");
    // The granule position is the sample count at the end of the packet, so the third frame
    // carries 2880. The last frame also marks the end of the stream.
    put(packet, n, std::int64_t((f + 1) * 960), false, f + 1 == frames);
  }
  ogg_stream_clear(&os);
  return out;
}

// Returns one vector per channel at 48 kHz, whatever rate the audio was recorded at.
std::vector<std::vector<std::int16_t>> decode_ogg_opus(const std::string& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::unique_ptr<ogg_sync_state, int (*)(ogg_sync_state*)> sync_guard(&sync, ogg_sync_clear);
  // The whole file goes in at once, so the page loop never needs to ask for more data.
  char* buffer = ogg_sync_buffer(&sync, long(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, long(file.size()));
  ogg_stream_state stream;
  bool stream_open = false;
  std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(nullptr, opus_decoder_destroy);
  int channels = 0;
  std::size_t pre_skip = 0;
  std::int64_t packet_count = 0;
  std::vector<std::int16_t> interleaved;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!stream_open) {
      // The first page's serial number picks the stream; libogg refuses pages with another serial,
      // so a second stream in the file is ignored.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_open = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      const std::string_view bytes(reinterpret_cast<const char*>(packet.packet), std::size_t(packet.bytes));
      if (packet_count++ == 0) {
        if (!bytes.starts_with("OpusHead") || bytes.size() < 19)
          throw std::runtime_error("not an Opus stream");
        channels = static_cast<unsigned char>(bytes[9]);
        pre_skip = std::size_t(static_cast<unsigned char>(bytes[10])) |
                   (std::size_t(static_cast<unsigned char>(bytes[11])) << 8);
        int err = 0;
        decoder.reset(opus_decoder_create(48000, channels, &err));
        if (err != OPUS_OK) throw std::runtime_error("opus_decoder_create failed");
        continue;
      }
      if (bytes.starts_with("OpusTags")) continue;
      // Room for 120 ms at 48 kHz in each channel, the longest packet. opus_decode counts samples
      // per channel, hence the multiplication by channels when they are appended.
      std::vector<opus_int16> pcm(5760 * std::size_t(channels));
      const int n = opus_decode(decoder.get(), packet.packet, opus_int32(packet.bytes), pcm.data(), 5760, 0);
      if (n < 0) throw std::runtime_error(std::string("opus_decode: ") + opus_strerror(n));
      interleaved.insert(interleaved.end(), pcm.begin(), pcm.begin() + std::ptrdiff_t(n) * channels);
    }
  }
  if (stream_open) ogg_stream_clear(&stream);
  if (channels == 0) throw std::runtime_error("no Ogg pages");
  std::vector<std::vector<std::int16_t>> out(static_cast<std::size_t>(channels));
  const std::size_t frames = interleaved.size() / std::size_t(channels);
  // Drops the encoder's lead-in from the start of the whole recording, not from each packet. A
  // file made from 96000 samples with a pre-skip of 312 comes back with 95688 per channel; one
  // shorter than the pre-skip gives empty channels.
  for (std::size_t i = pre_skip; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[std::size_t(c)].push_back(interleaved[i * std::size_t(channels) + std::size_t(c)]);
  return out;
}

// Finds stretches of sound and estimates the pitch of each, in time order. The rate must be at
// least 50, or the window would be zero samples long and the first loop would not advance. A last
// piece shorter than a window is ignored.
std::vector<HeardTone> hear_tones(const std::vector<std::int16_t>& samples, int sample_rate) {
  const std::size_t window = std::size_t(sample_rate) / 50;  // 20 ms
  std::vector<bool> loud;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += double(samples[i]) * double(samples[i]);
    // A window is loud when its root mean square passes 1000: a sine with a peak of 2000 has about
    // 1414 and counts.
    loud.push_back(std::sqrt(sum / double(window)) > 1000);
  }
  std::vector<HeardTone> out;
  std::size_t w = 0;
  while (w < loud.size()) {
    if (!loud[w]) {
      ++w;
      continue;
    }
    std::size_t end = w, quiet = 0;
    // Short dips do not split a tone: up to four quiet windows (80 ms) are bridged and the fifth
    // ends it. end stays just after the last loud window, so trailing silence is not included.
    for (std::size_t k = w; k < loud.size() && quiet < 5; ++k) {
      if (loud[k]) {
        end = k + 1;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    // Anything under three windows (60 ms) is dropped as a click.
    if (end - w >= 3) {
      std::size_t crossings = 0;
      for (std::size_t i = w * window + 1; i < end * window; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
      const double seconds = double((end - w) * window) / sample_rate;
      // A wave changes sign twice per cycle, so crossings over twice the time gives the pitch,
      // rounded to the nearest 50. A 440 Hz tone lasting half a second has about 440 crossings,
      // which gives 440, then 8.8 steps, then 450.
      const int hertz = int(std::lround(double(crossings) / (2 * seconds) / 50.0)) * 50;
      out.push_back({double(w * window) / sample_rate, double(end * window) / sample_rate, hertz});
    }
    // Window w was loud, so end is past it and the loop moves on even when the stretch was too
    // short to keep.
    w = end;
  }
  return out;
}

// Answers a batch from the audio itself. A request without a string audioUrl gets a 400; audio
// that cannot be fetched or decoded gets a 422 with the reason.
Reply TranscriptionService::listen_to_batch(const ReceivedUpload& up) {
  if (!up.json || !up.json->contains("audioUrl") || !(*up.json)["audioUrl"].is_string())
    return Reply::json(400, R"({"error":"audioUrl is required"})");
  net::CurlTransport curl(TestCa::shared().ca_file());
  net::Request get;
  get.url = (*up.json)["audioUrl"].get<std::string>();
  get.timeout = std::chrono::seconds(10);
  get.body_limit = std::nullopt;  // a whole recording, not an answer
  auto res = curl.perform(get);
  if (!res)
    return Reply::json(422,
                       nlohmann::json{{"error", "could not fetch audio: " + res.error().message}}.dump());
  if (res->status != 200)
    return Reply::json(422,
                       nlohmann::json{{"error", "storage answered " + std::to_string(res->status)}}.dump());
  std::vector<std::vector<std::int16_t>> channels;
  try {
    channels = decode_ogg_opus(res->body);
  } catch (const std::exception& e) {
    return Reply::json(422,
                       nlohmann::json{{"error", std::string("could not decode audio: ") + e.what()}}.dump());
  }
  nlohmann::json utterances = nlohmann::json::array();
  // Utterances come out channel by channel, so they are in time order within a channel but not
  // across the two.
  for (std::size_t c = 0; c < channels.size(); ++c)
    for (const auto& tone : hear_tones(channels[c]))
      utterances.push_back({{"channel", c},
                            {"transcript", "tone " + std::to_string(tone.hertz) + " hertz"},
                            {"start", tone.start},
                            {"end", tone.end},
                            {"speaker", 0}});
  const double duration = channels.empty() ? 0 : double(channels[0].size()) / 48000.0;
  const auto language = up.json->value("language", std::string("en"));
  return Reply::json(
      200, nlohmann::json{{"utterances", utterances}, {"duration", duration}, {"language", language}}.dump());
}

void TranscriptionService::answer_batches(Reply reply) {
  std::lock_guard lock(mutex_);
  batches_ = std::move(reply);
}

std::vector<ReceivedUpload> TranscriptionService::received() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy, so a test can look through it while new uploads are still arriving.
  return received_;
}
std::vector<ReceivedUpload> TranscriptionService::received(UploadKind kind) const {
  std::vector<ReceivedUpload> out;
  // Walks the copy made by received(), which does its own locking, so moving entries out leaves
  // the stored uploads intact.
  for (auto& r : received())
    if (r.kind == kind) out.push_back(std::move(r));
  return out;
}

}  // namespace zarn::fakes
