/*
 * Sends audio files through the transcription client to a fake service and checks which models
 * stream first, when a streamed result is dropped in favour of a multipart upload, and which error
 * text reaches the caller. The fixture writes audio into a temporary directory, starts the service
 * and points a client at its address. A test sets the service's answers before the call, makes the
 * call, then reads back what the service received. Several tests also capture the log, where a
 * fallback states its reason.
 */
#include "transcription/file_transcription.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/failing_transport.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "transcription/audio_fixtures.hpp"
#include "transcription/service.hpp"

namespace zarn::transcription {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
using fakes::DurationForm;
using fakes::TranscriptAnswer;
using fakes::UploadKind;

// Gives one fixed token to an unbound owner or to owner-a and refuses a different bound owner, so
// a test can provoke an auth failure without involving the service.
class FixedAuth final : public WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext& owner) override {
    if (owner.owner_identity && *owner.owner_identity != "owner-a")
      return std::unexpected(std::string("No auth token in store"));
    return value;
  }
  // The client keeps using this same object, so a test may still change the value after the client
  // is built.
  std::optional<std::string> value = "worker-secret";
};

class FileTranscriptionTest : public ::testing::Test {
 protected:
  FileTranscriptionRequest request(std::filesystem::path path, std::string model,
                                   MeetingMode meeting = MeetingMode::Off) {
    FileTranscriptionRequest r;
    r.path = std::move(path);
    r.model = std::move(model);
    r.language = "en";
    r.meeting = meeting;
    return r;
  }
  // A mono 16 kHz WAV of `seconds`.
  std::filesystem::path wav(double seconds, const std::string& name = "take.wav") {
    // The rate of 1000 is used both for the header and for the sample count, so 2.5 seconds become
    // 2500 samples and are later reported as 2500 ms. Calls with the default name share one path.
    return write_file(dir / name, wav_i16(1, 1000, tone(std::size_t(seconds * 1000))));
  }

  testing::TempDir dir;
  fakes::TranscriptionService service;
  net::CurlTransport curl{fakes::TestCa::shared().ca_file()};
  FixedAuth auth;
  // Members are built in declaration order, so the client must stay last: it needs the transport,
  // the auth object and the address of a service that already exists.
  FileTranscriber client{curl, auth, service.url()};
};

// The service refuses every stream, so one call shows both the streamed try and the upload that
// follows. A model with no streamed try sends a single request.
TEST_F(FileTranscriptionTest, each_model_takes_its_route_profile_and_multipart_model) {
  struct Case {
    std::string model;
    MeetingMode meeting;
    std::optional<std::pair<std::string, int>> stream;  // codec and rate of a first streamed try
    std::string multipart_model;                        // after a failed stream, or directly
    // True where the upload swaps the model: zarn-5 ends as zarn-2 and warns, while whisper-x and
    // zarn-2 keep their names and log no such line.
    bool fallback_warning;
  };
  const Case cases[] = {
      {"zarn-5", MeetingMode::Off, std::pair{"pcm_s16le", 24000}, "zarn-2", true},
      {"zarn-6", MeetingMode::Off, std::pair{"pcm_s16le", 16000}, "zarn-2", true},
      {"zarn-2", MeetingMode::On, std::pair{"opus", 48000}, "zarn-2", false},
      {"zarn-2", MeetingMode::Off, std::nullopt, "zarn-2", false},
      {"dictation", MeetingMode::Off, std::nullopt, "zarn-2", true},
      {"whisper-x", MeetingMode::Off, std::nullopt, "whisper-x", false},
  };
  const auto path = wav(2.0);
  for (const auto& c : cases) {
    // A new service for each case keeps earlier requests out of the exact counts below.
    fakes::TranscriptionService svc;
    FileTranscriber cl{curl, auth, svc.url()};
    svc.answer_streams({.status = 503, .raw_body = "busy"});  // every stream falls back
    testing::LogCapture logs;
    auto r = cl.transcribe_online(request(path, c.model, c.meeting), central_auth::OwnerContext::unbound());
    ASSERT_TRUE(r) << c.model << ": " << r.error();
    auto got = svc.received();
    ASSERT_EQ(got.size(), c.stream ? 2u : 1u) << c.model;
    if (c.stream) {
      EXPECT_EQ(got[0].kind, UploadKind::Stream) << c.model;
      EXPECT_EQ(got[0].codec, c.stream->first) << c.model;
      EXPECT_EQ(got[0].sample_rate, c.stream->second) << c.model;
      EXPECT_EQ(got[0].parse_error, "") << c.model;
      // Samples divided by the rate give seconds: 2.0 s at 24000 is 48000 samples, and the
      // tolerance of 0.03 allows 720 either way.
      EXPECT_NEAR(double(got[0].samples.size()) / c.stream->second, 2.0, 0.03) << c.model;
      EXPECT_EQ(logs.matching("Realtime upload failed for model " + c.model).size(), 1u) << c.model;
    }
    EXPECT_EQ(got.back().kind, UploadKind::Multipart) << c.model;
    ASSERT_NE(got.back().part("model"), nullptr);
    EXPECT_EQ(got.back().part("model")->data, c.multipart_model) << c.model;
    EXPECT_EQ(
        logs.matching("[transcribe] Using model zarn-2 for prerecorded fallback from " + c.model).size(),
        c.fallback_warning ? 1u : 0u)
        << c.model;
  }
}

