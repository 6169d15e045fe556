/*
 * Runs the fake transcription service and the fake object storage against the real HTTP client, so
 * the fakes can be relied on by other tests. Each test sends a request over HTTPS with a client
 * that trusts the test CA, then checks both the answer and the record the fake kept of the
 * request. The helpers build the streamed wire format: samples become bytes through pcm(), and
 * frame() puts a length in front of them. The fixture makes a new service for each test, so the
 * record counts start from zero.
 */
#include "fakes/transcription_service.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "base/net/transport.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"

namespace zarn::fakes {
namespace {

using namespace std::chrono_literals;

// Puts the payload's size in front as four bytes, lowest byte first. A payload of 1600 bytes
// (0x640) starts with 40 06 00 00.
std::string frame(const std::string& payload) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((payload.size() >> (8 * i)) & 0xff);
  return out + payload;
}

// Writes each sample low byte first. The cast to unsigned comes before the shift so that a
// negative sample gives its plain high byte: -2 is 0xFFFE and goes out as FE FF.
std::string pcm(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto s : samples) {
    out.push_back(char(std::uint16_t(s) & 0xff));
    out.push_back(char(std::uint16_t(s) >> 8));
  }
  return out;
}

class TranscriptionServiceTest : public ::testing::Test {
 protected:
  // Sends one POST and waits at most 10 seconds, so a server that never answers fails the test
  // instead of hanging it. An HTTP error status still comes back as a response; the error side of
  // the result is for a request that got none.
  std::expected<net::Response, net::Error> post(std::string url, net::Body body, net::Headers headers = {}) {
    net::Request req;
    req.method = net::Method::Post;
    req.url = std::move(url);
    req.body = std::move(body);
    req.headers = std::move(headers);
    req.timeout = 10s;
    return http.perform(req);
  }

  // The service below uses HTTPS by default, so the client has to be given the test CA's file to
  // accept its certificate.
  net::CurlTransport http{TestCa::shared().ca_file()};
  TranscriptionService service;
};

TEST_F(TranscriptionServiceTest, reads_a_multipart_upload_part_by_part_in_order) {
  // The data holds zero bytes and a line that looks like a boundary, so a parser that stops at a
  // zero or splits on any leading dashes would fail here. The length is passed explicitly because
  // a string built from the pointer alone would end after "RIFF"; the minus one drops the
  // literal's own terminator.
  const char bytes[] = "RIFF\0\0\0\0WAVE\r\n--not-a-boundary\r\n";
  std::string audio(bytes, sizeof bytes - 1);
  net::MultipartBody form{{net::MultipartPart::bytes("file", audio, "audio.wav", "audio/wav"),
                           net::MultipartPart::text("model", "zarn-2"),
                           net::MultipartPart::text("prompt", "")}};
  auto res = post(service.url(), form);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body)["text"], "hello from the fake");

  auto got = service.received(UploadKind::Multipart);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].parse_error, "");
  ASSERT_EQ(got[0].parts.size(), 3u);
  EXPECT_EQ(got[0].parts[0].name, "file");
  EXPECT_EQ(got[0].parts[0].filename, "audio.wav");
  EXPECT_EQ(got[0].parts[0].content_type, "audio/wav");
  EXPECT_EQ(got[0].parts[0].data, audio);
  EXPECT_EQ(got[0].parts[1].data, "zarn-2");
  EXPECT_EQ(got[0].parts[2].name, "prompt");
  EXPECT_EQ(got[0].parts[2].data, "");
}

