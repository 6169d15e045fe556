// The update commands as the application registers them, over the fake download site: their
// results through the dispatcher, and the installation's meeting check through the application
// state.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <span>

#include "command_registry/command_registry.hpp"
#include "config/endpoints.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "lib/update_command_wiring.hpp"
#include "platform/shell/context.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/meeting_actor_stub.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fsys = std::filesystem;

// A meeting actor whose state answers as told.
class AnsweringMeetingActor final : public testing::MeetingActorStub {
 public:
  // The answer is either a state or an error text, so one stub can play both a meeting in some
  // phase and an actor that cannot reply.
  explicit AnsweringMeetingActor(Result<meeting_types::MeetingRecordingState> answer)
      : answer_(std::move(answer)) {}
  // The body of an awaitable runs only once it is awaited, so asked counts questions really
  // carried out, not mere calls. The stored answer is copied out, which lets the same actor answer
  // again.
  boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() override {
    ++asked;
    co_return answer_;
  }
  // Atomic so that the count may be raised on whichever thread runs the coroutine and read from
  // the test.
  std::atomic<int> asked{0};

 private:
  Result<meeting_types::MeetingRecordingState> answer_;
};

// Puts the real Updates object, registry and dispatcher over a fake feed. The services hold
// lambdas that capture this, so they read the fixture's members when a command runs and not when
// the fixture is built.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    fsys::create_directories(dir_ / "key");
    update_channel::UpdateServices services{
        .dirs = {.data = [this] { return paths::PathResult(dir_ / "data"); },
                 .logs = [this] { return paths::PathResult(dir_ / "logs"); },
                 .temp = [this] { return paths::PathResult(dir_.path()); }},
        .download_base = feed_.base_url(),
        .updater_config = [this] { return updater::UpdaterConfig{{}, pubkey_}; },
        .http = http_,
        .current_version = [] { return std::string("1.1.195"); },
    };
    // Reads state_ at each use. A test can therefore replace the application state between calls
    // without building Updates again.
    services.meeting_phase = meeting_phase_through([this] { return state_; });
    // Not an installed AppDir: an installation that gets past the meeting check and the download
    // stops at the relaunch, before anything on disk changes.
    services.executable = [this] { return Result<fsys::path>(dir_ / "bin" / "zarn"); };
    // Takes the services by move, so every service has to be set above this line. The commands are
    // registered afterwards because they work on the finished object.
    updates_ = std::make_unique<update_channel::Updates>(std::move(services));
    register_update_commands(*registry_, *updates_);
  }
  // Turns a command's outcome into one string, "resolve:" with the JSON result or "reject:" with
  // the error text, so tests can compare both kinds alike. Commands without arguments get an empty
  // object.
  std::string call(const std::string& command, const std::string& payload = "{}") {
    return testing::call_for_text(dispatcher_, command, payload);
  }
  // Serves a release as latest.json, the stable feed. The package is built before it is signed, as
  // the signature must cover exactly the bytes that are served. A later call puts the new version
  // in place of the earlier one.
  void publish(const std::string& version) {
    fakes::FeedRelease r;
    r.version = version;
    r.package = fakes::make_package(fakes::appdir_entries("exit 0\n"));
    r.signature_file = key_.sign(r.package);
    feed_.publish("latest.json", r);
  }

  // Declaration order matters from here on: key_ is built from dir_, and pubkey_ from key_.
  // Members are destroyed in reverse, so the folder outlives what uses it.
  testing::TempDir dir_{"zarn-update-commands"};
  fakes::SigningKey key_{dir_ / "key"};
  std::string pubkey_ = key_.public_key_base64();
  fakes::UpdateFeed feed_;
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  // Null until a test sets it, which is also how the time before the state exists is played.
  std::shared_ptr<AppState> state_;
  std::unique_ptr<update_channel::Updates> updates_;
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  // Shares the registry by pointer, so it sees the commands that the constructor body registers
  // after this member is built.
  Dispatcher dispatcher_{registry_};
};