TEST_F(FileTranscriptionTest, sends_the_headers_and_parts_in_order) {
  // A failed stream makes one call yield both request forms: got[0] carries its options in
  // headers, got[1] in multipart parts.
  service.answer_streams({.status = 500, .raw_body = "down"});
  testing::LogCapture logs;
  auto r = request(wav(1.0), "zarn-5");
  // An empty language is still sent as a header with an empty value, while the part list expected
  // below has no language entry.
  r.language = "";
  r.settings.dictionaryHints = {"Zarn"};
  r.ramble_mode = true;
  ASSERT_TRUE(client.transcribe_online(r, central_auth::OwnerContext::unbound()));
  auto got = service.received();
  ASSERT_EQ(got.size(), 2u);

  std::vector<std::string> names;
  // Curl adds headers of its own, such as Host and Accept, so just the client's headers are
  // compared, in the order they arrived.
  for (const auto& [name, value] : got[0].request.headers)
    if (name.starts_with("X-") || name == "Authorization") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Streaming-Audio", "X-Streaming-Codec", "X-Sample-Rate",
                                             "X-Transcription-Settings", "X-Model", "X-Temperature",
                                             "X-Language", "Authorization"}));
  EXPECT_EQ(got[0].request.header("X-Language"), "");
  EXPECT_EQ(got[0].request.header("Authorization"), "Bearer worker-secret");
  EXPECT_NE(got[0].request.header("X-Transcription-Settings")->find(R"("mode":"ramble")"), std::string::npos);

  std::vector<std::string> parts;
  for (const auto& p : got[1].parts) parts.push_back(p.name);
  EXPECT_EQ(parts, (std::vector<std::string>{"file", "model", "temperature", "response_format", "settings",
                                             "prompt"}));
  EXPECT_EQ(got[1].part("file")->filename, "audio.wav");
  EXPECT_EQ(got[1].part("file")->content_type, "audio/wav");
  EXPECT_EQ(got[1].part("file")->data.size(), std::filesystem::file_size(r.path));
  EXPECT_EQ(got[1].part("temperature")->data, "0");
  EXPECT_EQ(got[1].part("response_format")->data, "verbose_json");
  EXPECT_EQ(
      got[1].part("prompt")->data,
      "Glossary: Zarn. Transcript: Um, I think we should, uh, move forward with this project. Let me know if "
      "that works for you.");
  EXPECT_EQ(got[1].request.header("Authorization"), "Bearer worker-secret");
  EXPECT_EQ(got[1].request.header("X-Model"), std::nullopt);
  // The token must stay out of the log. The check after this one proves that lines were captured,
  // without which an empty match would mean nothing.
  EXPECT_TRUE(logs.matching("worker-secret").empty());
  EXPECT_FALSE(logs.matching("[transcribe]").empty());
}

TEST_F(FileTranscriptionTest,
       a_replay_that_cannot_be_sent_reports_the_transport_and_a_broken_file_the_producer) {
  const auto good = write_file(dir / "m.ogg", ogg_opus_bytes(1, 312, 200));
  auto r = request(good, "zarn-2", MeetingMode::On);
  testing::FailingTransport http(curl, 0);
  FileTranscriber cl{http, auth, service.url()};
  // In meeting mode the audio is replayed from the path in the third argument, so the byte
  // argument stays empty.
  auto sent = cl.transcribe_via_realtime_stream(r, {}, good, central_auth::OwnerContext::unbound());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Failed to send realtime streaming request: injected transport failure");

  // A file cut off part-way is refused with the Ogg reader's own text.
  auto bytes = ogg_opus_bytes(1, 312, 200);
  // Losing the last 100 bytes makes the file end inside a page. The error expected for it has no
  // send-failure prefix, unlike the one above.
  const auto cut = write_file(dir / "cut.ogg", bytes.substr(0, bytes.size() - 100));
  auto broken = client.transcribe_via_realtime_stream(request(cut, "zarn-2", MeetingMode::On), {}, cut,
                                                      central_auth::OwnerContext::unbound());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "truncated Ogg page at end of file");
}

