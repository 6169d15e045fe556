/*
 * Follows the recording cues from their JSON names through the MP3 clips to the sound that comes
 * out. SoundCues plays on the audio system it is given, so it runs once against a simulated one,
 * which lists its calls as text, and once against a real PulseAudio server. There a second stream
 * records the speakers' monitor, so the test can judge what was really heard.
 */
#include "sound_cues/sound_cues.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/audio/pulse_audio_system.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/pulse_server.hpp"
#include "support/signal.hpp"

namespace zarn::sound_cues {
namespace {

using namespace std::chrono_literals;

TEST(RecordingCueReader, takes_the_three_names_and_their_one_member_objects_only) {
  struct Case {
    const char* text;
    std::optional<RecordingCue> cue;
  };
  // Names match exactly, including case. The object form must have one member, so two valid names
  // together are refused.
  const Case cases[] = {
      {R"("start")", RecordingCue::Start},
      {R"("end")", RecordingCue::End},
      {R"("error")", RecordingCue::Error},
      {R"({"error":null})", RecordingCue::Error},
      {R"("stop")", std::nullopt},
      {R"("Start")", std::nullopt},
      {R"({"start":null,"end":null})", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<RecordingCue>(c.text);
    EXPECT_EQ(r ? std::optional<RecordingCue>(*r) : std::nullopt, c.cue) << c.text;
  }
  // Found at position 0, so the message has to begin with this text and may go on after it.
  EXPECT_EQ(json::read_text<RecordingCue>(R"("stop")").error().to_string().find("unknown variant `stop`"),
            0u);
  EXPECT_EQ(json::write_text(RecordingCue::End), R"("end")");
}

TEST(CueClips, are_48_khz_stereo_mp3_that_decode_to_short_sounds) {
  for (auto cue : {RecordingCue::Start, RecordingCue::End, RecordingCue::Error}) {
    auto bytes = cue_clip(cue);
    ASSERT_GT(bytes.size(), 1000u);
    auto clip = decode_mp3(bytes);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->sample_rate, 48000u);
    EXPECT_EQ(clip->channels, 2);
    // The samples are interleaved, so they are halved for two channels before dividing by the
    // rate: 57600 samples make 0.6 s.
    const double seconds = static_cast<double>(clip->samples.size()) / 2 / 48000;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 1.0);
    // The two bounds rule out a silent clip and one close to full scale.
    EXPECT_GT(test::peak(clip->samples), 0.2);
    EXPECT_LT(test::peak(clip->samples), 0.8);
  }
  // The error cue begins with an ID3v2.4 tag.
  auto error = cue_clip(RecordingCue::Error);
  EXPECT_EQ(std::string(error.begin(), error.begin() + 3), "ID3");
  // The byte after the "ID3" mark is the tag's major version.
  EXPECT_EQ(error[3], 4);
  // An MP3 frame starts with a byte of 0xFF. This filler has none, so the decoder finds no frame.
  const std::vector<std::uint8_t> junk(4000, 0x55);
  EXPECT_TRUE(decode_mp3(junk).error().starts_with("failed to decode cue audio: "))
      << decode_mp3(junk).error();
}

TEST(SoundCues, play_at_the_fixed_volume_and_a_missing_output_fails_until_one_is_there) {
  audio::SimulatedAudioSystem audio;
  SoundCues cues(audio);
  audio.fail_output(audio::AudioError{-1, "No such entity"});
  EXPECT_EQ(cues.play_recording_cue(RecordingCue::End).error(), "No such entity");
  // The failed cue must not show up as a played clip.
  EXPECT_TRUE(audio.calls().empty());
  audio.fail_output(std::nullopt);
  ASSERT_TRUE(cues.play_recording_cue(RecordingCue::End));
  // A frame is one sample for each of the two channels, hence the division.
  const auto frames = decode_mp3(cue_clip(RecordingCue::End))->samples.size() / 2;
  EXPECT_EQ(audio.calls(),
            (std::vector<std::string>{"play_clip " + std::to_string(frames) + " 48000 2 0.72"}));
}

TEST(SoundCuesOnTheSoundServer, a_cue_is_heard_on_the_speakers_and_the_call_returns_before_it_ends) {
  test::PulseServer server({}, 0);
  ASSERT_TRUE(server.ready()) << server.failure();
  // The speakers' monitor as a plain input, so our own layer can listen to them.
  server.pactl({"load-module", "module-remap-source", "source_name=zspkrec", "master=zspk.monitor",
                "channels=1", "source_properties='device.description=\"Speaker Capture\"'"});
  audio::PulseAudioSystem audio(server.address());
  // Guards heard, which the input callback fills while the test goes on.
  std::mutex mu;
  std::vector<float> heard;
  auto listener = audio.open_input(
      "zspkrec", {1, 48000, audio::SampleFormat::F32, audio::BufferSize::Fixed, 480},
      [&](const audio::InputBuffer& b) {
        auto s = std::get<std::span<const float>>(b.samples);
        std::lock_guard guard(mu);
        heard.insert(heard.end(), s.begin(), s.end());
      },
      nullptr);
  ASSERT_TRUE(listener) << listener.error().text;
  // The listener has to run before the cue starts, or the beginning of the sound would be missed.
  ASSERT_TRUE((*listener)->play());
  SoundCues cues(audio);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(cues.play_recording_cue(RecordingCue::Error));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);  // the cue is 0.6 s long
  EXPECT_NE(server.pactl({"list", "short", "sink-inputs"}).find("protocol-native"), std::string::npos);
  // Played to its end, then released.
  std::string inputs;
  // Waits up to 50 times 100 ms for the cue's stream to leave the server's list.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    inputs = server.pactl({"list", "short", "sink-inputs"});
    if (inputs.empty()) break;
  }
  EXPECT_EQ(inputs, "");
  // The stream vanished no sooner than the clip's own length, so the cue was not cut off.
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 600ms);
  // The listener is still open and may add samples while the peak is taken.
  std::lock_guard guard(mu);
  // Each channel's tone peaks at 0.4; at 0.72 of it, mixed to mono, the speakers give about 0.29.
  const double peak = test::peak(heard);
  EXPECT_GT(peak, 0.2);
  EXPECT_LT(peak, 0.35);
}

}  // namespace
}  // namespace zarn::sound_cues
