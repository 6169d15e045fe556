/*
 * Opens input streams on simulated devices and checks what reaches their callbacks. A helper
 * builds a 16 kHz mono device with a constant signal, and the tests vary its delivery or give it
 * errors to return. The streaming tests add devices, open streams, call play and then sleep so
 * that another thread can deliver. Callbacks write only to atomics, because the test thread reads
 * the results while delivery may still be going on.
 */
#include "platform/audio/simulated_audio_system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zarn::audio {
namespace {

using namespace std::chrono_literals;

SimulatedDevice mic(std::string key, Delivery delivery = Delivery::Paced) {
  SimulatedDevice d;
  d.key = key;
  d.name = key;
  d.config = {1, 16000, SampleFormat::I16};
  d.delivery = delivery;
  d.speed = 10;
  d.signal = [](std::uint64_t, unsigned) { return 0.25f; };
  return d;
}

TEST(SimulatedAudioSystem, delivers_exact_buffers_on_its_own_thread_and_never_when_told) {
  SimulatedAudioSystem audio;
  audio.add_device(mic("a"));
  audio.add_device(mic("silent", Delivery::Never));
  std::atomic<int> calls{0};
  std::atomic<bool> wrong_size{false};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  // 333 frames at 16 kHz last 20.8125 ms, not a whole number of milliseconds, so rounding a buffer
  // to whole milliseconds would show as a wrong size.
  auto stream = audio.open_input(
      "a", {1, 16000, SampleFormat::I16, BufferSize::Fixed, 333},
      [&](const InputBuffer& b) {
        auto s = std::get<std::span<const std::int16_t>>(b.samples);
        // The constant signal of 0.25 scaled by 32768 gives 8192 in 16-bit samples.
        if (s.size() != 333 || s[0] != 8192) wrong_size = true;
        if (std::this_thread::get_id() == caller) on_caller = true;
        ++calls;
      },
      nullptr);
  ASSERT_TRUE(stream);
  std::atomic<int> silent_calls{0};
  auto silent = audio.open_input(
      "silent", {1, 16000, SampleFormat::I16, BufferSize::Fixed, 320},
      [&](const InputBuffer&) { ++silent_calls; }, nullptr);
  ASSERT_TRUE(silent);
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE((*silent)->play());
  std::this_thread::sleep_for(200ms);
  // Even at real pace 200 ms holds nine buffers of 20.8 ms, so more than five leaves room for a
  // slow machine.
  EXPECT_GT(calls.load(), 5);
  EXPECT_FALSE(wrong_size.load());
  EXPECT_FALSE(on_caller.load());
  EXPECT_EQ(silent_calls.load(), 0);
  // The stream that delivers nothing still counts as open.
  EXPECT_EQ(audio.open_stream_count(), 2u);
  // This resets the unique_ptr inside the result, which destroys the stream and so takes it off
  // the count.
  stream->reset();
  EXPECT_EQ(audio.open_stream_count(), 1u);
}

TEST(SimulatedAudioSystem, a_removed_device_pauses_its_stream_then_reports_it_gone) {
  SimulatedAudioSystem audio;
  audio.add_device(mic("a"));
  audio.add_device(mic("b"));
  audio.set_default_from_outside("a");
  std::atomic<int> data{0};
  std::atomic<int> errors{0};
  // Starts at a value the buffer count cannot have, so the comparison below fails if the expected
  // kind of error never comes.
  std::atomic<int> data_at_error{-1};
  auto stream = audio.open_input(
      "a", {1, 16000, SampleFormat::I16, BufferSize::Fixed, 160}, [&](const InputBuffer&) { ++data; },
      [&](const StreamError& e) {
        if (e.kind == StreamErrorKind::DeviceNotAvailable) data_at_error = data.load();
        ++errors;
      });
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(50ms);
  audio.remove_device("a");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(errors.load(), 1);
  // Equal counts mean no buffer arrived after the error was reported.
  EXPECT_EQ(data.load(), data_at_error.load());
  EXPECT_EQ(audio.default_input().value(), std::optional<std::string>("b"));
}

TEST(SimulatedAudioSystem, scripted_failures_come_back_as_given) {
  SimulatedAudioSystem audio;
  auto d = mic("a");
  d.config_error = AudioError{-10851, "bad property"};
  d.fixed_buffer_error = AudioError{-50, "buffer size refused"};
  audio.add_device(d);
  EXPECT_EQ(audio.default_input_config("a").error().status, -10851);
  EXPECT_EQ(audio.open_input("a", {1, 16000, SampleFormat::I16, BufferSize::Fixed, 320}, nullptr, nullptr)
                .error()
                .text,
            "buffer size refused");
  // The same device opens once no fixed size is asked for, so the scripted refusal touches fixed
  // buffers only.
  EXPECT_TRUE(audio.open_input("a", {1, 16000, SampleFormat::I16, BufferSize::Default, 0}, nullptr, nullptr));
  audio.fail_devices(AudioError{-1, "listing failed"});
  EXPECT_EQ(audio.devices().error().text, "listing failed");
}

}  // namespace
}  // namespace zarn::audio
