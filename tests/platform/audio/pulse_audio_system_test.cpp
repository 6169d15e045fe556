/*
 * Runs PulseAudioSystem against private sound servers whose microphones come and go on command,
 * checking device listing, capture, events, volume and behaviour when the server hangs or dies.
 * Captured buffers and errors reach a Recorder, and device events reach a Heard, through callbacks
 * that run while the test thread is blocked waiting, so both guard their state with a mutex and
 * signal a condition variable. Tests declare these collectors before the stream or subscription
 * that calls into them, so the collectors are destroyed last. Most tests share a fixture's server;
 * those that freeze, restart or destroy one start their own.
 */
#include "platform/audio/pulse_audio_system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/pulse_server.hpp"
#include "support/signal.hpp"

namespace zarn::audio {
namespace {

using namespace std::chrono_literals;
using test::PulseServer;
using test::VirtualMic;

// Everything one stream delivered, with the sizes and times of its callbacks.
struct Recorder {
  // Guards the vectors below. The test thread takes it too before reading them directly, outside
  // wait().
  std::mutex mu;
  std::condition_variable cv;
  std::vector<float> samples;
  // One entry per callback, in frames rather than samples, so a stereo buffer of 1764 samples
  // counts as 882.
  std::vector<std::size_t> frames_per_callback;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<StreamError> errors;
  std::uint16_t channels = 1;

  // The callback keeps a pointer to this Recorder, so the Recorder must stay in place and outlive
  // the stream it was given to.
  DataCallback data() {
    return [this](const InputBuffer& b) {
      std::lock_guard guard(mu);
      // The buffer holds one of three sample types. All are brought to floats around zero, so the
      // tone checks need not know the stream's format.
      std::visit(
          [&](auto span) {
            for (auto v : span) {
              using V = std::remove_cvref_t<decltype(v)>;
              if constexpr (std::is_same_v<V, float>) {
                samples.push_back(v);
              } else if constexpr (std::is_same_v<V, std::int16_t>) {
                // Full scale is 32768: -32768 becomes -1.0 and 16384 becomes 0.5.
                samples.push_back(static_cast<float>(v) / 32768.0f);
              } else {
                // Unsigned samples are centred on 32768, so 32768 becomes 0.0, 0 becomes -1.0 and
                // 49152 becomes 0.5.
                samples.push_back((static_cast<float>(v) - 32768.0f) / 32768.0f);
              }
            }
            frames_per_callback.push_back(span.size() / b.channels);
          },
          b.samples);
      times.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
    };
  }
  ErrorCallback error() {
    return [this](const StreamError& e) {
      std::lock_guard guard(mu);
      errors.push_back(e);
      cv.notify_all();
    };
  }
  // Blocks until the predicate holds or the time is up, and returns whether it held. The predicate
  // runs with mu locked, so it may read the vectors freely but must not lock mu itself.
  template <class Pred>
  bool wait(std::chrono::milliseconds within, Pred pred) {
    std::unique_lock guard(mu);
    return cv.wait_for(guard, within, [&] { return pred(*this); });
  }
};

// The device events a subscription has heard so far.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DeviceEvent> events;

  // Like the Recorder's callbacks, this captures the object's address, so the subscription has to
  // end before the Heard does.
  std::function<void(DeviceEvent)> listener() {
    return [this](DeviceEvent e) {
      std::lock_guard guard(mu);
      events.push_back(e);
      cv.notify_all();
    };
  }
  // Looks through everything heard so far, so an event that arrived before the call counts as
  // well. Nothing is consumed: to wait for a second event of the same kind, call clear() before
  // causing it.
  bool wait_for(DeviceEvent e, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock guard(mu);
    return cv.wait_for(guard, timeout, [&] { return std::ranges::find(events, e) != events.end(); });
  }
  void clear() {
    std::lock_guard guard(mu);
    events.clear();
  }
};

// Gives each test a fresh server and a client connected to its address, so modules loaded or
// defaults changed in one test don't reach the next.
class PulseAudioSystemTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that never came up.
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.failure(); }

  // Must stay declared before audio_: members are built in order, so the address exists when
  // audio_ asks for it, and the server is destroyed after its client.
  PulseServer server_{{{"zmic16", "Zarn Mic 16k", 16000, 1}, {"zmic44", "Zarn Mic 44k", 44100, 2}}};
  PulseAudioSystem audio_{server_.address()};
};

