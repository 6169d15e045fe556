// The record streams of a private sound server with their owners: paused streams and monitors of
// outputs left out, and a server that goes away and comes back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/record_streams.hpp"
#include "support/pulse_server.hpp"

namespace zarn::audio {
namespace {

// Opens a stream that discards its audio and stays paused until play(). A failure is recorded
// without ending the test and gives null, so callers must assert the pointer before using it.
std::unique_ptr<InputStream> open(PulseAudioSystem& audio, bool monitor) {
  auto noop = [](const InputBuffer&) {};
  auto on_error = [](const StreamError&) {};
  auto s = monitor ? audio.open_monitor("zspk.monitor", StreamConfig{}, noop, on_error)
                   : audio.open_input("zmic", StreamConfig{}, noop, on_error);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : nullptr;
}

TEST(PulseRecordStreams, running_input_streams_with_their_owner_and_only_those) {
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseAudioSystem audio(server.address());
  PulseRecordStreams streams(server.address());
  auto none = streams.record_streams();
  // No streams is a success with an empty list, which keeps it apart from a server that could not
  // be asked.
  ASSERT_TRUE(none.has_value()) << none.error().text;
  EXPECT_TRUE(none->empty());

  auto input = open(audio, false);
  auto monitor = open(audio, true);
  ASSERT_TRUE(input && monitor);
  // Only the monitor plays at this point; the input has been opened but not started, so each is
  // left out for a different reason.
  ASSERT_TRUE(monitor->play().has_value());
  EXPECT_TRUE(streams.record_streams()->empty()) << "a paused input and a monitor capture no input";

  ASSERT_TRUE(input->play().has_value());
  auto running = streams.record_streams();
  ASSERT_TRUE(running.has_value());
  // The monitor is still playing, so a count of one shows that it is filtered out rather than
  // merely idle.
  ASSERT_EQ(running->size(), 1u);
  // The client lives in the test process, so the stream's owner is this very process.
  EXPECT_EQ((*running)[0].pid, ::getpid());
  EXPECT_EQ((*running)[0].application_id, "ai.zarn.desktop");
  EXPECT_FALSE((*running)[0].process_binary.empty());

  ASSERT_TRUE(input->pause().has_value());
  EXPECT_TRUE(streams.record_streams()->empty());
}

// Within the detector's poll interval, as the server's events may take their time.
bool reports_change(PulseRecordStreams& streams) {
  // Polls until a change shows or two seconds pass. Asking doesn't clear the change; only a new
  // listing does, so callers list again before waiting for the next one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (streams.changed_since_listing()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PulseRecordStreams, the_server_says_when_a_record_stream_comes_starts_or_stops) {
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseAudioSystem audio(server.address());
  PulseRecordStreams streams(server.address());
  // Before the first listing the answer is yes, so a caller that lists only upon a change still
  // makes its first listing.
  EXPECT_TRUE(streams.changed_since_listing()) << "nothing was listed yet";
  ASSERT_TRUE(streams.record_streams().has_value());
  // Leaves time for late events of the listing itself to arrive; a check made at once could miss a
  // false report.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(streams.changed_since_listing()) << "nothing happened";

  auto input = open(audio, false);
  ASSERT_TRUE(input);
  EXPECT_TRUE(reports_change(streams)) << "a new stream";
  EXPECT_TRUE(streams.changed_since_listing()) << "said until the next listing";
  ASSERT_TRUE(streams.record_streams().has_value());
  EXPECT_FALSE(streams.changed_since_listing());
  ASSERT_TRUE(input->play().has_value());
  EXPECT_TRUE(reports_change(streams)) << "a stream that starts";
  // Clears the report of the start, so that the one awaited next can only come from the stream's
  // end.
  ASSERT_TRUE(streams.record_streams().has_value());
  input.reset();
  EXPECT_TRUE(reports_change(streams)) << "a stream that goes";

  // A server gone is a change too, and a connection made again is watched again.
  ASSERT_TRUE(streams.record_streams().has_value());
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(reports_change(streams)) << "the server went away";
  (void)streams.record_streams();
  // The listing before this may fail on the lost connection, so its result is dropped; this one
  // must succeed and start from a clean state.
  ASSERT_TRUE(streams.record_streams().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(streams.changed_since_listing());
  // A new client, because the first one connected before the restart.
  PulseAudioSystem again(server.address());
  auto second = open(again, false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(reports_change(streams)) << "a stream on the new connection";
}

TEST(PulseRecordStreams, a_server_gone_is_an_error_and_a_server_back_is_listed_again) {
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseRecordStreams streams(server.address(), std::chrono::milliseconds(500));
  ASSERT_TRUE(streams.record_streams().has_value());
  server.freeze();
  // Has to return by itself: the thaw runs on this same thread, after the call.
  auto frozen = streams.record_streams();
  // Thawed before the assertions, so a failing one doesn't leave the server frozen.
  server.thaw();
  ASSERT_FALSE(frozen.has_value());
  EXPECT_FALSE(frozen.error().text.empty());
  ASSERT_TRUE(server.restart());
  // At most the first listing meets the old connection.
  (void)streams.record_streams();
  EXPECT_TRUE(streams.record_streams().has_value());
  // Construction with an unreachable address goes through; the error appears when the streams are
  // listed.
  PulseRecordStreams nowhere("unix:/nonexistent/pulse.sock");
  auto refused = nowhere.record_streams();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "failed to reach the sound server");
}

}  // namespace
}  // namespace zarn::audio