TEST_F(TranscriptionServiceTest, decodes_streamed_pcm_frames_sent_with_a_length_or_chunked) {
  // The values include both ends of the 16-bit range and a small negative, so a swapped byte order
  // or a lost sign changes the result.
  const std::vector<std::int16_t> a{1, -2, 32767}, b{-32768, 0, 5};
  std::string body = frame(pcm(a)) + frame(pcm(b));
  net::Headers headers{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "pcm_s16le"}, {"X-Sample-Rate", "3000"}};
  // The first pass declares the body's length and the second leaves it out, which makes the client
  // send it chunked. The read position starts over for each pass.
  for (auto length : {std::optional<std::uint64_t>(body.size()), std::optional<std::uint64_t>()}) {
    std::size_t at = 0;
    net::StreamBody stream{[&](std::span<char> buf) -> zarn::Result<std::size_t> {
                             // Hands out at most 5 bytes per call. Each frame here is 10 bytes (4
                             // of length, 6 of samples), so the first call ends one byte into the
                             // payload and pieces do not line up with frames. Returning 0 at the
                             // end finishes the body.
                             std::size_t n = std::min<std::size_t>(std::min<std::size_t>(buf.size(), 5),
                                                                   body.size() - at);
                             std::copy_n(body.data() + at, n, buf.data());
                             at += n;
                             return n;
                           },
                           length};
    auto res = post(service.url(), stream, headers);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["duration"], 2);  // 6 samples at 3000 Hz
  }
  auto got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].request.header("Content-Length").has_value());
  EXPECT_EQ(got[1].request.header("Transfer-Encoding"), "chunked");
  for (const auto& up : got) {
    EXPECT_EQ(up.frames.size(), 2u);
    EXPECT_EQ(up.samples, (std::vector<std::int16_t>{1, -2, 32767, -32768, 0, 5}));
  }
}

// A body fed one frame per `gap`, the way a live recording feeds its upload.
net::StreamBody paced_frames(std::vector<std::string> frames, std::chrono::milliseconds gap) {
  // The callback outlives this function, so the frames and the position live in shared state.
  // Copies of the body share that position too: a body that was read once has nothing left to
  // send.
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(frames), 0);
  return net::StreamBody{[state, gap](std::span<char> buf) -> zarn::Result<std::size_t> {
                           auto& [list, next] = *state;
                           if (next == list.size()) return 0;
                           // The first frame goes out at once, so five frames with a 150 ms gap
                           // take about 600 ms, not 750.
                           if (next > 0) std::this_thread::sleep_for(gap);
                           const auto& f = list[next++];
                           // A frame is handed over whole in one call or not at all, which keeps
                           // one pause per frame.
                           if (f.size() > buf.size()) return std::unexpected(std::string("frame too big"));
                           std::copy(f.begin(), f.end(), buf.data());
                           return f.size();
                         },
                         std::nullopt};
}

TEST_F(TranscriptionServiceTest, keeps_when_each_streamed_frame_arrived_and_reads_slowly_or_cuts_on_demand) {
  const net::Headers headers{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "pcm_s16le"}, {"X-Sample-Rate", "16000"}};
  // 800 samples make 1600 bytes, or 1604 with the length, so the five frames come to 8020 bytes.
  // The limits further down rest on these sizes.
  const std::vector<std::string> frames(5, frame(pcm(std::vector<std::int16_t>(800, 7))));

  auto res = post(service.url(), paced_frames(frames, 150ms), headers);
  ASSERT_TRUE(res) << res.error().message;
  auto got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].frame_arrivals.size(), 5u);
  // Asks for 100 ms of the 150 ms gap, so a frame may be noticed up to 50 ms late without failing
  // the gap after it.
  for (std::size_t i = 1; i < 5; ++i)
    EXPECT_GE(got[0].frame_arrivals[i] - got[0].frame_arrivals[i - 1], 100ms) << "frame " << i;
  EXPECT_LE(got[0].frame_arrivals.back(), got[0].at);

  // Slow reads: 1,000 bytes every 50 ms hold 8 kB back for about 400 ms, and lose nothing.
  service.server().set_body_reading({.chunk_bytes = 1000, .interval = 50ms});
  // The time is taken on the client's side and covers the whole exchange, because the answer comes
  // only after the body has been read.
  const auto started = std::chrono::steady_clock::now();
  res = post(service.url(), paced_frames(frames, 0ms), headers);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].samples, std::vector<std::int16_t>(4000, 7));

  // A cut: the connection closes unanswered once two frames were read.
  service.server().set_body_reading({.cut_after_bytes = 2 * 1604});
  res = post(service.url(), paced_frames(frames, 20ms), headers);
  // The client may report the cut as a transport error or as some other status; only a 200 would
  // be wrong. The count below stays at 2 because an upload that was cut is not recorded.
  EXPECT_FALSE(res && res->status == 200);
  EXPECT_EQ(service.received(UploadKind::Stream).size(), 2u);
}