TEST_F(PulseAudioSystemTest, lists_microphones_by_name_hides_monitors_and_marks_outputs) {
  auto devices = audio_.devices();
  ASSERT_TRUE(devices) << devices.error().text;
  std::vector<std::string> keys;
  for (const auto& d : *devices) {
    keys.push_back(d.key);
    EXPECT_EQ(d.key.find(".monitor"), std::string::npos) << d.key;
  }
  // Three microphones and the speakers make four. With zmic first and zmic16 second, zmic44 is at
  // index 2.
  ASSERT_GE(devices->size(), 4u);
  // Inputs first, in the server's order, then the outputs.
  EXPECT_EQ((*devices)[0].key, "zmic");
  EXPECT_EQ((*devices)[0].name, "Zarn Virtual Mic");
  EXPECT_EQ((*devices)[0].input_channels, 1u);
  EXPECT_EQ((*devices)[2].key, "zmic44");
  EXPECT_EQ((*devices)[2].input_channels, 2u);
  // Searched by key rather than by index, because only the order of the inputs is fixed here.
  auto speakers = std::ranges::find(*devices, std::string("zspk"), &DeviceInfo::key);
  ASSERT_NE(speakers, devices->end());
  EXPECT_EQ(speakers->name, "Zarn Speakers");
  EXPECT_EQ(speakers->input_channels, 0u);

  auto def = audio_.default_input();
  ASSERT_TRUE(def);
  // The result has two layers: the call may fail, or succeed with no default set. An absent
  // default turns into an empty string and so fails the comparison.
  EXPECT_EQ(def->value_or(""), "zmic");
  auto config = audio_.default_input_config("zmic44");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->format, SampleFormat::I16);  // the feed's s16le, the nearest of the three formats
  EXPECT_EQ(audio_.transport("zmic").value_or(Transport::Unknown), Transport::Virtual);
  // No exclusive use on the server: nobody holds a device, and a release is refused.
  EXPECT_EQ(audio_.hog_owner("zmic").value_or(0), -1);
  EXPECT_FALSE(audio_.toggle_hog("zmic"));
  // A monitor is no microphone.
  EXPECT_FALSE(audio_.default_input_config("zmicfeed.monitor"));
}

TEST_F(PulseAudioSystemTest, a_source_reports_the_nearest_of_the_three_formats_to_its_own) {
  struct Case {
    const char* server_format;
    SampleFormat reported;
  };
  // Samples of 16 bits or fewer are reported as I16, whatever their encoding or byte order; wider
  // integers and floats are reported as F32.
  const Case cases[] = {{"u8", SampleFormat::I16},      {"alaw", SampleFormat::I16},
                        {"s16be", SampleFormat::I16},   {"s24le", SampleFormat::F32},
                        {"s32le", SampleFormat::F32},   {"float32le", SampleFormat::F32},
                        {"s24-32le", SampleFormat::F32}};
  for (const auto& c : cases) {
    const std::string sink = std::string("zfeed_") + c.server_format;
    const std::string mic = std::string("zmic_") + c.server_format;
    server_.pactl({"load-module", "module-null-sink", "sink_name=" + sink,
                   "format=" + std::string(c.server_format), "rate=48000", "channels=1"});
    // The null sink's own monitor would be refused as a microphone, so a remapped source over it
    // presents the same format as an ordinary input.
    server_.pactl(
        {"load-module", "module-remap-source", "source_name=" + mic, "master=" + sink + ".monitor"});
    auto config = audio_.default_input_config(mic);
    ASSERT_TRUE(config) << c.server_format << ": " << config.error().text;
    EXPECT_EQ(config->format, c.reported) << c.server_format;
  }
}

struct StreamCase {
  const char* source;
  std::uint32_t rate;
  std::uint16_t channels;
  SampleFormat format;
  // Frames per callback, not samples: 882 stereo frames are 1764 samples.
  std::uint32_t frames;
};

