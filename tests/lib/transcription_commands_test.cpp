// The seven file-transcription, summary and transfer commands bound to their signatures and
// called as a page calls them, against the fake transcription service and object store.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "auth_storage/auth_storage.hpp"
#include "command_registry/command_registry.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "lib/transcription_command_wiring.hpp"
#include "lib/type_export.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_folders.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {
namespace {

namespace stdfs = std::filesystem;

// Turns the dispatcher's answer into a future the test can wait on. The prefix "resolve " or
// "reject " keeps the two outcomes apart in one string. A promise takes one value, so a second
// answer to the same call would throw.
class PromiseResponder : public shell::InvokeResponder {
 public:
  void resolve(std::string json_text) override { done_.set_value("resolve " + json_text); }
  void reject(std::string message) override { done_.set_value("reject " + message); }
  // May be called once per responder, since a promise hands out its future a single time.
  std::future<std::string> future() { return done_.get_future(); }

 private:
  std::promise<std::string> done_;
};

using Folders = zarn::testing::TransferFolders;

// Joins the real command objects to fake services over a real HTTP transport that trusts the test
// certificate authority. The account store starts empty, so the tests run signed out.
class TranscriptionCommandsTest : public ::testing::Test {
 protected:
  TranscriptionCommandsTest() {
    register_transcription_commands(*registry_, commands_, transfers_);
    dispatcher_ = std::make_unique<Dispatcher>(registry_);
  }

  // Sends one command and waits for its answer. Two fixed strings mark the cases without one: "not
  // handled" when the dispatcher does not take the call, and "no answer" after 20 seconds.
  std::string call(const std::string& command, const std::string& payload) {
    auto responder = std::make_shared<PromiseResponder>();
    // Taken before the call is handed over, so the answer can be awaited however soon it arrives.
    auto answer = responder->future();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.payload.data = payload;
    invoke.window_label = "app";
    invoke.responder = responder;
    if (!dispatcher_->handle(invoke)) return "not handled";
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
    return answer.get();
  }

  // Writes a small silent recording and returns its path. It lies in the temporary root because
  // the commands refuse to read audio from other places.
  std::string wav() {
    const auto path = *folders_.temp_root() / "take.wav";
    // The length of 44 is passed explicitly because the header contains zero bytes, at which a
    // plain C string would end.
    std::string data = std::string(
        "RIFF\x24\x08\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\x08\0\0",
        44);
    data += std::string(2048, '\0');
    std::ofstream(path, std::ios::binary) << data;
    return path.string();
  }

  // The order of these members matters: the folders, the transport and the stores are handed to
  // the commands below, so they must be built before them and destroyed after them.
  zarn::testing::TempDir dir_;
  Folders folders_{dir_.path()};
  fakes::TranscriptionService service_;
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  auth_storage::TokenStore accounts_{dir_.path() / "auth-storage.json"};
  worker_token::WorkerTokenStore tokens_{accounts_, {}};
  transcription::StoredWorkerAuth auth_{accounts_, tokens_};
  // The last argument supplies the saved model, "zarn-2", which is used when a call names none.
  transcription::TranscriptionCommands commands_{
      http_,    auth_,          accounts_,
      folders_, service_.url(), [] { return Result<std::string>(std::string("zarn-2")); }};
  transfers::TransferCommands transfers_{http_, folders_};
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Follows three successful calls: options by name, options by position, and meeting mode with a
// model of its own.
TEST_F(TranscriptionCommandsTest, transcribes_a_contained_file_and_answers_the_record) {
  service_.answer_transcripts({.text = "Hello brb.", .duration_ms = 64});
  const auto path = wav();
  // The replacement is applied before the words are counted: "Hello brb." becomes "Hello be right
  // back.", which makes four words and not two.
  EXPECT_EQ(call("transcribe_audio_file_command",
                 R"({"options":{"audioPath":")" + path +
                     R"(","language":"en","replaceParams":["brb:be right back"]}})"),
            R"(resolve {"text":"Hello be right back.","duration":64,"wordCount":4})");
  // The array form by position, the saved model when none is given.
  EXPECT_EQ(call("transcribe_audio_file_command", R"({"options":[")" + path + R"(","en"]})"),
            R"(resolve {"text":"Hello brb.","duration":64,"wordCount":2})");
  // The positional call gave no model, so the saved one must have been sent.
  EXPECT_EQ(service_.received().back().part("model")->data, "zarn-2");

  // Created before the call, so that it catches the line the call logs.
  testing::LogCapture logs;
  // rfind with position 0 tests for a prefix: it gives 0 only when the answer begins with "resolve
  // ".
  ASSERT_EQ(call("transcribe_audio_file_command",
                 R"({"options":{"audioPath":")" + path +
                     R"(","language":"","onlineModelId":"zarn-6","meetingMode":true}})")
                .rfind("resolve ", 0),
            0u);
  // In meeting mode the requested "zarn-6" is overruled, and the log has to say so exactly once.
  EXPECT_EQ(
      logs.matching("[transcribe] Meeting mode ignoring requested model 'zarn-6'; forcing zarn-2").size(),
      1u);
  // An empty language is left out of the request altogether and is not sent as an empty part.
  EXPECT_EQ(service_.received().back().part("language"), nullptr);
}

