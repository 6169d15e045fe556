/*
 * Follows meeting samples from capture to upload: they are cut into frames and pass through a
 * bounded queue, then a packetiser brings them to 16 kHz and writes length-prefixed packets to a
 * body channel. A full queue drops and counts frames instead of making the sender wait. The
 * receiver sees the end only when the last sink is gone and the queue is empty, so several cases
 * destroy a sink by moving it into a small scope. Further cases check the model choice and the
 * settings JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "meeting_realtime/meeting_realtime.hpp"
#include "support/log_capture.hpp"
#include "transcription/audio.hpp"

namespace zarn::meeting_realtime {
namespace {

using namespace std::chrono_literals;
using Received = MeetingTrackReceiver::Received;

constexpr std::string_view kQueueFull = "PCM queue is full";
constexpr std::string_view kDisconnected = "upload disconnected; local recording continues";

// Counts up from the start value and begins again after 1000 samples. With the default start no
// sample is zero, so padding can be told from audio, and a lost or swapped piece shows in the
// joined result.
std::vector<std::int16_t> ramp(std::size_t n, std::int16_t start = 1) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::int16_t(start + std::int16_t(i % 1000));
  return out;
}

// The samples of every packet in `body`, each checked for its prefix of 1,600.
std::vector<std::vector<std::int16_t>> drain_packets(transcription::ChunkChannel& body) {
  std::vector<std::vector<std::int16_t>> out;
  for (;;) {
    auto next = body.receive();
    // An error and a normal end both stop the loop, so a case that has to tell them apart must
    // read the channel itself.
    if (!next || !*next) return out;
    const std::string& bytes = **next;
    // A packet is 800 samples of two bytes behind a four-byte prefix, 1604 bytes in all. The
    // prefix counts only the 1600, which is 0x0640, low byte first.
    EXPECT_EQ(bytes.size(), 1604u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x40\x06\x00\x00", 4));
    std::vector<std::int16_t> samples;
    for (std::size_t i = 4; i + 1 < bytes.size(); i += 2)
      samples.push_back(std::int16_t(std::uint16_t(static_cast<unsigned char>(bytes[i])) |
                                     std::uint16_t(static_cast<unsigned char>(bytes[i + 1]) << 8)));
    out.push_back(std::move(samples));
  }
}

class TrackQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<MeetingTrackDropStats> stats(std::uint32_t rate) {
    return std::make_shared<MeetingTrackDropStats>(rate, clock);
  }
  // Every frame the queue holds, in order, once the senders are gone.
  static std::vector<std::vector<std::int16_t>> frames_of(MeetingTrackReceiver& receiver) {
    std::vector<std::vector<std::int16_t>> out;
    std::vector<std::int16_t> frame;
    while (receiver.receive_for(10ms, frame) == Received::Samples) out.push_back(frame);
    return out;
  }

  // Time stands still unless a case moves it, which makes the ten-second limit exact.
  runtime::ManualClock clock{runtime::Clock::Steady::now(),
                             runtime::Clock::System::time_point(1'700'000'000s)};
  testing::LogCapture logs;
};

TEST_F(TrackQueueTest, samples_are_cut_into_frames_of_a_twentieth_of_the_rate_never_below_one) {
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
    std::vector<std::size_t> frames;
  };
  // A frame is rate / 20 samples: 4801 at 48000 Hz gives 2400, 2400 and 1. At 10 Hz the division
  // gives 0, which is raised to 1, as frames of no length could never use up the input. No samples
  // still make one empty frame.
  const Case cases[] = {
      {48000, 4801, {2400, 2400, 1}},
      {48000, 2400, {2400}},
      {16000, 1700, {800, 800, 100}},
      {10, 3, {1, 1, 1}},
      {48000, 0, {0}},
  };
  for (const auto& c : cases) {
    auto [sink, receiver] = open_meeting_track_queue(stats(c.rate));
    const auto input = ramp(c.samples);
    try_queue_meeting_samples(sink, input, "mic");
    {
      auto gone = std::move(sink);
    }
    const auto frames = frames_of(receiver);
    std::vector<std::size_t> sizes;
    std::vector<std::int16_t> joined;
    for (const auto& f : frames) {
      sizes.push_back(f.size());
      joined.insert(joined.end(), f.begin(), f.end());
    }
    EXPECT_EQ(sizes, c.frames) << c.rate << " Hz, " << c.samples << " samples";
    EXPECT_EQ(joined, input) << "order and content kept";
  }
}

TEST_F(TrackQueueTest, a_full_queue_drops_and_counts_each_frame_and_warns_at_most_once_per_ten_seconds) {
  auto st = stats(48000);
  auto [sink, receiver] = open_meeting_track_queue(st);
  for (std::size_t i = 0; i < kTrackQueueFrames; ++i) queue_meeting_frame(sink, ramp(2400), "mic");
  EXPECT_EQ(st->dropped_frames.load(), 0u);
  EXPECT_TRUE(logs.matching(std::string(kQueueFull)).empty());

  for (int i = 0; i < 300; ++i) queue_meeting_frame(sink, ramp(2400), "mic");
  EXPECT_EQ(st->dropped_frames.load(), 300u);
  EXPECT_EQ(st->dropped_samples.load(), 300u * 2400);
  auto warned = logs.matching(std::string(kQueueFull));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("[WARN] [meeting-actor] Realtime mic PCM queue is full"), std::string::npos)
      << warned[0];
  // Written at the first drop, hence one frame: 2400 samples at 48000 Hz are 50 ms.
  EXPECT_NE(warned[0].find("dropped_frames=1 dropped_ms=50"), std::string::npos) << warned[0];

  // Drop 301 comes one millisecond short of ten seconds and stays silent; drop 302 comes at
  // exactly ten and is logged. The figures are totals since the start, not since the last warning:
  // 302 × 50 = 15100 ms.
  clock.advance(9999ms);
  queue_meeting_frame(sink, ramp(2400), "mic");
  EXPECT_EQ(logs.matching(std::string(kQueueFull)).size(), 1u);
  clock.advance(1ms);
  queue_meeting_frame(sink, ramp(2400), "mic");
  warned = logs.matching(std::string(kQueueFull));
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_NE(warned[1].find("dropped_frames=302 dropped_ms=15100"), std::string::npos) << warned[1];
  // A clock set back counts as no time passed.
  clock.set_system_time(runtime::Clock::System::time_point(1'600'000'000s));
  queue_meeting_frame(sink, ramp(2400), "mic");
  EXPECT_EQ(logs.matching(std::string(kQueueFull)).size(), 2u);

  // What was accepted is still there for the packetiser, in order, and nothing more.
  std::vector<std::int16_t> frame;
  // Taking one frame frees one place, which the five-sample frame below fills, so the count stays
  // at 303.
  ASSERT_EQ(receiver.receive_for(10ms, frame), Received::Samples);
  EXPECT_EQ(frame, ramp(2400));
  queue_meeting_frame(sink, ramp(5, 7), "mic");  // room again: accepted, not dropped
  EXPECT_EQ(st->dropped_frames.load(), 303u);
}

TEST_F(TrackQueueTest, after_the_upload_ends_every_frame_is_counted_and_the_disconnect_is_warned_once) {
  auto st = stats(16000);
  auto [sink, receiver] = open_meeting_track_queue(st);
  // Accepted before the receiver goes, so this frame is not among the drops counted below,
  // although nobody reads it.
  queue_meeting_frame(sink, ramp(800), "system");
  {
    auto gone = std::move(receiver);
  }
  // Each call holds two frames of 800, so 50 calls drop 100 frames of 50 ms, 5000 ms in all.
  for (int i = 0; i < 50; ++i) try_queue_meeting_samples(sink, ramp(1600), "system");
  EXPECT_EQ(st->dropped_frames.load(), 100u);
  EXPECT_EQ(st->dropped_ms(), 5000u);
  const auto warned = logs.matching(std::string(kDisconnected));
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("[meeting-actor] Realtime system upload disconnected"), std::string::npos);
  EXPECT_TRUE(logs.matching(std::string(kQueueFull)).empty());
}

TEST_F(TrackQueueTest, the_queue_closes_for_the_packetiser_only_when_every_copy_of_the_sink_is_gone) {
  auto [sink, receiver] = open_meeting_track_queue(stats(16000));
  // The copy keeps the queue open after the first sink is gone: an empty queue then times out
  // instead of reporting that it is closed.
  auto checkpoint_copy = sink;
  queue_meeting_frame(sink, ramp(3), "mic");
  {
    auto gone = std::move(sink);
  }
  std::vector<std::int16_t> frame;
  EXPECT_EQ(receiver.receive_for(10ms, frame), Received::Samples);
  EXPECT_EQ(receiver.receive_for(50ms, frame), Received::TimedOut);
  queue_meeting_frame(checkpoint_copy, ramp(4), "mic");
  {
    auto gone = std::move(checkpoint_copy);
  }
  EXPECT_EQ(receiver.receive_for(10ms, frame), Received::Samples) << "queued frames are drained first";
  EXPECT_EQ(frame.size(), 4u);
  EXPECT_EQ(receiver.receive_for(10ms, frame), Received::Closed);
}

TEST(MeetingPacketTest, a_packet_is_the_u32_le_byte_count_then_the_samples_as_i16_le) {
  // Four samples make a byte count of 8. -2 is 0xFFFE and goes out as FE FF; -32768 is 0x8000 and
  // goes out as 00 80. The expected string needs its length of 12 given, since it would otherwise
  // end at the first zero byte.
  const std::vector<std::int16_t> samples{1, -2, 0x1234, -32768};
  EXPECT_EQ(build_length_prefixed_pcm_packet(samples),
            std::string("\x08\x00\x00\x00\x01\x00\xfe\xff\x34\x12\x00\x80", 12));
  EXPECT_EQ(build_length_prefixed_pcm_packet({}), std::string(4, '\0'));
}

TEST(MeetingSettingsTest, the_model_is_always_zarn_2_and_another_request_is_logged) {
  testing::LogCapture logs;
  meeting_types::MeetingRecordingConfig config;
  EXPECT_EQ(resolve_meeting_model_id(config), "zarn-2");
  config.online_model_id = "zarn-2";
  EXPECT_EQ(resolve_meeting_model_id(config), "zarn-2");
  EXPECT_TRUE(logs.matching("Ignoring requested model").empty());
  config.online_model_id = "zarn-6";
  EXPECT_EQ(resolve_meeting_model_id(config), "zarn-2");
  const auto lines =
      logs.matching("[meeting-actor] Ignoring requested model 'zarn-6'; meetings always use zarn-2");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO]"), std::string::npos);
}

TEST(MeetingSettingsTest, settings_carry_the_meeting_mode_and_the_effective_punctuation_style) {
  struct Case {
    std::optional<worker_settings::PunctuationStyle> style;
    bool paragraphs;
    std::string expected;
  };
  // A style that is set wins over the paragraph choice; with none set, paragraphs give full and no
  // paragraphs give light.
  const Case cases[] = {
      {std::nullopt, true, "full"},
      {std::nullopt, false, "light"},
      {worker_settings::PunctuationStyle::Light, true, "light"},
      {worker_settings::PunctuationStyle::Full, false, "full"},
  };
  for (const auto& c : cases) {
    meeting_types::MeetingRecordingConfig config;
    config.punctuation_style = c.style;
    config.use_paragraphs = c.paragraphs;
    config.use_capitalization = false;
    config.remove_filler_words = true;
    config.dictionary_hints = {"  Zarn  ", "Zarn", "Opus"};
    // The result pairs the JSON text with the list of hints, and the list inside the JSON must
    // match the one beside it.
    const auto built = build_meeting_streaming_settings_json(config);
    ASSERT_TRUE(built) << built.error();
    const auto json = nlohmann::json::parse(built->first);
    EXPECT_EQ(json["punctuationStyle"], c.expected);
    EXPECT_EQ(json["useParagraphs"], c.paragraphs);
    EXPECT_EQ(json["mode"], "meeting");
    EXPECT_EQ(json["useSpokenPunctuation"], false);
    EXPECT_EQ(json["useCapitalization"], false);
    EXPECT_EQ(json["usePunctuation"], true);
    EXPECT_EQ(json["removeFillerWords"], true);
    EXPECT_FALSE(json.contains("context"));
    EXPECT_EQ(json["dictionaryHints"], nlohmann::json(built->second))
        << "the header carries the cleaned hints";
  }
}

class PacketiserTest : public ::testing::Test {
 protected:
  struct Run {
    Result<std::uint64_t> packets;
    std::vector<std::vector<std::int16_t>> body;
  };
  // Queues `chunks` at `rate`, closes the queue and runs the packetiser to its end.
  Run run(std::uint32_t rate, const std::vector<std::vector<std::int16_t>>& chunks) {
    // All chunks are queued before the packetiser runs, so they must fit in the queue; one too
    // many would be dropped without an error here.
    auto [sink, receiver] = open_meeting_track_queue(std::make_shared<MeetingTrackDropStats>(rate, clock));
    for (const auto& c : chunks) queue_meeting_frame(sink, c, "mic");
    {
      auto gone = std::move(sink);
    }
    transcription::ChunkChannel body(kBodyChannelPackets);
    Run out;
    // Reading on a second thread lets a run produce more packets than the channel holds. The join
    // below waits for the end of the body, so the packetiser must end it on failure too, or run()
    // would never return.
    std::jthread reader([&] { out.body = drain_packets(body); });
    std::atomic<bool> cancel{false};
    out.packets = run_meeting_packetiser(receiver, cancel, body, "meeting-mic", pcm_packet_samples, rate);
    reader.join();
    return out;
  }

  runtime::ManualClock clock;
};

TEST_F(PacketiserTest, packets_hold_800_samples_and_the_last_is_padded_with_silence) {
  // 1,700 samples at 16 kHz, in uneven pieces, with an empty list among them.
  const auto audio = ramp(1700);
  // The pieces of 300, 950 and 450 samples do not line up with 800, so packets have to be built
  // across them. The empty one must neither end the stream nor add a packet.
  const std::vector<std::vector<std::int16_t>> chunks{{audio.begin(), audio.begin() + 300},
                                                      {},
                                                      {audio.begin() + 300, audio.begin() + 1250},
                                                      {audio.begin() + 1250, audio.end()}};
  auto out = run(16000, chunks);
  ASSERT_TRUE(out.packets) << out.packets.error();
  EXPECT_EQ(*out.packets, 3u);
  ASSERT_EQ(out.body.size(), 3u);
  std::vector<std::int16_t> expected = audio;
  expected.resize(2400, 0);
  std::vector<std::int16_t> joined;
  for (const auto& p : out.body) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, expected) << "16 kHz passes unchanged; 700 zero samples close the last packet";

  // Without audio there is nothing to pad, so no packet is sent rather than one of silence.
  out = run(16000, {});
  ASSERT_TRUE(out.packets);
  EXPECT_EQ(*out.packets, 0u);
  EXPECT_TRUE(out.body.empty());
}

TEST_F(PacketiserTest, capture_rates_are_resampled_to_16_khz_without_losing_time) {
  for (const std::uint32_t rate : {48000u, 44100u, 24000u, 8000u}) {
    // Two seconds of a constant level in 50 ms frames.
    std::vector<std::vector<std::int16_t>> chunks(40, std::vector<std::int16_t>(rate / 20, 1000));
    const auto out = run(rate, chunks);
    ASSERT_TRUE(out.packets) << rate << ": " << out.packets.error();
    // Two seconds are 40 packets of 50 ms; the flush may add a last sample's interval.
    EXPECT_TRUE(*out.packets == 40u || *out.packets == 41u) << rate << " Hz: " << *out.packets;
    // Counts the samples still at exactly 1000, which leaves out the zeros of the padding. Two
    // seconds at 16 kHz are 32000, so the limits allow ten either way.
    std::size_t loud = 0;
    for (const auto& p : out.body)
      for (auto s : p) loud += s == 1000;
    EXPECT_GE(loud, 31990u) << rate << " Hz";
    EXPECT_LE(loud, 32010u) << rate << " Hz";
  }
  EXPECT_EQ(run(0, {ramp(10)}).packets.error(), "Invalid meeting stream sample rate: 0Hz");
}

TEST_F(PacketiserTest, the_cancel_flag_stops_it_within_a_poll_while_the_queue_is_still_open) {
  auto [sink, receiver] = open_meeting_track_queue(std::make_shared<MeetingTrackDropStats>(16000, clock));
  transcription::ChunkChannel body(kBodyChannelPackets);
  std::atomic<bool> cancel{false};
  std::promise<Result<std::uint64_t>> ended;
  auto result = ended.get_future();
  std::jthread packetiser([&] {
    ended.set_value(run_meeting_packetiser(receiver, cancel, body, "meeting-mic", pcm_packet_samples, 16000));
  });
  // Ends the packetiser by closing the queue when the flag failed to.
  struct CloseQueue {
    std::optional<MeetingStreamSink>& sink;
    ~CloseQueue() { sink.reset(); }
  };
  std::optional<MeetingStreamSink> open_sink = std::move(sink);
  // Declared after the thread and so destroyed before it: the queue closes first, and the thread's
  // join can then finish even if a check below ends the case early.
  const CloseQueue close_queue{open_sink};
  // 800 samples fill one packet, so it is sent at once and the packetiser is left waiting on an
  // empty queue.
  queue_meeting_frame(*open_sink, ramp(800), "mic");
  auto first = body.receive();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout) << "an open, quiet queue keeps it waiting";

  // The queue stays open until the case ends, so only the flag can end the wait; how soon (within
  // a poll) is not a time a loaded machine keeps.
  cancel = true;
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready) << "the flag did not stop it";
  const auto packets = result.get();
  ASSERT_FALSE(packets);
  EXPECT_EQ(packets.error(), "Meeting realtime upload cancelled");
  auto rest = body.receive();
  ASSERT_FALSE(rest) << "the body ends with the error, so the request fails too";
  EXPECT_EQ(rest.error(), "Meeting realtime upload cancelled");
}

TEST_F(PacketiserTest, a_closed_body_channel_ends_it_with_the_label) {
  auto [sink, receiver] = open_meeting_track_queue(std::make_shared<MeetingTrackDropStats>(16000, clock));
  transcription::ChunkChannel body(kBodyChannelPackets);
  // The reader is gone before the packetiser starts, so the first full packet cannot be delivered,
  // and the run ends although the sink is still open. The error names the label given to the
  // packetiser, not the one given with the frame.
  body.drop_receiver();
  queue_meeting_frame(sink, ramp(800), "mic");
  std::atomic<bool> cancel{false};
  const auto packets =
      run_meeting_packetiser(receiver, cancel, body, "meeting-system", pcm_packet_samples, 16000);
  ASSERT_FALSE(packets);
  EXPECT_EQ(packets.error(), "[meeting-system] Realtime body channel closed before upload completed");
}

}  // namespace
}  // namespace zarn::meeting_realtime
