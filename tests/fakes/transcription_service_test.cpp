#include "fakes/transcription_service.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>

#include "base/net/transport.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"

namespace zarn::fakes {
namespace {

using namespace std::chrono_literals;

std::string frame(const std::string& payload) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((payload.size() >> (8 * i)) & 0xff);
  return out + payload;
}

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
  std::expected<net::Response, net::Error> post(std::string url, net::Body body, net::Headers headers = {}) {
    net::Request req;
    req.method = net::Method::post;
    req.url = std::move(url);
    req.body = std::move(body);
    req.headers = std::move(headers);
    req.timeout = 10s;
    return http.perform(req);
  }

  net::CurlTransport http{TestCa::shared().ca_file()};
  TranscriptionService service;
};

TEST_F(TranscriptionServiceTest, reads_a_multipart_upload_part_by_part_in_order) {
  const char bytes[] = "RIFF\0\0\0\0WAVE\r\n--not-a-boundary\r\n";
  std::string audio(bytes, sizeof bytes - 1);
  net::MultipartBody form{{net::MultipartPart::bytes("file", audio, "audio.wav", "audio/wav"),
                           net::MultipartPart::text("model", "zarn-2"),
                           net::MultipartPart::text("prompt", "")}};
  auto res = post(service.url(), form);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body)["text"], "hello from the fake");

  auto got = service.received(UploadKind::multipart);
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
  const std::vector<std::int16_t> a{1, -2, 32767}, b{-32768, 0, 5};
  std::string body = frame(pcm(a)) + frame(pcm(b));
  net::Headers headers{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "pcm_s16le"}, {"X-Sample-Rate", "3000"}};
  for (auto length : {std::optional<std::uint64_t>(body.size()), std::optional<std::uint64_t>()}) {
    std::size_t at = 0;
    net::StreamBody stream{[&](std::span<char> buf) -> std::expected<std::size_t, std::string> {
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
  auto got = service.received(UploadKind::stream);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].request.header("Content-Length").has_value());
  EXPECT_EQ(got[1].request.header("Transfer-Encoding"), "chunked");
  for (const auto& up : got) {
    EXPECT_EQ(up.frames.size(), 2u);
    EXPECT_EQ(up.samples, (std::vector<std::int16_t>{1, -2, 32767, -32768, 0, 5}));
  }
}

TEST_F(TranscriptionServiceTest, decodes_opus_frames_and_refuses_a_truncated_frame) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::string body;
  for (int f = 0; f < 10; ++f) {
    std::vector<opus_int16> tone(960);
    for (int i = 0; i < 960; ++i) tone[std::size_t(i)] = opus_int16(8000 * std::sin((f * 960 + i) * 0.05));
    unsigned char packet[4000];
    int n = opus_encode(enc, tone.data(), 960, packet, sizeof packet);
    ASSERT_GT(n, 0);
    body += frame(std::string(reinterpret_cast<char*>(packet), std::size_t(n)));
  }
  opus_encoder_destroy(enc);
  net::Headers headers{
      {"X-Streaming-Audio", "true"}, {"X-Streaming-Codec", "opus"}, {"X-Sample-Rate", "48000"}};
  ASSERT_EQ(post(service.url(), net::BytesBody{body}, headers)->status, 200);
  auto res = post(service.url(), net::BytesBody{body.substr(0, body.size() - 3)}, headers);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("truncated frame payload"), std::string::npos) << res->body;

  auto got = service.received(UploadKind::stream);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].samples.size(), 9600u);
  double energy = 0;
  for (auto s : got[0].samples) energy += double(s) * s;
  EXPECT_GT(std::sqrt(energy / 9600), 2000);  // the tone came through, not silence
}

TEST_F(TranscriptionServiceTest, answers_as_told_and_serves_summary_and_batch_routes) {
  service.answer_transcripts(
      {.status = 200, .text = "t", .duration_ms = 1500, .duration_form = DurationForm::text});
  auto r = post(service.url(), net::MultipartBody{{net::MultipartPart::text("model", "x")}});
  EXPECT_EQ(nlohmann::json::parse(r->body)["duration"], "1500");
  service.answer_transcripts({.status = 401, .raw_body = "no token"});
  r = post(service.url(), net::MultipartBody{{net::MultipartPart::text("model", "x")}});
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "no token");

  EXPECT_EQ(post(service.url() + "/meeting-summary", net::JsonBody{R"({"segments":[]})"})->body,
            R"({"summary":"fake summary"})");
  EXPECT_EQ(post(service.url() + "/batch-transcribe", net::JsonBody{R"({"audioUrl":"u"})"})->status, 200);
  auto summaries = service.received(UploadKind::summary);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].json->at("segments"), nlohmann::json::array());
  EXPECT_EQ(service.received(UploadKind::batch).at(0).json->at("audioUrl"), "u");
}

TEST(ObjectStorageTest, stores_puts_serves_gets_and_fails_on_demand) {
  net::CurlTransport http{TestCa::shared().ca_file()};
  ObjectStorage storage;
  auto put = [&](std::string body) {
    net::Request req{.method = net::Method::put, .url = storage.url("a/b.ogg"), .body = net::BytesBody{body}};
    req.timeout = 10s;
    return http.perform(req);
  };
  storage.fail_next(Reply::text(403, "denied"));
  EXPECT_EQ(put("one")->status, 403);
  EXPECT_EQ(storage.object("a/b.ogg"), std::nullopt);
  EXPECT_EQ(put("two")->status, 200);
  EXPECT_EQ(storage.object("a/b.ogg"), "two");
  ASSERT_EQ(storage.puts().size(), 2u);
  net::Request get{.method = net::Method::get, .url = storage.url("a/b.ogg")};
  get.timeout = 10s;
  EXPECT_EQ(http.perform(get)->body, "two");
}

}  // namespace
}  // namespace zarn::fakes