// Gathers refusals that have to happen on this side; the last check confirms that the service
// received nothing.
TEST_F(TranscriptionCommandsTest, refuses_bad_options_paths_models_and_owners_before_sending) {
  const auto path = wav();
  // Each pair holds the options and a part of the expected error. The positional case has 17
  // entries while the options have 16 members, so the extra one is an error and is not ignored.
  // The null for useParagraphs fails as well, because that member takes a boolean or has to be
  // absent.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"audioPath":")" + path + R"("})", "missing field `language`"},
      {R"({"audioPath":")" + path + R"(","language":"en","useParagraphs":null})", "invalid type: null"},
      {"[" + std::string(R"(")") + path +
           R"(","en",true,true,false,null,false,false,false,null,[],[],[],false,null,null,1])",
       "fewer elements in array"},
      {R"({"audioPath":"/etc/passwd","language":"en"})",
       "Refusing to read audio file outside the Zarn temp or meeting-audio directories"},
      {R"({"audioPath":")" + path + R"(","language":"en","ownerIdentity":"someone"})",
       "No auth token in store"},
      {R"({"audioPath":")" + path + R"(","language":"en\r\nX-Evil: 1"})",
       "The language holds a control character"},
  };
  for (const auto& [options, error] : cases) {
    auto answer = call("transcribe_audio_file_command", R"({"options":)" + options + "}");
    EXPECT_EQ(answer.rfind("reject ", 0), 0u) << answer;
    // Only a part of the text is compared, since the answer may carry more words around it.
    EXPECT_NE(answer.find(error), std::string::npos) << answer;
  }
  // The realtime route accepts three named models, and the error repeats the one that was asked
  // for.
  EXPECT_EQ(
      call("transcribe_audio_file_realtime_command",
           R"({"options":{"audioPath":")" + path + R"(","language":"en","onlineModelId":"dictation"}})"),
      "reject Realtime replay is only available for zarn-2, zarn-5, or zarn-6 (got dictation)");
  EXPECT_TRUE(service_.received().empty());
}

// Compares the settings sent to the service as exact text, so the order of the members and the
// defaults count too.
TEST_F(TranscriptionCommandsTest, each_setting_of_the_options_reaches_the_service) {
  const auto path = wav();
  service_.answer_transcripts({.text = "x"});
  service_.answer_streams({.text = "x"});
  // What is sent when the page gives no settings at all: capitalization and punctuation on, the
  // light style, the standard mode and empty lists.
  const std::string defaults =
      R"({"useCapitalization":true,"usePunctuation":true,"useSpokenPunctuation":false,"punctuationStyle":"light",)"
      R"("useParagraphs":false,"removeFillerWords":false,"mode":"standard","dictionaryHints":[],)"
      R"("dictionaryCorrections":[],"profileType":null})";
  // Every value differs from the defaults, so an option that is dropped on the way shows up. The
  // style is "full" although no row that expects this text names a style: it follows from
  // useParagraphs being true.
  const std::string given =
      R"({"useCapitalization":false,"usePunctuation":false,"useSpokenPunctuation":true,"punctuationStyle":"full",)"
      R"("useParagraphs":true,"removeFillerWords":true,"mode":"ramble","dictionaryHints":["Zarn"],)"
      R"("dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],"profileType":"developer"})";
  // Ends inside the inner object, so each row adds its own members and then closes both objects
  // with two braces.
  const std::string head = R"({"options":{"audioPath":")" + path + R"(","language":"en")";
  struct Row {
    const char* name;
    std::string payload;
    std::string settings;
  };
  // The rows cover absent, null, named and positional options. The last one shows that a given
  // style wins: useParagraphs is true, yet "light" is kept where "full" would have been derived.
  // In the named row, rambleMode turns into the mode "ramble".
  const Row rows[] = {
      {"absent", head + "}}", defaults},
      {"null where none is taken", head + R"(,"punctuationStyle":null,"profileType":null}})", defaults},
      {"given",
       head +
           R"(,"useCapitalization":false,"usePunctuation":false,"useSpokenPunctuation":true,)"
           R"("useParagraphs":true,"removeFillerWords":true,"rambleMode":true,"dictionaryHints":["Zarn"],)"
           R"("dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],"profileType":"developer"}})",
       given},
      {"given by position",
       R"({"options":[")" + path +
           R"(","en",false,false,true,null,true,true,true,null,[],["Zarn"],[["zarn","Zarn"]],false,null,"developer"]})",
       given},
      {"a style of its own", head + R"(,"useParagraphs":true,"punctuationStyle":"light"}})",
       R"({"useCapitalization":true,"usePunctuation":true,"useSpokenPunctuation":false,"punctuationStyle":"light",)"
       R"("useParagraphs":true,"removeFillerWords":false,"mode":"standard","dictionaryHints":[],)"
       R"("dictionaryCorrections":[],"profileType":null})"},
  };
  for (const auto& [name, payload, settings] : rows) {
    // The settings are read from the last request received, so a failed call must end the test
    // here; otherwise an older request would be compared.
    ASSERT_EQ(call("transcribe_audio_file_command", payload).rfind("resolve ", 0), 0u) << name;
    EXPECT_EQ(service_.received().back().part("settings")->data, settings) << name;
  }
  // The streamed route sends the same settings in its header.
  const auto& [name, payload, settings] = rows[2];
  auto streamed = payload;
  // Inserts the model just before the two closing braces, so it becomes one more member of the
  // options.
  streamed.insert(streamed.size() - 2, R"(,"onlineModelId":"zarn-5")");
  ASSERT_EQ(call("transcribe_audio_file_realtime_command", streamed).rfind("resolve ", 0), 0u);
  EXPECT_EQ(service_.received().back().request.header("X-Transcription-Settings"), settings);
}

