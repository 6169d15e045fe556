// Call detection on a real private desktop: an X server with a window manager, a sound server
// with its virtual microphone, and stand-in call applications recording from it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "meeting_detector/detector.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/workspace/x11_window_list.hpp"
#include "support/call_desk.hpp"
#include "support/event_recorder.hpp"

namespace zarn::meeting_detector {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CallDesk;

const std::int32_t kOwnPid = static_cast<std::int32_t>(::getpid());

// The kernel's process table, with the running applications cut to this test's own children:
// tests running beside this one start stand-ins of their own.
class ChildrenOnly final : public platform::workspace::ProcessTable {
 public:
  std::vector<platform::workspace::ProcessInfo> running_processes() override {
    auto all = table_.running_processes();
    std::erase_if(all, [](const auto& p) { return parent_of(p.pid) != ::getpid(); });
    return all;
  }
  std::optional<platform::workspace::ProcessInfo> process(std::int32_t pid) override {
    return table_.process(pid);
  }

 private:
  // Read with plain calls: a process gone between the listing and here fails the read with ESRCH,
  // which a file stream turns into an exception.
  static pid_t parent_of(std::int32_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string text(4096, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0) return 0;
    text.resize(static_cast<std::size_t>(n));
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
  }
  platform::workspace::ProcProcessTable table_{kOwnPid};
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class RealDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto failed = desk_.start()) GTEST_SKIP() << *failed;
  }

  // The product's own layers on this desktop; `display` overrides the desktop's.
  DetectorLayers layers(std::optional<std::string> display = std::nullopt) {
    return {std::make_unique<ChildrenOnly>(),
            std::make_unique<audio::PulseRecordStreams>(desk_.pulse().address()),
            std::make_unique<platform::workspace::X11WindowList>(display.value_or(desk_.display())),
            std::make_unique<audio::PulseAudioSystem>(desk_.pulse().address()),
            own_streams_,
            kOwnPid};
  }

  // A record stream of this process, as Zarn's own capture would hold one.
  std::unique_ptr<audio::InputStream> own_capture(audio::PulseAudioSystem& audio) {
    auto stream = audio.open_input(
        "zmic", audio::StreamConfig{}, [](const audio::InputBuffer&) {}, [](const audio::StreamError&) {});
    EXPECT_TRUE(stream.has_value());
    if (!stream) return nullptr;
    EXPECT_TRUE((*stream)->play().has_value());
    return std::move(*stream);
  }

  CallDesk desk_;
  std::shared_ptr<audio_devices::InputStreamCounter> own_streams_ =
      std::make_shared<audio_devices::InputStreamCounter>();
};

nlohmann::json payload(const test::EventRecorder::Event& e) { return nlohmann::json::parse(e.payload); }

TEST_F(RealDesktop, a_call_is_detected_after_ten_seconds_and_ends_thirty_seconds_after_the_app_quits) {
  audio::PulseAudioSystem own_audio(desk_.pulse().address());
  auto ours = own_capture(own_audio);  // recording beside the call, never counted
  auto events = std::make_shared<test::EventRecorder>();
  auto handle = MeetingDetector::spawn(
      std::make_unique<MeetingDetector>(layers(), events, runtime::system_clock(), nullptr));

  auto zoom = desk_.start_app({"--name", "zoom", "--class", "zoom", "--title", "Zoom Meeting", "--record"});
  ASSERT_NE(zoom, nullptr);
  // From the moment it shows its window and records: the next poll sees it.
  const auto started = Clock::now();
  ASSERT_TRUE(events->wait_for("meeting-detected", 1, 40s)) << "no detection within 40 s";
  const double detected_after = seconds_since(started);
  // Never early (a poll may catch it a moment before it says so). Late by at most the first
  // poll's tick, the whole-second rounding's next tick and each poll's own gathering time, which
  // on a loaded machine under the sanitizers reaches seconds: four polls' worth in all.
  const double slack = 4 * std::chrono::duration<double>(kPollInterval).count();
  EXPECT_GE(detected_after, 9.8);
  EXPECT_LE(detected_after, 10.0 + slack);
  auto detected = payload(events->named("meeting-detected")[0]);
  EXPECT_EQ(detected["appName"].get<std::string>(), "Zoom");
  EXPECT_EQ(detected["bundleId"].get<std::string>(), "us.zoom.xos");
  EXPECT_EQ(detected["signalCount"].get<int>(), 3);  // running, microphone, window

  zoom->close_stdin();
  ASSERT_TRUE(zoom->wait(5s).has_value());
  const auto quit = Clock::now();
  ASSERT_TRUE(events->wait_for("meeting-ended", 1, 60s)) << "no end within 60 s";
  const double ended_after = seconds_since(quit);
  EXPECT_GE(ended_after, 30.0);
  EXPECT_LE(ended_after, 30.0 + slack);
  auto ended = payload(events->named("meeting-ended")[0]);
  EXPECT_EQ(ended["appName"].get<std::string>(), "Zoom");
  EXPECT_EQ(ended["bundleId"].get<std::string>(), "us.zoom.xos");
  boost::asio::io_context io;
  boost::asio::co_spawn(io, handle->shutdown(), boost::asio::detached);
  io.run();
}