// Combines the fixture's server and client with a parameter, which TestWithParam could not do as
// it brings its own base class.
class PulseStreamTest : public PulseAudioSystemTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PulseStreamTest, fixed_buffers_arrive_whole_at_real_time_pace_and_carry_the_tone) {
  const auto c = GetParam();
  Recorder rec;
  StreamConfig config{c.channels, c.rate, c.format, BufferSize::Fixed, c.frames};
  auto stream = audio_.open_input(c.source, config, rec.data(), rec.error());
  ASSERT_TRUE(stream) << stream.error().text;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE((*stream)->play());
  // Samples are interleaved, so a second of 44100 Hz stereo is 88200 of them.
  const std::size_t want = c.rate * c.channels;  // one second
  ASSERT_TRUE(rec.wait(5s, [&](Recorder& r) { return r.samples.size() >= want; }));
  // Taken before pause(), so the time needed to stop the stream doesn't count towards the pace.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Pausing comes before locking rec.mu. The data callback needs that mutex, so holding it across
  // pause() could stall a pause that waits for a running callback.
  ASSERT_TRUE((*stream)->pause());
  std::lock_guard guard(rec.mu);
  for (auto n : rec.frames_per_callback) ASSERT_EQ(n, c.frames);
  // Paced like a microphone, not rendered ahead: a second of audio takes most of a second.
  EXPECT_GT(elapsed, 800ms);
  // The mono channel (or the first of each frame) carries the 440 Hz tone at the feed's level.
  std::vector<float> first;
  for (std::size_t i = 0; i < rec.samples.size(); i += c.channels) first.push_back(rec.samples[i]);
  // Skips the first quarter so that start-up silence or a partial tone doesn't weigh on the
  // measurement: of 48000 frames the last 36000 remain. The span points into first, which must not
  // change afterwards.
  std::span<const float> tail(first.data() + first.size() / 4, first.size() - first.size() / 4);
  // The tolerance is one percent of 440 Hz.
  EXPECT_NEAR(test::tone_frequency(tail, c.rate), 440.0, 4.4);
  // Blocks last 20 ms, 960 frames at 48000 Hz. A sine of amplitude 0.5 has an RMS of about 0.354,
  // and the median keeps a few odd blocks from deciding the result.
  EXPECT_NEAR(test::median_block_rms(tail, c.rate / 50), 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_TRUE(rec.errors.empty());
}

// The sizes include ones that are no whole number of milliseconds, such as 128 frames at 48000 Hz
// (about 2.7 ms) and 441 at 16000 Hz (about 27.6 ms), so buffers can't be cut right by rounding to
// milliseconds.
INSTANTIATE_TEST_SUITE_P(RatesAndBuffers, PulseStreamTest,
                         ::testing::Values(StreamCase{"zmic", 48000, 1, SampleFormat::F32, 960},
                                           StreamCase{"zmic", 48000, 1, SampleFormat::I16, 128},
                                           StreamCase{"zmic16", 16000, 1, SampleFormat::I16, 320},
                                           StreamCase{"zmic16", 16000, 1, SampleFormat::U16, 441},
                                           StreamCase{"zmic44", 44100, 2, SampleFormat::F32, 882},
                                           StreamCase{"zmic44", 44100, 2, SampleFormat::I16, 2048}));

TEST_F(PulseAudioSystemTest, a_microphone_unloaded_mid_stream_reports_device_not_available_once) {
  Recorder rec;
  auto stream = audio_.open_input("zmic16", {1, 16000, SampleFormat::I16, BufferSize::Fixed, 320}, rec.data(),
                                  rec.error());
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE((*stream)->play());
  // 3200 samples are 200 ms at 16000 Hz mono, which proves the stream was flowing before its
  // device is taken away.
  ASSERT_TRUE(rec.wait(3s, [](Recorder& r) { return r.samples.size() >= 3200; }));
  const auto module = server_.module_of("zmic16");
  ASSERT_FALSE(module.empty());
  server_.unload(module);
  ASSERT_TRUE(rec.wait(3s, [](Recorder& r) { return !r.errors.empty(); }));
  // Declared outside the block so the count survives while the lock does not. Sleeping with rec.mu
  // held would block the callbacks and hide a late delivery.
  std::size_t after;
  {
    std::lock_guard guard(rec.mu);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].kind, StreamErrorKind::DeviceNotAvailable);
    EXPECT_EQ(describe(rec.errors[0]), "DeviceNotAvailable");
    after = rec.samples.size();
  }
  // Nothing more is delivered, not even from the device the server picked next.
  std::this_thread::sleep_for(300ms);
  std::lock_guard guard(rec.mu);
  EXPECT_EQ(rec.samples.size(), after);
  // After the device is lost the stream can't be started again, yet pausing it still succeeds, so
  // cleanup code needs no special case.
  EXPECT_FALSE((*stream)->play());
  EXPECT_TRUE((*stream)->pause());
}