// The steps build on each other: the channel set by one call is the one later calls use, so they
// cannot be reordered freely.
TEST_F(UpdateCommands, answer_through_the_dispatcher_with_their_results_and_error_texts) {
  EXPECT_EQ(registry_->size(), 6u);
  EXPECT_TRUE(call("get_available_channels").starts_with(R"(resolve:[{"id":"stable","name":"Stable",)"));
  // Nothing has been saved yet, so this is the default channel.
  EXPECT_EQ(call("get_update_channel"), R"(resolve:"stable")");
  EXPECT_TRUE(call("set_update_channel", R"({"channel":"Beta"})")
                  .starts_with("reject:invalid args `channel` for command `set_update_channel`: "));
  EXPECT_FALSE(fsys::exists(dir_ / "data" / "update_channel.json")) << "refused before the body ran";
  EXPECT_EQ(call("set_update_channel", R"({"channel":"canary"})"), "resolve:null");
  EXPECT_EQ(call("get_update_channel"), R"(resolve:"canary")");
  // Nothing is served for the canary feed.
  EXPECT_TRUE(call("check_for_update_on_channel").starts_with("reject:failed to check for update: "));
  // The download looks at the feed itself first, which is why it fails with the text of a failed
  // check and not one about downloading.
  EXPECT_TRUE(call("download_update_on_channel").starts_with("reject:failed to check for update: "));

  // Back to stable, because publish() serves only that channel's feed.
  EXPECT_EQ(call("set_update_channel", R"({"channel":"stable"})"), "resolve:null");
  // The same version as current_version, so there is no update to offer and the check resolves to
  // null.
  publish("1.1.195");
  EXPECT_EQ(call("check_for_update_on_channel"), "resolve:null");
  EXPECT_EQ(call("download_update_on_channel"), "resolve:null") << "nothing offered";
  publish("1.2.0");
  EXPECT_TRUE(call("check_for_update_on_channel").starts_with(R"(resolve:{"available":true,)"));
  EXPECT_EQ(call("download_update_on_channel"), "resolve:null");
  // A finished download resolves to null, just as one with nothing offered does, so the reply
  // cannot tell them apart. The cache is asked instead.
  EXPECT_TRUE(updates_->has_cached_update(update_channel::UpdateChannel::Stable, "1.2.0"));
  EXPECT_EQ(call("download_update_on_channel"), "resolve:null") << "already held";
}

// The installation asks the state's meeting actor: only an idle one lets it go on to the feed.
TEST_F(UpdateCommands, an_install_goes_past_the_meeting_check_only_when_the_meeting_actor_answers_idle) {
  // A newer release is on offer throughout, so the cases let through have something to download
  // before they stop.
  publish("1.2.0");
  using meeting_types::MeetingRecordingPhase;
  using meeting_types::MeetingRecordingState;
  // A rejection, yet here it means the meeting check was passed: it is the error of the later
  // step, which refuses the fixture's executable path.
  constexpr const char* kPast = "reject:Updates require Zarn to run from an installed app bundle";
  struct Case {
    const char* name;
    bool with_state;
    std::optional<Result<MeetingRecordingState>> answer;  // none: no meeting actor in the state
    const char* reply;
  };
  // A missing state or a missing actor counts as no meeting and lets the install go on. An actor
  // that answers with an error blocks it, and its text becomes the rejection unchanged.
  const Case cases[] = {
      {"before the state exists", false, std::nullopt, kPast},
      {"a state without a meeting actor", true, std::nullopt, kPast},
      {"idle", true, MeetingRecordingState{.phase = MeetingRecordingPhase::Idle}, kPast},
      {"recording", true, MeetingRecordingState{.phase = MeetingRecordingPhase::Recording},
       "reject:Stop the meeting before installing an update."},
      {"paused", true, MeetingRecordingState{.phase = MeetingRecordingPhase::Paused},
       "reject:Stop the meeting before installing an update."},
      {"recovering", true,
       Result<MeetingRecordingState>(
           std::unexpected(std::string("Zarn is recovering a saved meeting. Please try again shortly."))),
       "reject:Zarn is recovering a saved meeting. Please try again shortly."},
      {"gone", true, Result<MeetingRecordingState>(std::unexpected(std::string("Meeting actor not running"))),
       "reject:Meeting actor not running"},
  };
  std::size_t past = 0;
  for (const Case& c : cases) {
    std::shared_ptr<AnsweringMeetingActor> actor;
    state_ = nullptr;
    if (c.with_state) {
      state::AppStateInit init;
      // The test keeps its own pointer to the actor, since init is moved into the state and asked
      // is read after the call.
      if (c.answer) init.meeting_actor = actor = std::make_shared<AnsweringMeetingActor>(*c.answer);
      state_ = std::make_shared<AppState>(std::move(init));
    }
    EXPECT_EQ(call("install_update_on_channel"), c.reply) << c.name;
    // The flag has to be down again after every rejection, whether it came before or after the
    // meeting check.
    EXPECT_FALSE(updates_->installing()->load()) << c.name;
    if (actor) EXPECT_EQ(actor->asked.load(), 1) << c.name;
    past += std::string_view(c.reply) == kPast;
  }
  // Only the ones let past reached the feed (a check and a download each).
  EXPECT_EQ(feed_.requests_to("/latest.json"), past);
}

