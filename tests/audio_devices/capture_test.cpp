/*
 * Exercises microphone capture first on a simulated audio system, then on a running sound server,
 * and checks the audio, the errors and the log lines that come out. A fixture test adds devices,
 * sets the default and then starts a capture, which reaches the devices through the device layer
 * and counts its open stream in a shared counter. The captured audio goes both into a bounded
 * queue and into the take's own sample buffer, and the stalled-queue test compares the two. The
 * sound-server tests carry the take on through mono conversion and Opus encoding, then decode it
 * with outside tools and measure length and tone.
 */
#include "audio_devices/capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio_devices/opus_tools.hpp"
#include "audio_devices/take_encoding.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/signal.hpp"
#include "support/temp_dir.hpp"

namespace zarn::audio_devices {
namespace {

using namespace std::chrono_literals;
using audio::SimulatedDevice;
using audio::Transport;

// The signal is a constant, so a test can recognise intact audio by a single sample value. With
// speed 20, two seconds of audio at 16000 Hz arrive in about a tenth of a second, which keeps the
// tests short.
SimulatedDevice mic(std::string key, std::string name, Transport transport = Transport::BuiltIn) {
  SimulatedDevice d;
  d.key = std::move(key);
  d.name = std::move(name);
  d.transport = transport;
  d.config = {1, 16000, audio::SampleFormat::I16};
  d.speed = 20;
  d.signal = [](std::uint64_t, unsigned) { return 0.25f; };
  return d;
}

// Keeps the order of the list, because the order in which candidates are tried is what the caller
// compares.
std::vector<std::string> ids(const std::vector<CaptureDeviceCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// Members are built in declaration order and destroyed in reverse, so the capture goes before the
// layer and the layer before the audio system it was given. The number 4242 is the process id the
// layer takes for its own; a device whose hog_owner is 4242 therefore counts as held by this
// process.
class CaptureTest : public ::testing::Test {
 protected:
  audio::SimulatedAudioSystem audio_;
  DeviceLayer layer_{audio_, 4242};
  std::shared_ptr<InputStreamCounter> counter_ = std::make_shared<InputStreamCounter>();
  MicrophoneCapture capture_{layer_, counter_};
};

// The order puts the requested device first, the default second and the remaining inputs after
// them in list order, with no device twice. Continuity devices are left out unless one is asked
// for by name.
TEST_F(CaptureTest, candidates_come_requested_then_default_then_the_rest_without_continuity) {
  struct Case {
    const char* what;
    std::vector<SimulatedDevice> devices;
    std::optional<std::string> default_key;
    std::optional<std::string> requested;
    std::vector<std::string> order;
    // Defaults to empty so that quiet cases can omit it. Each line given must appear exactly once;
    // further log lines are not checked.
    std::vector<std::string> logged{};
  };
  const Case cases[] = {
      {"requested, then the default, then the rest",
       {mic("a", "Mic A"), mic("b", "Mic B"), mic("c", "Mic C")},
       "c",
       "Mic B::0",
       {"Mic B::0", "Mic C::0", "Mic A::0"}},
      {"a gone request falls through the default and the rest",
       {mic("a", "Mic A"), mic("b", "Mic B")},
       "b",
       "Gone::0",
       {"Mic B::0", "Mic A::0"},
       {"[WARN] [recording-actor] Requested microphone 'Gone' (index 0) not found among [\"Mic A::0\", \"Mic "
        "B::0\"]"}},
      {"a Continuity default is skipped and Continuity devices are left out",
       {mic("a", "Mic A"), mic("p", "Phone", Transport::ContinuityCapture), mic("b", "Mic B")},
       "p",
       std::nullopt,
       {"Mic A::0", "Mic B::0"},
       {"[INFO] [recording-actor] Skipping Continuity device 'Phone' as automatic default input",
        "[INFO] [recording-actor] Excluding Continuity microphones from automatic fallback: [\"Phone\"]"}},
      {"a requested Continuity device is tried first",
       {mic("a", "Mic A"), mic("p", "Phone", Transport::ContinuityCaptureWired)},
       "a",
       "Phone::0",
       {"Phone::0", "Mic A::0"}},
      {"same names count among inputs only",
       {mic("x1", "USB"),
        [] {
          // Turns the middle "USB" device into an output with no input channels. It takes no
          // number, so "USB::1" means x2 and not this one. As x2 is both requested and default,
          // the case also shows that it is listed once.
          auto d = mic("out", "USB");
          d.input_channels = 0;
          return d;
        }(),
        mic("x2", "USB")},
       "x2",
       "USB::1",
       {"USB::1", "USB::0"}},
      {"a listed name with blanks at its ends is its own device, requested or default",
       {mic("plain", "Mic"), mic("lead", " Mic"), mic("tail", "Mic ")},
       "tail",
       " Mic::0",
       {" Mic::0", "Mic ::0", "Mic::0"}},
  };
  for (const auto& c : cases) {
    // Every case gets its own audio system, layer and capture, so devices and defaults from one
    // row cannot leak into the next. The fixture's audio_ stays unused here and just the counter
    // is shared.
    audio::SimulatedAudioSystem audio;
    for (const auto& d : c.devices) audio.add_device(d);
    audio.set_default_from_outside(c.default_key);
    DeviceLayer layer(audio, 1);
    MicrophoneCapture capture(layer, counter_);
    testing::LogCapture logs;
    EXPECT_EQ(ids(capture.ordered_candidates(c.requested)), c.order) << c.what;
    for (const auto& line : c.logged) EXPECT_EQ(logs.matching(line).size(), 1u) << c.what << ": " << line;
  }
}

// No device exists in either call. Without a request the missing default is reported; with a
// request the error says that no candidate was found at all.
TEST_F(CaptureTest, nothing_to_try_is_its_own_error) {
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  EXPECT_EQ(capture_.start_capture_with_streaming(std::nullopt, tx).error(), "No default input device");
  EXPECT_EQ(capture_.start_capture_with_streaming("Mic::0", tx).error(), "No suitable input device");
}

// The device opens and starts but delivers no callback, so the capture gives up only when the
// readiness time has passed. The error names the failure twice: once as the summary over all
// candidates, then as the text of this single attempt.
TEST_F(CaptureTest, a_silent_device_fails_at_the_readiness_time_and_its_hog_claim_is_released) {
  auto silent = mic("s", "Silent Mic");
  silent.delivery = audio::Delivery::Never;
  // Equal to the process id given to layer_, which is why the release is allowed and shows up as
  // "toggle_hog s" in the recorded calls.
  silent.hog_owner = 4242;  // this process took it
  audio_.add_device(silent);
  audio_.set_default_from_outside("s");
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = capture_.start_capture_with_streaming(std::nullopt, tx);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Microphone did not start capturing audio within 1500ms after trying available devices: 'Silent Mic': "
      "Microphone did not start capturing audio within 1500ms for 'Silent Mic'");
  EXPECT_GE(elapsed, 1500ms);
  // The upper bound also rules out a second wait on the same device: two readiness periods would
  // take at least 3000ms.
  EXPECT_LT(elapsed, 2500ms);
  EXPECT_EQ(audio_.calls(), (std::vector<std::string>{"toggle_hog s"}));
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
}

// The first candidate fails when its config is read. The second refuses the fixed low-latency
// buffer, is opened again with the default size, and wins. The counter follows the lifetime of the
// stream object, not that of the capture.
TEST_F(CaptureTest, failing_candidates_fall_back_and_the_winner_is_counted_until_dropped) {
  auto broken = mic("a", "Broken Mic");
  broken.config_error = audio::AudioError{-1, "no config"};
  auto picky = mic("b", "Picky Mic");
  picky.fixed_buffer_error = audio::AudioError{-2, "buffer refused"};
  picky.volumes = {0.4f};
  audio_.add_device(broken);
  audio_.add_device(picky);
  audio_.set_default_from_outside("a");
  testing::LogCapture logs;
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  // The broken microphone is both the request and the default but is one candidate, so the working
  // one is logged as 2 of 2.
  auto r = capture_.start_capture_with_streaming("Broken Mic::0", tx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->device_id, "Picky Mic::0");
  EXPECT_EQ(r->sample_rate, 16000u);
  EXPECT_EQ(r->stream->tag(), "recording-actor");
  EXPECT_EQ(counter_->count.load(), 1u);
  // The default buffer size after the low-latency one was refused; the gain raised to full.
  EXPECT_EQ(audio_.last_stream_config()->buffer, audio::BufferSize::Default);
  EXPECT_EQ(audio_.calls(), (std::vector<std::string>{"set_input_volume b 0 1.00"}));
  EXPECT_EQ(logs.matching("Microphone 'Broken Mic' (Broken Mic::0) was not usable: Failed to get config for "
                          "'Broken Mic': no config")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("Trying fallback microphone 'Picky Mic' (2/2)").size(), 1u);
  EXPECT_EQ(logs.matching("Falling back to responsive microphone 'Picky Mic' (Picky Mic::0)").size(), 1u);
  EXPECT_EQ(logs.matching("[mic] SafeStream::new tag=recording-actor active_input_streams 0 -> 1").size(),
            1u);
  // Dropping the stream closes the device, lowers the counter and writes the log line before reset
  // returns, so the checks below need no waiting.
  r->stream.reset();
  EXPECT_EQ(logs.matching("[mic] SafeStream::drop tag=recording-actor active_input_streams 1 -> 0").size(),
            1u);
  EXPECT_EQ(counter_->count.load(), 0u);
  EXPECT_EQ(audio_.open_stream_count(), 0u);
}

// Each device fails at a later stage than the one before it: reading the config, building the
// stream, starting it, and waiting for audio. Only the last one costs the full readiness time.
TEST_F(CaptureTest, every_failed_attempt_gives_its_own_text_and_the_final_error_joins_them_in_order) {
  auto no_config = mic("a", "A");
  no_config.config_error = audio::AudioError{-1, "no config"};
  auto no_stream = mic("b", "B");
  no_stream.open_error = audio::AudioError{-2, "no stream"};
  auto no_start = mic("c", "C");
  no_start.play_error = audio::AudioError{-3, "no start"};
  auto silent = mic("d", "D");
  silent.delivery = audio::Delivery::Never;
  // Insertion order matters: "a" is the default and comes first, and the others follow in list
  // order, which gives the joined error its order and makes "D" the fourth of four.
  for (const auto& d : {no_config, no_stream, no_start, silent}) audio_.add_device(d);
  audio_.set_default_from_outside("a");
  testing::LogCapture logs;
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  auto r = capture_.start_capture_with_streaming(std::nullopt, tx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Microphone did not start capturing audio within 1500ms after trying available devices: "
            "'A': Failed to get config for 'A': no config; "
            "'B': Failed to build input stream for 'B': no stream; "
            "'C': Failed to start input stream for 'C': no start; "
            "'D': Microphone did not start capturing audio within 1500ms for 'D'");
  EXPECT_EQ(logs.matching("[ERROR] [recording-actor] Failed to get config for device 'A': no config").size(),
            1u);
  // An open error hits the low-latency attempt and the default-size attempt alike. The first is
  // logged as this warning, while the final error carries a single text for "B".
  EXPECT_EQ(
      logs.matching("[WARN] [recording-actor] Low-latency stream config failed for 'B': Failed to build "
                    "input stream for 'B': no stream. Falling back to default config.")
          .size(),
      1u);
  EXPECT_EQ(logs.matching("[WARN] [recording-actor] Trying fallback microphone 'D' (4/4)").size(), 1u);
  EXPECT_EQ(logs.matching("was not usable").size(), 4u);
  // Nothing of the failed attempts is left open or counted.
  EXPECT_EQ(audio_.open_stream_count(), 0u);
  EXPECT_EQ(counter_->count.load(), 0u);
}

// Nothing reads from rx during the take, so the queue fills at 64 chunks and later ones are
// refused. The take's own buffer must go on growing regardless, because it holds the recording
// that is encoded in the end.
TEST_F(CaptureTest, a_stalled_queue_drops_the_65th_chunk_with_one_warning_and_the_take_stays_whole) {
  audio_.add_device(mic("a", "Mic A"));
  audio_.set_default_from_outside("a");
  testing::LogCapture logs;
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  auto r = capture_.start_capture_with_streaming(std::nullopt, std::move(tx));
  ASSERT_TRUE(r) << r.error();
  // 100 chunks of 320 frames at twenty times real time.
  for (int i = 0; i < 200; ++i) {
    std::lock_guard guard(r->samples->mu);
    if (r->samples->samples.size() >= 100 * 320) break;
    std::this_thread::sleep_for(10ms);
  }
  // Pausing stops the supply before the sizes are compared. The checks that follow are on whole
  // chunks and lower bounds; the exact count of dropped chunks is checked only after the stream
  // has been destroyed.
  ASSERT_TRUE(r->stream->stream().pause());
  std::size_t taken;
  {
    std::lock_guard guard(r->samples->mu);
    taken = r->samples->samples.size();
    EXPECT_EQ(taken % 320, 0u);
    // The device's constant 0.25 arrives as 8192 in this format. Any other value in the take would
    // mean damaged or inserted samples.
    EXPECT_TRUE(std::ranges::all_of(r->samples->samples, [](std::int16_t s) { return s == 8192; }));
  }
  EXPECT_GT(taken, 64u * 320);
  EXPECT_EQ(rx.pending(), 64u);
  // One warning for the whole take, also once the stream is gone.
  r->stream.reset();
  // With no callback left in flight, the capture's own count is every chunk of the take that the
  // full queue refused.
  ASSERT_TRUE(r->realtime_dropped);
  {
    std::lock_guard guard(r->samples->mu);
    // With exactly 100 chunks in the take this is 32000 / 320 - 64 = 36 refused chunks.
    EXPECT_EQ(r->realtime_dropped->load(), r->samples->samples.size() / 320 - 64);
  }
  EXPECT_EQ(
      logs.matching("[WARN] [recording-actor] Realtime PCM queue is full; dropping audio frames to avoid "
                    "unbounded memory growth")
          .size(),
      1u);
  // Counts warnings about the queue whatever their wording. Other lines that mention it may exist
  // at another level, but a second warning may not.
  std::size_t warnings = 0;
  for (const auto& line : logs.matching("Realtime PCM queue"))
    warnings += line.find("[WARN]") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

// Several channels are averaged into one sample per frame, and fractions are cut toward zero. The
// cases cover the places where sign, range or a missing channel could make a format go wrong.
TEST(MonoConversion, follows_each_formats_rule_per_frame) {
  using audio::InputBuffer;
  // InputBuffer only views the samples, so keep holds them while the conversion reads. The next
  // call replaces them; the result is a separate vector and stays valid.
  auto f32 = [](std::vector<float> v, std::uint16_t ch) {
    static std::vector<float> keep;
    keep = std::move(v);
    return to_mono_i16(InputBuffer{std::span<const float>(keep), ch});
  };
  auto i16 = [](std::vector<std::int16_t> v, std::uint16_t ch) {
    static std::vector<std::int16_t> keep;
    keep = std::move(v);
    return to_mono_i16(InputBuffer{std::span<const std::int16_t>(keep), ch});
  };
  auto u16 = [](std::vector<std::uint16_t> v, std::uint16_t ch) {
    static std::vector<std::uint16_t> keep;
    keep = std::move(v);
    return to_mono_i16(InputBuffer{std::span<const std::uint16_t>(keep), ch});
  };
  using V = std::vector<std::int16_t>;
  // The channels are averaged before scaling: 0.5 and -0.5 cancel to silence.
  EXPECT_EQ(f32({0.5f, -0.5f}, 2), V{0});
  // The scale is 32767, so -1.0 gives -32767. Values beyond full scale are clamped to the limits
  // of the type, and 0.00004 * 32767 = 1.31 becomes 1.
  EXPECT_EQ(f32({1.0f, -1.0f, 2.0f, -2.0f, 0.00004f}, 1), (V{32767, -32767, 32767, -32768, 1}));
  EXPECT_EQ(f32({-0.00004f, 0.5f}, 1), (V{-1, 16383}));  // truncated toward zero
  // Not a number is silence (the sanitizer run traps the conversion otherwise).
  EXPECT_EQ(f32({std::nanf(""), 0.25f, std::nanf(""), std::nanf("")}, 1), (V{0, 8191, 0, 0}));
  // One channel that is not a number makes the average not a number too, so the whole frame is
  // silent, although the other channel holds 0.5.
  EXPECT_EQ(f32({std::nanf(""), 0.5f}, 2), V{0});
  EXPECT_EQ(i16({3, 4}, 2), V{3});
  EXPECT_EQ(i16({-3, -4, 7}, 2), (V{-3, 3}));  // a short last frame still divides by two
  // The sum 65534 does not fit in 16 bits, so adding must happen in a wider type before the
  // division by two.
  EXPECT_EQ(i16({32767, 32767, -32768, -32768}, 2), (V{32767, -32768}));
  // Unsigned samples are centred on 32768, which therefore maps to 0.
  EXPECT_EQ(u16({0, 65535, 32768}, 1), (V{-32768, 32767, 0}));
  // Centring comes before averaging: (-32768 - 32767) / 2 = -32767.5, cut to -32767. Averaging the
  // raw values first would give 0 and then -32768.
  EXPECT_EQ(u16({0, 1}, 2), V{-32767});
  // The buffer is a fiftieth of a second, or 20ms: 48000 / 50 = 960, while 6449 / 50 = 128.98 is
  // cut to 128.
  EXPECT_EQ(low_latency_buffer_frames(48000), 960u);
  EXPECT_EQ(low_latency_buffer_frames(6449), 128u);
  EXPECT_EQ(low_latency_buffer_frames(44100), 882u);
}

// Takes the same path as the simulated tests on a running server, then removes the microphone
// during the take. The loss must be reported through the stream, yet the samples recorded until
// then must stay usable.
TEST(CaptureOnTheSoundServer, the_virtual_microphone_is_heard_and_its_loss_mid_take_keeps_the_audio) {
  test::PulseServer server;
  ASSERT_TRUE(server.ready()) << server.failure();
  audio::PulseAudioSystem audio(server.address());
  DeviceLayer layer(audio, ::getpid());
  auto counter = std::make_shared<InputStreamCounter>();
  MicrophoneCapture capture(layer, counter);
  // Set to half before the capture starts, so that the full gain read back later can only come
  // from the capture.
  ASSERT_TRUE(audio.set_input_volume("zmic", 0, 0.5f));
  auto [tx, rx] = pcm_queue(kRealtimeQueueCapacity);
  auto r = capture.start_capture_with_streaming("Zarn Virtual Mic::0", tx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sample_rate, 48000u);
  EXPECT_EQ(r->device_id, "Zarn Virtual Mic::0");
  // The gain guard raised the half-open microphone to full.
  EXPECT_NEAR(audio.input_volume("zmic", 0).value().value_or(0), 1.0, 0.01);
  EXPECT_TRUE(layer.default_input_running().value().value_or(false));
  std::this_thread::sleep_for(500ms);
  server.unload(server.module_of("zmic"));
  // The loss is reported asynchronously, so this polls for up to 100 * 20ms = 2s and stops as soon
  // as the error is seen.
  for (int i = 0; i < 100 && !r->stream->mic_error(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(r->stream->mic_error());
  EXPECT_GT(r->stream->last_callback_ms(), 0u);
  std::vector<float> take;
  {
    std::lock_guard guard(r->samples->mu);
    take = test::to_float(r->samples->samples);
  }
  // Asks for 19200 samples, or 0.4s, of the 0.5s waited, leaving 100ms for the stream to get
  // going.
  EXPECT_GT(take.size(), 48000u * 4 / 10);
  EXPECT_NEAR(test::tone_frequency(take, 48000), 440.0, 4.4);
  // 0.354 is 0.5 divided by the square root of two, the level of a sine with amplitude 0.5. Taking
  // the median over 20ms blocks keeps a few odd blocks at the start or the loss from moving the
  // result.
  EXPECT_NEAR(test::median_block_rms(take, 960), 0.354, 0.04);
  // The chunks went to the realtime queue as well.
  auto first = rx.receive(100ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 960u);
  // What the take kept of the lost device still makes a file the standard tools accept.
  r->stream.reset();
  EXPECT_EQ(counter->count.load(), 0u);
  testing::TempDir dir;
  std::vector<std::int16_t> samples;
  {
    std::lock_guard guard(r->samples->mu);
    samples = r->samples->samples;
  }
  auto file = encode_to_opus(samples, r->sample_rate, dir.path());
  ASSERT_TRUE(file) << file.error();
  const auto decoded = test::decode_with_standard_tools(*file, dir.path());
  ASSERT_TRUE(decoded.accepted()) << decoded.info;
  // The take is already at 48000 Hz, the rate of the decoded audio, so the lengths compare
  // directly, within one 20ms frame.
  EXPECT_NEAR(static_cast<double>(decoded.pcm.size()), static_cast<double>(samples.size()), 960);
}

// A take as the dictation capture builds it (each buffer made mono i16 and appended), from the
// sound server at several rates, layouts, formats and callback sizes, then encoded: the standard
// tools accept the file, it decodes to the take's length within one frame, and the tone survives
// unbroken.
struct ChainCase {
  const char* source;
  std::uint32_t rate;
  std::uint16_t channels;
  audio::SampleFormat format;
  // Requested as a fixed buffer size and then demanded of every callback. Sizes such as 441 frames
  // at 16000 Hz are not whole multiples of 20ms, so callbacks and encoder frames do not line up.
  std::uint32_t frames;
};

// All parameter cases share one server, which is started once for the suite and stopped after the
// last case. Besides the microphones listed here the cases also open "zmic", which the server
// provides itself.
class TakeOnTheSoundServer : public ::testing::TestWithParam<ChainCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test::PulseServer>(
        std::vector<test::VirtualMic>{{"zmic16", "Zarn Mic 16k", 16000, 1},
                                      {"zmic44", "Zarn Mic 44k", 44100, 2},
                                      {"zmic22", "Zarn Mic 22k", 22050, 1},
                                      {"zmic11", "Zarn Mic 11k", 11025, 2}});
  }
  static void TearDownTestSuite() { server_.reset(); }
  static inline std::unique_ptr<test::PulseServer> server_;
};

TEST_P(TakeOnTheSoundServer, the_encoded_take_decodes_to_its_length_and_keeps_the_tone) {
  ASSERT_TRUE(server_->ready()) << server_->failure();
  const auto c = GetParam();
  audio::PulseAudioSystem audio(server_->address());
  // The callback captures these four by reference from another thread. They are declared before
  // the stream so that the stream is destroyed first and no callback can outlive them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int16_t> take;
  std::vector<std::size_t> sizes;
  auto stream = audio.open_input(
      c.source, {c.channels, c.rate, c.format, audio::BufferSize::Fixed, c.frames},
      [&](const audio::InputBuffer& b) {
        // Converted before the lock is taken, so the test thread is kept out only for the append.
        auto mono = to_mono_i16(b);
        std::lock_guard guard(mu);
        sizes.push_back(mono.size());
        take.insert(take.end(), mono.begin(), mono.end());
        cv.notify_all();
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE((*stream)->play());
  {
    std::unique_lock guard(mu);
    // Waits for 1.2s of audio, for example 19200 samples at 16000 Hz, and fails after 5s instead
    // of hanging.
    ASSERT_TRUE(cv.wait_for(guard, 5s, [&] { return take.size() >= c.rate * 6 / 5; }));
  }
  ASSERT_TRUE((*stream)->pause());
  std::vector<std::int16_t> samples;
  {
    std::lock_guard guard(mu);
    samples = take;
    for (auto n : sizes) ASSERT_EQ(n, c.frames);
  }
  // One unbroken tone: no buffer lost, repeated or reordered on the way from the server. From the
  // second buffer on: a fresh server splices the first millisecond of a new record stream inside
  // its first buffer.
  const auto take_f = test::to_float(samples);
  const auto breaks = test::tone_breaks(std::span<const float>(take_f).subspan(c.frames), 440.0, c.rate);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector. Adding c.frames turns the position back into one within the whole take, as the search
  // skipped the first buffer.
  EXPECT_TRUE(breaks.empty()) << breaks.size() << " breaks, the first at sample "
                              << breaks.front() + c.frames;

  testing::TempDir dir;
  auto file = encode_to_opus(samples, c.rate, dir.path());
  ASSERT_TRUE(file) << file.error();
  const auto decoded = test::decode_with_standard_tools(*file, dir.path());
  ASSERT_TRUE(decoded.accepted()) << decoded.info;
  // Decoded audio is at 48000 Hz whatever the take's rate: 19200 samples at 16000 Hz should come
  // back as 57600.
  const double expected = static_cast<double>(samples.size()) * 48000.0 / c.rate;
  EXPECT_NEAR(static_cast<double>(decoded.pcm.size()), expected, 960);
  auto x = test::to_float(decoded.pcm);
  // Leaves out the first and last fifth, where the codec's start and end could disturb the
  // measurement. Of 57600 samples it measures 34560, beginning at 11520.
  std::span<const float> mid(x.data() + x.size() / 5, x.size() * 3 / 5);
  EXPECT_NEAR(test::tone_frequency(mid, 48000), 440.0, 4.4);
  // A peak close to full scale would mean that the tone was clipped on the way.
  EXPECT_LT(test::peak(mid), 0.99);
}

INSTANTIATE_TEST_SUITE_P(RatesAndCallbackSizes, TakeOnTheSoundServer,
                         ::testing::Values(ChainCase{"zmic", 48000, 1, audio::SampleFormat::F32, 960},
                                           ChainCase{"zmic", 48000, 1, audio::SampleFormat::I16, 128},
                                           ChainCase{"zmic16", 16000, 1, audio::SampleFormat::I16, 320},
                                           ChainCase{"zmic16", 16000, 1, audio::SampleFormat::U16, 441},
                                           ChainCase{"zmic44", 44100, 2, audio::SampleFormat::F32, 882},
                                           ChainCase{"zmic44", 44100, 2, audio::SampleFormat::U16, 2048},
                                           ChainCase{"zmic22", 22050, 1, audio::SampleFormat::F32, 441},
                                           ChainCase{"zmic11", 11025, 2, audio::SampleFormat::I16, 220}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so the name joins rate, channels, format and frames. Two
                           // cases equal in all four would clash.
                           const auto& c = info.param;
                           return std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch_" +
                                  std::string(audio::sample_format_name(c.format)) + "_" +
                                  std::to_string(c.frames) + "frames";
                         });

}  // namespace
}  // namespace zarn::audio_devices
