// The product's shell assembly, as run() builds it.

#include "lib/assembly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_app.hpp"

namespace zarn {
namespace {

shell::Builder assembled(std::shared_ptr<sentry::Client> reporter) {
  return assemble_shell([](shell::AppHandle&, std::vector<std::string>, std::string) {},
                        shell::single_instance::InstanceSocket{},
                        std::make_shared<shell::deep_link::DeepLinks>(), std::move(reporter),
                        [](shell::AppHandle&) {}, [](shell::Invoke&) { return false; });
}

TEST(ShellAssembly, registers_the_plugins_in_their_order_and_error_forwarding_only_with_a_running_client) {
  const std::vector<std::string> without{
      "single-instance",   "log",    "opener",    "fs",        "resources",
      "clipboard-manager", "dialog", "deep-link", "autostart", "macos-permissions",
      "updater",           "sql"};
  EXPECT_EQ(assembled(nullptr).plugin_names(), without);

  net::CurlTransport http;
  auto client = sentry::start("https://key@127.0.0.1:9/1", sentry::release_name(), http,
                              {.crash_handlers = sentry::CrashHandlers::none});
  ASSERT_TRUE(client) << client.error();
  auto with = without;
  with.insert(with.begin() + 9, "sentry");
  EXPECT_EQ(assembled(*client).plugin_names(), with);
}

TEST(PageEvents, a_job_change_reaches_every_window_as_its_text_was_written) {
  testing::FakeApp app;
  auto emit = page_events(app);
  // Members out of alphabetical order, a nested record, a null and a fraction.
  const std::string payload =
      R"({"jobId":"b7","state":"queued","attempt":2,"error":null,"progress":{"step":"upload","ratio":0.25}})";
  ASSERT_TRUE(emit("meeting-job-changed", payload));
  EXPECT_EQ(app.emitted_texts(), std::vector<std::string>{payload});
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].to, "*");

  // Not JSON: refused, nothing sent.
  EXPECT_FALSE(emit("meeting-job-changed", "{\"jobId\":"));
  EXPECT_EQ(app.emitted().size(), 1u);
}

}  // namespace
}  // namespace zarn