// A long recording keeps its streamed text if the reported duration covers nine tenths of the
// audio: for 45 s that is 40500 ms, so 40499 falls back. Below 30 s a missing or zero duration is
// accepted. From 30 s on, a missing one forces the fallback in meeting mode and is tolerated
// outside it.
TEST_F(FileTranscriptionTest, keeps_or_drops_a_streamed_result_by_its_reported_duration) {
  struct Case {
    const char* name;
    double seconds;
    std::optional<std::uint64_t> duration;
    DurationForm form;
    MeetingMode meeting;
    bool kept;
  };
  const Case cases[] = {
      {"40500 ms of 45 s is enough", 45, 40500, DurationForm::Number, MeetingMode::Off, true},
      {"40499 ms of 45 s is short", 45, 40499, DurationForm::Number, MeetingMode::Off, false},
      {"a text duration counts", 45, 40500, DurationForm::Text, MeetingMode::Off, true},
      {"under 30 s no duration is kept", 29.9, std::nullopt, DurationForm::Absent, MeetingMode::Off, true},
      {"under 30 s a zero duration is kept", 29.9, 0, DurationForm::Number, MeetingMode::Off, true},
      {"30 s without duration is kept outside meetings", 30, std::nullopt, DurationForm::Absent,
       MeetingMode::Off, true},
      {"30 s without duration falls back in meetings", 30, std::nullopt, DurationForm::Absent,
       MeetingMode::On, false},
  };
  for (const auto& c : cases) {
    fakes::TranscriptionService svc;
    FileTranscriber cl{curl, auth, svc.url()};
    svc.answer_streams({.text = "streamed", .duration_ms = c.duration, .duration_form = c.form});
    svc.answer_transcripts({.text = "uploaded"});
    testing::LogCapture logs;
    // The model has to be one that streams in the given mode, or there would be no streamed result
    // to judge; zarn-2 does so in meetings but not outside them.
    const auto model = c.meeting == MeetingMode::On ? "zarn-2" : "zarn-5";
    auto r = cl.transcribe_online(request(wav(c.seconds), model, c.meeting),
                                  central_auth::OwnerContext::unbound());
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->text, c.kept ? "streamed" : "uploaded") << c.name;
    EXPECT_EQ(svc.received().size(), c.kept ? 1u : 2u) << c.name;
    if (!c.kept) {
      const auto reported = c.duration ? "Some(" + std::to_string(*c.duration) + ")" : std::string("None");
      EXPECT_EQ(logs.matching("returned a truncated result for model " + std::string(model) + " (reported " +
                              reported + " ms for " + std::to_string(int(c.seconds)) + "s of audio")
                    .size(),
                1u)
          << c.name;
    }
  }
}

TEST_F(FileTranscriptionTest, the_zarn_6_window_and_time_outs) {
  // For zarn-6 the time-out is the audio length rounded up plus 60 s, with a floor of 180 s. A
  // length of 100 gives 160 and is raised to 180, while 300.2 gives 301 + 60 = 361. For zarn-5
  // even 5000 s leaves it at 180.
  EXPECT_EQ(stream_timeout("zarn-6", 100), 180s);
  EXPECT_EQ(stream_timeout("zarn-6", 300.2), 361s);
  EXPECT_EQ(stream_timeout("zarn-6", 660.0), 720s);
  EXPECT_EQ(stream_timeout("zarn-5", 5000), 180s);

  auto path = write_file(dir / "long.wav", wav_i16(1, 100, tone(66001)));  // 660.01 s
  testing::LogCapture logs;
  auto r = client.transcribe_online(request(path, "zarn-6"), central_auth::OwnerContext::unbound());
  ASSERT_TRUE(r) << r.error();
  auto got = service.received();
  // A single request shows that the stream was skipped, not tried and failed.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, UploadKind::Multipart);
  EXPECT_EQ(got[0].part("model")->data, "zarn-2");
  EXPECT_EQ(
      logs.matching("Audio duration 660s exceeds the zarn-6 realtime upload window; using file fallback")
          .size(),
      1u);
}