TEST_F(TranscriptionServiceTest, decodes_opus_frames_and_refuses_a_truncated_frame) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::string body;
  for (int f = 0; f < 10; ++f) {
    std::vector<opus_int16> tone(960);
    // The angle runs on from packet to packet (f * 960 + i), so the tone has no jump where packets
    // meet. At 48 kHz, 0.05 radians per sample is about 382 Hz, and 960 samples are 20 ms.
    for (int i = 0; i < 960; ++i) tone[std::size_t(i)] = opus_int16(8000 * std::sin((f * 960 + i) * 0.05));
    unsigned char packet[4000];
    int n = opus_encode(enc, tone.data(), 960, packet, sizeof packet);
    // A negative count is an Opus error code and must be caught before it is cast to a size below.
    ASSERT_GT(n, 0);
    body += frame(std::string(reinterpret_cast<char*>(packet), std::size_t(n)));
  }
  opus_encoder_destroy(enc);
  net::Headers headers{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "opus"}, {"X-Sample-Rate", "48000"}};
  ASSERT_EQ(post(service.url(), net::BytesBody{body}, headers)->status, 200);
  // Without its last 3 bytes, the final frame's length promises more than the body holds. The
  // upload itself arrives complete, so it is refused by the frame parser and still recorded, which
  // is why two uploads are expected.
  auto res = post(service.url(), net::BytesBody{body.substr(0, body.size() - 3)}, headers);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("truncated frame payload"), std::string::npos) << res->body;

  auto got = service.received(UploadKind::Stream);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].samples.size(), 9600u);
  // Compares loudness rather than samples, since Opus is lossy. A sine with a peak of 8000 has a
  // root mean square of about 5657, well over the limit of 2000.
  double energy = 0;
  for (auto s : got[0].samples) energy += double(s) * s;
  EXPECT_GT(std::sqrt(energy / 9600), 2000);  // the tone came through, not silence
}

TEST_F(TranscriptionServiceTest, answers_as_told_and_serves_summary_and_batch_routes) {
  service.answer_transcripts(
      {.status = 200, .text = "t", .duration_ms = 1500, .duration_form = DurationForm::Text});
  auto r = post(service.url(), net::MultipartBody{{net::MultipartPart::text("model", "x")}});
  EXPECT_EQ(nlohmann::json::parse(r->body)["duration"], "1500");
  // Each call replaces the whole answer, so the text and duration set above are gone. The raw body
  // is sent in place of the JSON.
  service.answer_transcripts({.status = 401, .raw_body = "no token"});
  r = post(service.url(), net::MultipartBody{{net::MultipartPart::text("model", "x")}});
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "no token");

  EXPECT_EQ(post(service.url() + "/meeting-summary", net::JsonBody{R"({"segments":[]})"})->body,
            R"({"summary":"fake summary"})");
  // The service has not been told to listen to batches, so it gives its fixed answer and does not
  // try to fetch "u".
  EXPECT_EQ(post(service.url() + "/batch-transcribe", net::JsonBody{R"({"audioUrl":"u"})"})->status, 200);
  auto summaries = service.received(UploadKind::Summary);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].json->at("segments"), nlohmann::json::array());
  EXPECT_EQ(service.received(UploadKind::Batch).at(0).json->at("audioUrl"), "u");
}

TEST(ObjectStorageTest, stores_puts_serves_gets_and_fails_on_demand) {
  net::CurlTransport http{TestCa::shared().ca_file()};
  ObjectStorage storage;
  auto put = [&](std::string body) {
    net::Request req{.method = net::Method::Put, .url = storage.url("a/b.ogg"), .body = net::BytesBody{body}};
    req.timeout = 10s;
    return http.perform(req);
  };
  // The refusal covers one request only: the first PUT gets 403 and stores nothing, and the second
  // succeeds. Both are counted in puts().
  storage.fail_next(Reply::text(403, "denied"));
  EXPECT_EQ(put("one")->status, 403);
  EXPECT_EQ(storage.object("a/b.ogg"), std::nullopt);
  EXPECT_EQ(put("two")->status, 200);
  EXPECT_EQ(storage.object("a/b.ogg"), "two");
  ASSERT_EQ(storage.puts().size(), 2u);
  net::Request get{.method = net::Method::Get, .url = storage.url("a/b.ogg")};
  get.timeout = 10s;
  EXPECT_EQ(http.perform(get)->body, "two");
}

}  // namespace
}  // namespace zarn::fakes
