// The product's shell assembly, as run() builds it.

#include "lib/assembly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_jobs/events.hpp"
#include "support/fake_app.hpp"

namespace zarn {
namespace {

// Passes callbacks that do nothing and an empty instance socket, so the reporter is the one part
// that differs between two assemblies.
shell::Builder assembled(std::shared_ptr<error_reports::Client> reporter) {
  return assemble_shell([](shell::AppHandle&, std::vector<std::string>, std::string) {},
                        shell::single_instance::InstanceSocket{},
                        std::make_shared<shell::deep_link::DeepLinks>(), std::move(reporter),
                        [](shell::AppHandle&) {}, [](shell::Invoke&) { return false; });
}

TEST(ShellAssembly, registers_the_plugins_in_their_order_and_error_forwarding_only_with_a_running_client) {
  // The comparison covers the order as well as the names, so moving a registration fails the test
  // just as dropping one does.
  const std::vector<std::string> without{
      "single-instance",   "log",    "opener",    "fs",        "resources",
      "clipboard-manager", "dialog", "deep-link", "autostart", "macos-permissions",
      "updater",           "sql"};
  EXPECT_EQ(assembled(nullptr).plugin_names(), without);

  net::CurlTransport http;
  // Crash handlers are switched off so that the client leaves the test process's own handling
  // alone.
  auto client = error_reports::start("https://key@127.0.0.1:9/1", error_reports::release_name(), http,
                                     {.crash_handlers = error_reports::CrashHandlers::None});
  ASSERT_TRUE(client) << client.error();
  auto with = without;
  // Index 9 is the place after "autostart" and before "macos-permissions".
  with.insert(with.begin() + 9, "sentry");
  EXPECT_EQ(assembled(*client).plugin_names(), with);
}

// Sends one job change through the emitter built for the pages and looks at what the fake app
// received.
TEST(PageEvents, a_job_change_reaches_every_window_as_the_snapshot_writes_it) {
  testing::FakeApp app;
  auto emit = page_events(app);
  meeting_jobs::MeetingJobSnapshot snapshot;
  snapshot.session_id = "b7";
  snapshot.step_error = "upload failed";
  ASSERT_TRUE(emit(json::EventMessage::of(meeting_jobs::JobChangedEvent{snapshot})));
  // The texts are compared and not parsed values, so field order and null handling must match the
  // snapshot's own writer.
  EXPECT_EQ(app.emitted_texts(), std::vector<std::string>{meeting_jobs::to_json(snapshot)});
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].to, "*");
  EXPECT_EQ(app.emitted()[0].event, "meeting-job-changed");
}

}  // namespace
}  // namespace zarn