// The updater plugin's backend as the assembly builds it (the download site from the built-in
// addresses, the product's key from the context): the commands' answers as JSON text.
TEST(UpdatePlugin, answers_as_the_commands_do) {
  testing::TempDir dir{"zarn-update-plugin"};
  fakes::UpdateFeed feed;
  const std::pair<const char*, std::string> env[] = {
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"ZARN_TEST_BUILTIN_DOWNLOAD_BASE_URL", feed.base_url()},
  };
  // The folders are resolved at each use: the variables stay for the whole test.
  struct Environment {
    explicit Environment(std::span<const std::pair<const char*, std::string>> vars) : vars_(vars) {
      for (const auto& [name, value] : vars_) ::setenv(name, value.c_str(), 1);
    }
    // The guard is declared before the app, the transport, the assembly and the backend. It is
    // therefore destroyed after them, and the variables stay set while those shut down. The array
    // it views is declared earlier still.
    ~Environment() {
      for (const auto& [name, value] : vars_) ::unsetenv(name);
    }
    std::span<const std::pair<const char*, std::string>> vars_;
  } scoped(env);
  testing::FakeApp app;
  net::CurlTransport http(fakes::TestCa::shared().ca_file());
  UpdateAssembly assembly(app, http);
  auto backend = assembly.plugin_backend();
  using Op = void (shell::plugins::UpdaterBackend::*)(shell::plugins::UpdaterBackend::Done);
  // Makes a callback operation read like a plain call. The callback shares ownership of the
  // promise, and get() blocks until an answer arrives, so an operation that never calls back would
  // hang the test. The text has the same resolve and reject form as the command tests.
  const auto answer = [&backend](Op op) {
    auto promise = std::make_shared<std::promise<zarn::Result<std::string>>>();
    auto future = promise->get_future();
    ((*backend).*op)([promise](zarn::Result<std::string> a) { promise->set_value(a); });
    const auto a = future.get();
    return a ? "resolve:" + *a : "reject:" + a.error();
  };
  using B = shell::plugins::UpdaterBackend;

  fakes::FeedRelease same;
  same.version = "1.1.195";
  same.package = "package";
  same.signature_file = "signature";
  feed.publish("latest.json", same);
  EXPECT_EQ(answer(&B::check), "resolve:null");
  EXPECT_EQ(answer(&B::download), "resolve:null");
  // With nothing on offer, check and download resolve to null, but install has nothing to put in
  // place and rejects.
  EXPECT_EQ(answer(&B::install), "reject:No update available") << "past the meeting check";

  fakes::FeedRelease newer = same;
  newer.version = "1.2.0";
  feed.publish("latest.json", newer);
  // The release still carries the plain text "signature" copied from same. The check offers it all
  // the same, as the signature only comes into play at the download below.
  const std::string check = answer(&B::check);
  EXPECT_TRUE(
      check.starts_with(R"(resolve:{"available":true,"currentVersion":"1.1.195","latestVersion":"1.2.0",)"))
      << check;
  EXPECT_TRUE(answer(&B::download).starts_with("reject:failed to pre-download update: "))
      << "not signed with the product's key";
}

TEST(UpdateEndpoints, the_download_site_holds_the_application_contexts_default_feed) {
  // The updater's default feed and the stable channel's feed are one address.
  auto context = shell::generate_context();
  // Ends the test with the error text if the context could not be made, before it is dereferenced.
  ASSERT_TRUE(context) << context.error();
  // Comparing whole vectors also requires that there is exactly one endpoint, with no second feed
  // beside it.
  EXPECT_EQ(context->updater.endpoints,
            std::vector<std::string>{update_channel::endpoint_url(update_channel::UpdateChannel::Stable,
                                                                  config::endpoints::kDownloadBaseUrl)});
}

}  // namespace
}  // namespace zarn