// Outside meetings zarn-2 goes straight to the upload, so each answer set here is the one that
// decides the result.
TEST_F(FileTranscriptionTest, status_and_parse_failures_give_their_texts) {
  const auto path = wav(1.0);
  struct Case {
    TranscriptAnswer answer;
    // Holds just the beginning of the message, because the parser's or transport's own wording may
    // follow it.
    std::string error;
  };
  const Case cases[] = {
      {{.status = 401, .raw_body = R"({"error":"bad token"})"},
       R"(Transcription API error 401 Unauthorized: {"error":"bad token"})"},
      {{.status = 500, .raw_body = ""}, "Transcription API error 500 Internal Server Error: "},
      {{.status = 200, .raw_body = R"({"text":"cut)"}, "Failed to parse transcription response: "},
      {{.status = 200, .raw_body = R"({"duration":5})"},
       "Failed to parse transcription response: missing field `text`"},
      {{.fault = fakes::Fault::CloseBeforeReply}, "Failed to send request to transcription API: "},
  };
  for (const auto& c : cases) {
    service.answer_transcripts(c.answer);
    auto r = client.transcribe_online(request(path, "zarn-2"), central_auth::OwnerContext::unbound());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("worker-secret"), std::string::npos);
  }
  // Called directly, the streaming method returns its own error; the fallback to an upload belongs
  // to transcribe_online.
  service.answer_streams({.status = 500, .raw_body = "stream down"});
  auto streamed =
      client.transcribe_via_realtime_stream(request(path, "zarn-5"), as_bytes(wav_i16(1, 8000, tone(800))),
                                            std::nullopt, central_auth::OwnerContext::unbound());
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(),
            "Realtime streaming transcription API error 500 Internal Server Error: stream down");
  service.answer_streams({.raw_body = "not json at all, and long enough"});
  streamed =
      client.transcribe_via_realtime_stream(request(path, "zarn-5"), as_bytes(wav_i16(1, 8000, tone(800))),
                                            std::nullopt, central_auth::OwnerContext::unbound());
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().rfind("Failed to parse realtime streaming transcription response: ", 0), 0u);
  EXPECT_NE(streamed.error().find("(body: not json at all, and long enough)"), std::string::npos)
      << streamed.error();
}

TEST_F(FileTranscriptionTest, post_processes_or_fills_an_edit_result_and_refuses_unsafe_header_texts) {
  // The service reports no duration, so the 2500 ms expected below must come from the 2.5 s file.
  service.answer_transcripts({.text = "Send to My Address.", .duration_form = DurationForm::Absent});
  auto r = request(wav(2.5), "zarn-2");
  r.snippets = {{std::nullopt, "my address", "12 Main Street"}};
  // With capitalisation off, the text is lower-cased after the snippet is inserted and loses its
  // final period: "Send to 12 Main Street." ends as "send to 12 main street", which is five words.
  r.settings.useCapitalization = false;
  auto done = client.transcribe_online(r, central_auth::OwnerContext::unbound());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->text, "send to 12 main street");
  EXPECT_EQ(done->duration, 2500u);
  EXPECT_EQ(done->wordCount, 5u);

  // An edit may return empty text and still succeed. The duration is filled in from the file, but
  // the word count stays unset.
  service.answer_transcripts({.text = "", .duration_form = DurationForm::Absent});
  r.edit_selection = "old text";
  done = client.transcribe_online(r, central_auth::OwnerContext::unbound());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->wordCount, std::nullopt);
  EXPECT_EQ(done->duration, 2500u);
  EXPECT_NE(service.received().back().part("settings")->data.find(R"("mode":"edit")"), std::string::npos);

  const auto before = service.received().size();
  // A line break inside a header value would begin a new header, so the request is refused as a
  // whole, although this model is sent by upload.
  r.language = "en\r\nX-Injected: 1";
  EXPECT_FALSE(client.transcribe_online(r, central_auth::OwnerContext::unbound()));
  // The valid language is put back so that the 200-character model name is the sole cause of the
  // second refusal.
  r.language = "en";
  r.model = std::string(200, 'm');
  EXPECT_FALSE(client.transcribe_online(r, central_auth::OwnerContext::unbound()));
  EXPECT_EQ(service.received().size(), before);  // nothing was sent
}