TEST_F(RealDesktop,
       a_browser_recording_alone_confirms_with_half_confidence_and_our_own_capture_never_counts) {
  audio::PulseAudioSystem own_audio(desk_.pulse().address());
  auto ours = own_capture(own_audio);
  runtime::ManualClock clock;
  auto events = std::make_shared<test::EventRecorder>();
  MeetingDetector detector(layers(), events, clock, nullptr);
  // Our capture alone: nothing at all, not even a candidate.
  for (int i = 0; i < 3; ++i, clock.advance(2s)) detector.poll_once();
  EXPECT_TRUE(detector.state().idle());

  auto firefox = desk_.start_app({"--name", "firefox", "--record"});
  ASSERT_NE(firefox, nullptr);
  for (int i = 0; i < 6; ++i, clock.advance(2s)) detector.poll_once();
  ASSERT_EQ(events->named("meeting-detected").size(), 1u);
  auto detected = payload(events->named("meeting-detected")[0]);
  EXPECT_EQ(detected["appName"].get<std::string>(), "Firefox");
  EXPECT_EQ(detected["signalCount"].get<int>(), 1);
  EXPECT_DOUBLE_EQ(detected["confidence"].get<double>(), 0.5);
}

TEST_F(RealDesktop, a_stopped_x_server_costs_the_scan_three_seconds_and_the_microphone_still_counts) {
  auto zoom = desk_.start_app({"--name", "zoom", "--class", "zoom", "--title", "Zoom Meeting", "--record"});
  ASSERT_NE(zoom, nullptr);
  auto desktop = layers();
  auto* windows = desktop.windows.get();
  SignalGatherer g(std::move(desktop));
  EXPECT_EQ(g.gather(true, false).signal_count, 3);
  // Windows are scanned when the server reports a change: one comes, and the server stops before
  // the next poll's scan.
  auto other = desk_.start_app({"--name", "chrome", "--class", "Google-chrome", "--title", "Inbox"});
  ASSERT_NE(other, nullptr);
  const auto reported = Clock::now() + 5s;
  while (!windows->changed_since_listing() && Clock::now() < reported) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(windows->changed_since_listing());
  desk_.stop_x();
  const auto t = Clock::now();
  auto stopped = g.gather(true, false);
  const double took = seconds_since(t);
  desk_.continue_x();
  other.reset();
  EXPECT_GE(took, 2.9);
  EXPECT_LE(took, 4.0);
  EXPECT_EQ(stopped, (DetectionSignals{MeetingApp::zoom(), true, true, true, 2}));
  EXPECT_EQ(g.gather(true, false).signal_count, 3) << "the window list answers again once the server does";
  // The server gone for good: the window signal goes, the rest stays.
  desk_.kill_x();
  EXPECT_EQ(g.gather(true, false), (DetectionSignals{MeetingApp::zoom(), true, true, true, 2}));
}

TEST_F(RealDesktop, without_a_display_the_microphone_alone_still_confirms) {
  auto zoom = desk_.start_app({"--name", "zoom", "--record"});
  ASSERT_NE(zoom, nullptr);
  runtime::ManualClock clock;
  auto events = std::make_shared<test::EventRecorder>();
  MeetingDetector detector(layers(":4711"), events, clock, nullptr);
  for (int i = 0; i < 6; ++i, clock.advance(2s)) detector.poll_once();
  ASSERT_EQ(events->named("meeting-detected").size(), 1u);
  EXPECT_EQ(payload(events->named("meeting-detected")[0])["signalCount"].get<int>(), 2);
}

TEST_F(RealDesktop, a_restarted_sound_server_costs_at_most_one_poll_of_the_microphone) {
  auto firefox = desk_.start_app({"--name", "firefox", "--record"});
  ASSERT_NE(firefox, nullptr);
  SignalGatherer g(layers());
  EXPECT_TRUE(g.gather(true, false).mic_known);
  ASSERT_TRUE(desk_.pulse().restart());
  // The recorder's stream went with the old server; a new one records on the new server.
  firefox = desk_.start_app({"--name", "firefox", "--record"});
  ASSERT_NE(firefox, nullptr);
  // The first poll may still meet the old connection; the next has the microphone again.
  (void)g.gather(true, false);
  EXPECT_TRUE(g.gather(true, false).mic_known) << "the microphone signal is back";
}

}  // namespace
}  // namespace zarn::meeting_detector