TEST_F(PulseAudioSystemTest, listeners_hear_default_and_device_list_changes) {
  Heard heard;
  auto sub = audio_.subscribe(heard.listener());
  ASSERT_TRUE(sub);
  server_.set_default_source("zmic16");
  EXPECT_TRUE(heard.wait_for(DeviceEvent::DefaultInputChanged));
  // Both a failed call and a missing default collapse to an empty string, which can't match the
  // expected name.
  EXPECT_EQ(audio_.default_input().value_or(std::nullopt).value_or(""), "zmic16");
  server_.load_mic({"zmic8", "Zarn Mic 8k", 8000, 1});
  EXPECT_TRUE(heard.wait_for(DeviceEvent::DevicesChanged));

  // Our own change reaches the server and the listeners alike.
  heard.clear();
  // Clearing first matters: the DefaultInputChanged from the earlier switch to zmic16 would
  // otherwise satisfy the wait below.
  ASSERT_TRUE(audio_.set_default_input("zmic44"));
  EXPECT_EQ(server_.default_source(), "zmic44");
  EXPECT_TRUE(heard.wait_for(DeviceEvent::DefaultInputChanged));
  // No such device, and a monitor is none either: the default stays.
  EXPECT_FALSE(audio_.set_default_input("nothing-here"));
  EXPECT_FALSE(audio_.set_default_input("zmicfeed.monitor"));
  EXPECT_EQ(server_.default_source(), "zmic44");

  // A listener that is gone is never called again. The server tells its changes in their order
  // and every listener hears each in one pass: once a listener subscribed afterwards hears the
  // next change, the gone one would have heard the change made while it was gone.
  sub->reset();
  heard.clear();
  server_.set_default_source("zmic");
  Heard later;
  auto again = audio_.subscribe(later.listener());
  ASSERT_TRUE(again);
  server_.set_default_source("zmic16");
  EXPECT_TRUE(later.wait_for(DeviceEvent::DefaultInputChanged));
  std::lock_guard guard(heard.mu);
  EXPECT_TRUE(heard.events.empty());
}

TEST_F(PulseAudioSystemTest, volume_elements_are_the_whole_device_then_its_channels) {
  // Element 0 addresses the whole device, and channels count from 1. Setting element 0 to 0.5 sets
  // both channels; raising channel 2 to 0.8 leaves channel 1 at 0.5, and element 0 then reads 0.8.
  ASSERT_TRUE(audio_.set_input_volume("zmic44", 0, 0.5f));
  EXPECT_NEAR(audio_.input_volume("zmic44", 0).value().value_or(-1), 0.5, 0.01);
  ASSERT_TRUE(audio_.set_input_volume("zmic44", 2, 0.8f));
  EXPECT_NEAR(audio_.input_volume("zmic44", 1).value().value_or(-1), 0.5, 0.01);
  EXPECT_NEAR(audio_.input_volume("zmic44", 2).value().value_or(-1), 0.8, 0.01);
  EXPECT_NEAR(audio_.input_volume("zmic44", 0).value().value_or(-1), 0.8, 0.01);  // the loudest channel
  // A mono device has no second channel.
  EXPECT_TRUE(audio_.input_volume("zmic", 1).value().has_value());
  // A missing element on a known device is a successful call with an empty value; an unknown
  // device is an error.
  EXPECT_FALSE(audio_.input_volume("zmic", 2).value().has_value());
  EXPECT_FALSE(audio_.input_volume("nothing-here", 0));
}