// A refused owner ends the call with the auth object's own text, unchanged, and the service sees
// no request.
TEST_F(FileTranscriptionTest, the_owner_check_refuses_before_any_request) {
  auto r =
      client.transcribe_online(request(wav(1), "zarn-2"), central_auth::OwnerContext::bound_to("owner-b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No auth token in store");
  EXPECT_TRUE(service.received().empty());
  // Having no token is not an error, unlike a refused owner: the request goes out without an
  // Authorization header.
  auth.value.reset();
  ASSERT_TRUE(client.transcribe_online(request(wav(1), "zarn-2"), central_auth::OwnerContext::unbound()));
  EXPECT_EQ(service.received().at(0).request.header("Authorization"), std::nullopt);
}

TEST_F(FileTranscriptionTest, a_failure_at_every_http_step_is_reported_and_changes_no_file) {
  service.answer_streams({.status = 503, .raw_body = "busy"});  // so that both steps always run
  for (const auto meeting : {MeetingMode::Off, MeetingMode::On}) {
    const auto path =
        meeting == MeetingMode::On ? write_file(dir / "m.ogg", ogg_opus_bytes(1, 312, 100)) : wav(3.0);
    const auto model = meeting == MeetingMode::On ? "zarn-2" : "zarn-5";
    const auto before = std::filesystem::file_size(path);
    // Fails one request per round, chosen by index. Index 0 hits the stream, which falls back and
    // succeeds; 1 hits the upload, which has no fallback left; 2 is never reached, since a call
    // sends two requests, and that ends the loop. An extra request would move the end and fail the
    // check on n.
    for (std::size_t n = 0;; ++n) {
      testing::FailingTransport http(curl, n, testing::Failing::Only, net::ErrorKind::Timeout);
      FileTranscriber cl{http, auth, service.url()};
      auto r = cl.transcribe_online(request(path, model, meeting), central_auth::OwnerContext::unbound());
      if (n == 0) EXPECT_TRUE(r) << "a failed stream falls back: " << r.error();
      if (n == 1) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Failed to send request to transcription API: injected transport failure");
      }
      EXPECT_EQ(std::filesystem::file_size(path), before);
      // No temporary file may be left behind. The meeting round expects two entries because
      // take.wav from the first round still lies beside m.ogg.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
                meeting == MeetingMode::On ? 2 : 1);
      if (!http.failed()) {
        EXPECT_TRUE(r) << r.error();
        EXPECT_EQ(n, 2u);
        break;
      }
    }
  }
}

TEST_F(FileTranscriptionTest, helpers_split_replace_params_and_read_upload_data) {
  // Entries split at their first colon, so a:b:c gives a and b:c. The one without a colon is
  // dropped, turning five inputs into four, while an empty phrase and outer blanks are kept.
  auto s =
      snippets_from_replace_params({"brb:be right back", "a:b:c", "no colon", ":empty phrase", " x : y "});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (SnippetReplacement{std::nullopt, "brb", "be right back"}));
  EXPECT_EQ(s[1].expansion, "b:c");
  EXPECT_EQ(s[2].text, "");
  EXPECT_EQ(s[3], (SnippetReplacement{std::nullopt, " x ", " y "}));

  auto path = wav(0.5);
  // Meeting mode loads just 64 bytes, although the 500 two-byte samples alone take 1000; with it
  // off, the whole file is read.
  EXPECT_EQ(read_audio_upload_data(path, MeetingMode::On)->size(), 64u);
  EXPECT_EQ(read_audio_upload_data(path, MeetingMode::Off)->size(), std::filesystem::file_size(path));
  EXPECT_EQ(
      read_audio_upload_data(dir / "none", MeetingMode::Off).error().rfind("Failed to read audio file: ", 0),
      0u);
  EXPECT_DOUBLE_EQ(*audio_upload_duration(path, {}, MeetingMode::On), 0.5);
  auto bytes = read_audio_upload_data(path, MeetingMode::Off).value();
  EXPECT_DOUBLE_EQ(*audio_upload_duration(path, bytes, MeetingMode::Off), 0.5);
  // The path still names a valid WAV, so the empty result shows that outside meetings the bytes
  // decide, not the file.
  EXPECT_EQ(audio_upload_duration(path, as_bytes("OggS...."), MeetingMode::Off), std::nullopt);
}

}  // namespace
}  // namespace zarn::transcription
