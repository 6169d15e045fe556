// The real binary on a private desktop and sound server, driven through its command channel: a
// stand-in call application shows a meeting window and records; the pages hear "meeting-detected",
// then "meeting-ended" once it has quit, and "detect_active_call_app" names it while it runs.
// (The process table is the machine's: what runs beside the test may be seen too.)

#include <gtest/gtest.h>

#include <filesystem>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

class MeetingDetectorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse.ready()) << pulse.failure();
    const auto failed =
        desktop.start(fs::path(::testing::TempDir()) / ("zarn-e2e-meeting-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base = desktop.base();
    env = desktop.env();
    env.push_back("PULSE_SERVER=" + pulse.address());
    const fs::path control = base / "run" / "control.sock";
    auto app_env = env;
    app_env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
    ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, app_env));
    ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";
  }
  void TearDown() override {
    call.stop();
    app.stop();
    if (!base.empty()) fs::remove_all(base);
  }

  zarn::test::PulseServer pulse;
  zarn::e2e::PrivateDesktop desktop;
  std::vector<std::string> env;
  fs::path base;
  zarn::e2e::Child app, call;
  zarn::testing::ControlClient client;
};

TEST_F(MeetingDetectorEndToEnd, a_call_reaches_the_pages_as_detected_then_ended) {
  ASSERT_TRUE(client.listen("meeting-detected"));
  ASSERT_TRUE(client.listen("meeting-ended"));
  ASSERT_TRUE(call.start(
      {ZARN_CALL_STAND_IN, "--name", "zoom", "--class", "zoom", "--title", "Zoom Meeting", "--record"}, env));
  ASSERT_EQ(call.read_line(20s), "ready");

  auto running = client.call("detect_active_call_app");
  ASSERT_TRUE(running);
  EXPECT_EQ((*running)["value"], json::parse(R"({"appName":"Zoom","bundleId":"us.zoom.xos"})"))
      << running->dump();

  auto detected = client.next_event("meeting-detected", 30s);
  ASSERT_TRUE(detected) << "no meeting-detected";
  auto d = payload_of(*detected);
  EXPECT_EQ(d["appName"], "Zoom");
  EXPECT_EQ(d["bundleId"], "us.zoom.xos");
  EXPECT_EQ(d["signalCount"], 3);
  EXPECT_EQ(d["confidence"], 1.0);

  call.stop();
  auto ended = client.next_event("meeting-ended", 45s);
  ASSERT_TRUE(ended) << "no meeting-ended";
  auto e = payload_of(*ended);
  EXPECT_EQ(e["appName"], "Zoom");
  EXPECT_GE(e["durationMs"].get<std::uint64_t>(), 40000u);
}

}  // namespace