// Checks one streamed success and one failure, where the error must reach the page and no second
// route may be tried.
TEST_F(TranscriptionCommandsTest, the_realtime_command_streams_without_fallback) {
  const auto path = wav();
  service_.answer_streams({.text = "streamed"});
  EXPECT_EQ(call("transcribe_audio_file_realtime_command",
                 R"({"options":{"audioPath":")" + path + R"(","language":"en","onlineModelId":"zarn-5"}})"),
            R"(resolve {"text":"streamed","duration":150,"wordCount":1})");  // three padded 50 ms frames
  // Makes the stream fail with a status and a plain body, both of which appear in the rejection.
  service_.answer_streams({.status = 500, .raw_body = "down"});
  EXPECT_EQ(call("transcribe_audio_file_realtime_command",
                 R"({"options":{"audioPath":")" + path + R"(","language":"en","onlineModelId":"zarn-5"}})"),
            "reject Realtime streaming transcription API error 500 Internal Server Error: down");
  // A fallback would have sent the file as a multipart upload, so none may have arrived during the
  // test.
  EXPECT_EQ(service_.received(fakes::UploadKind::Multipart).size(), 0u);
}

// Covers the request body, refusals made before sending, two kinds of bad reply, and an address
// that is unusable or has no listener.
TEST_F(TranscriptionCommandsTest, the_summary_command_posts_segments_and_reports_failures) {
  const std::string one =
      R"({"options":{"segments":[{"start":1,"end":2,"text":"hi","speaker":"A"}],"title":"Sync"}})";
  EXPECT_EQ(call("generate_meeting_summary_command", one), R"(resolve {"summary":"fake summary"})");
  auto got = service_.received(fakes::UploadKind::Summary);
  ASSERT_EQ(got.size(), 1u);
  // The body is compared as text: members come in alphabetical order, and the whole numbers 1 and
  // 2 from the page are sent as 1.0 and 2.0.
  EXPECT_EQ(got[0].request.body,
            R"({"segments":[{"end":2.0,"speaker":"A","start":1.0,"text":"hi"}],"title":"Sync"})");
  EXPECT_EQ(got[0].request.header("Content-Type"), "application/json");

  EXPECT_EQ(call("generate_meeting_summary_command", R"({"options":{"segments":[]}})"),
            "reject Meeting summary requires at least one transcript segment");
  // A start time given as a string is refused and not converted.
  EXPECT_NE(call("generate_meeting_summary_command",
                 R"({"options":{"segments":[{"start":"1","end":2,"text":""}]}})")
                .find("invalid type"),
            std::string::npos);
  service_.answer_summaries(fakes::Reply::text(404, "nope"));
  EXPECT_EQ(call("generate_meeting_summary_command", one),
            "reject Meeting summary API error 404 Not Found: nope");
  // A reply with status 200 can still fail: the empty object has no summary, and the position in
  // the error is the end of its two characters.
  service_.answer_summaries(fakes::Reply::json(200, "{}"));
  EXPECT_EQ(call("generate_meeting_summary_command", one),
            "reject Failed to parse meeting summary response: missing field `summary` at line 1 column 2");

  // This object is called directly, without the dispatcher. Building it with a bad address raises
  // no error; the failure comes with the call.
  transcription::TranscriptionCommands bad_url{http_, auth_, accounts_, folders_, "not a url", {}};
  auto r = bad_url.generate_meeting_summary({.segments = {{.end = 1, .start = 0, .text = "x"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Invalid transcription API URL: ", 0), 0u);

  // Nothing listening where the service should be: the transport's failure, named.
  transcription::TranscriptionCommands dead{
      http_, auth_, accounts_, folders_, "https://127.0.0.1:1/v1/transcribe", {}};
  auto gone = dead.generate_meeting_summary({.segments = {{.end = 1, .start = 0, .text = "x"}}});
  ASSERT_FALSE(gone);
  // Only the beginning is fixed, because the rest is the transport's own wording.
  EXPECT_TRUE(gone.error().starts_with("Failed to send request to meeting summary API: ")) << gone.error();
}

// The upload and the two commands that write to the downloads folder answer null; the download to
// the temporary folder answers the path it wrote.
TEST_F(TranscriptionCommandsTest, transfer_commands_answer_null_or_the_path) {
  fakes::ObjectStorage storage;
  storage.put_object("x.ogg", "bytes");
  const auto path = wav();
  // The method is accepted in lower case, and a header may be an object with key and value or a
  // pair in an array. Both forms are mixed in this call.
  EXPECT_EQ(call("upload_signed_file",
                 R"({"url":")" + storage.url("up.wav") +
                     R"(","method":"put","headers":[{"key":"x-a","value":"1"},["x-b","2"]],"path":")" + path +
                     R"("})"),
            "resolve null");
  // This header was given as a pair, so its arrival shows that the array form is read like the
  // other.
  EXPECT_EQ(storage.puts().at(0).header("x-b"), "2");
  // A pair with one element is refused by its length while the arguments are read.
  EXPECT_NE(
      call("upload_signed_file", R"({"url":"https://x/","method":"PUT","headers":[["x-b"]],"path":"p"})")
          .find("invalid length 1"),
      std::string::npos);
  EXPECT_EQ(call("download_audio_to_temp", R"({"url":")" + storage.url("x.ogg") + R"(","filename":"x.ogg"})"),
            "resolve \"" + (*folders_.temp_root() / "x.ogg").string() + "\"");
  EXPECT_EQ(call("download_audio_file", R"({"url":")" + storage.url("x.ogg") + R"(","filename":"y.ogg"})"),
            "resolve null");
  EXPECT_EQ(call("save_audio_file_to_downloads", R"({"audioPath":")" + path + R"(","filename":"z.wav"})"),
            "resolve null");
  // The saved copy must exist under the new name, since the null answer alone says nothing about
  // where it went.
  EXPECT_TRUE(stdfs::exists(dir_.path() / "Downloads" / "z.wav"));
}

// Reads the exported type descriptions into maps by type name, then checks that no type appears
// twice and that selected records list their members in the expected order.
TEST(TranscriptionTypes, the_records_are_exported_once_with_their_members_in_order) {
  const json::Value doc = export_signatures(described_types());
  std::map<std::string, std::vector<std::string>> fields;
  std::map<std::string, bool> optional;  // "Type.member"
  std::map<std::string, int> seen;
  for (const auto& t : doc.find("types")->as_array()) {
    if (!t.is_object()) continue;
    const auto name = t.find("name")->as_string();
    // Counts the entries by name, so a type exported once for each command that uses it would show
    // as more than one.
    ++seen[name];
    if (const auto* f = t.find("fields"))
      for (const auto& m : f->as_array()) {
        fields[name].push_back(m.find("name")->as_string());
        optional[name + "." + m.find("name")->as_string()] = m.find("optional")->as_bool();
      }
  }
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  // The same 16 members that the positional form of the options is measured against; adding one
  // changes both tests. A type missing from the export gives an empty list here and fails the
  // check without a crash.
  EXPECT_EQ(fields["TranscribeFileOptions"].size(), 16u);
  // Alphabetical, like the segment in the summary request body above.
  EXPECT_EQ(fields["MeetingSummarySegment"], (std::vector<std::string>{"end", "speaker", "start", "text"}));
  EXPECT_EQ(fields["SignedUploadHeader"], (std::vector<std::string>{"key", "value"}));
  EXPECT_EQ(fields["SnippetReplacement"], (std::vector<std::string>{"id", "text", "expansion"}));
  EXPECT_EQ(fields["GroqSegment"].size(), 11u);
  // The page gets no service metadata.
  EXPECT_EQ(
      fields["TranscriptionResult"],
      (std::vector<std::string>{"text", "duration", "segments", "language", "task", "summary", "wordCount"}));
  // A page has to be ready for a result without a duration.
  EXPECT_TRUE(optional["TranscriptionResult.duration"]);
}

}  // namespace
}  // namespace zarn