TEST_F(PulseAudioSystemTest, running_means_our_playing_stream_and_somewhere_any_stream) {
  auto idle = audio_.running_state("zmic16");
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->running);
  Recorder rec;
  auto stream = audio_.open_input("zmic16", {1, 16000, SampleFormat::I16, BufferSize::Default, 0}, rec.data(),
                                  rec.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  // play() returning doesn't prove that audio flows, so the state is asked for only after the
  // first samples.
  ASSERT_TRUE(rec.wait(3s, [](Recorder& r) { return !r.samples.empty(); }));
  auto busy = audio_.running_state("zmic16");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->running);
  EXPECT_TRUE(busy->running_somewhere);
  ASSERT_TRUE((*stream)->pause());
  EXPECT_FALSE(audio_.running_state("zmic16").value().running);
}

TEST(PulseAudioSystemFaults, a_hung_server_fails_each_call_at_the_bound_and_is_used_again_once_it_answers) {
  PulseServer server({}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseAudioSystem audio(server.address());
  // Connects while the server still answers, so the freeze hits a call on a working connection
  // rather than the connecting itself.
  ASSERT_TRUE(audio.devices());
  server.freeze();
  const auto t0 = std::chrono::steady_clock::now();
  auto devices = audio.devices();
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // Thawed before any assertion, since a fatal one returns at once and would leave a frozen server
  // to be torn down.
  server.thaw();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().text, "the sound server did not answer the source list in time");
  // The lower bound shows that the call really waited its full time, the upper one that it didn't
  // wait much longer.
  EXPECT_GE(elapsed, PulseAudioSystem::kCallTimeout);
  EXPECT_LT(elapsed, PulseAudioSystem::kCallTimeout + 3s);
  // The late answer to the abandoned call is ignored; the next call is answered.
  auto again = audio.devices();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->front().key, "zmic");
}

TEST(PulseAudioSystemFaults, after_the_server_restarts_calls_reconnect_and_listeners_hear_it_again) {
  PulseServer server({{"zmic16", "Zarn Mic 16k", 16000, 1}}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  PulseAudioSystem audio(server.address());
  Heard heard;
  auto sub = audio.subscribe(heard.listener());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(server.restart()) << server.failure();
  // The lost connection is news to the listeners: the devices went with it.
  EXPECT_TRUE(heard.wait_for(DeviceEvent::DevicesChanged));
  // Drops what the outage caused, so the DefaultInputChanged awaited below can only come from
  // after this point.
  heard.clear();
  auto devices = audio.devices();
  ASSERT_TRUE(devices) << devices.error().text;
  EXPECT_EQ(devices->front().key, "zmic");
  // The new connection carries the subscription again.
  server.set_default_source("zmic16");
  EXPECT_TRUE(heard.wait_for(DeviceEvent::DefaultInputChanged));
}

TEST(PulseAudioSystemFaults, no_server_is_connection_refused_and_a_dead_server_fails_the_stream) {
  {
    PulseAudioSystem absent("unix:/nonexistent/zarn/pulse.sock");
    auto devices = absent.devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().text, "Connection refused");
  }
  // Held by pointer so the server can be destroyed in mid-test while the client and its stream
  // live on.
  auto server = std::make_unique<PulseServer>();
  ASSERT_TRUE(server->ready()) << server->failure();
  PulseAudioSystem audio(server->address());
  Recorder rec;
  auto stream = audio.open_input("zmic", {1, 48000, SampleFormat::F32, BufferSize::Fixed, 960}, rec.data(),
                                 rec.error());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(rec.wait(3s, [](Recorder& r) { return !r.samples.empty(); }));
  server.reset();
  ASSERT_TRUE(rec.wait(3s, [](Recorder& r) { return !r.errors.empty(); }));
  {
    std::lock_guard guard(rec.mu);
    // Losing the whole server is a Backend error, unlike a single unloaded microphone, which
    // reports DeviceNotAvailable.
    EXPECT_EQ(rec.errors[0].kind, StreamErrorKind::Backend);
  }
  EXPECT_FALSE(audio.devices());
}

}  // namespace
}  // namespace zarn::audio
