/*
 * Checks how a take becomes a WAV copy for playback: which paths may be read, what the copy holds,
 * how it is named and when it is swept. The tests write small Ogg Opus files, pass their paths to
 * prepare_audio_for_playback_sync and inspect the returned path, the file behind it and the
 * captured log. The fixture first points TMPDIR and XDG_DATA_HOME at temporary directories, since
 * the folders that may be read lie below them. Files that are not Ogg Opus come back under their
 * own path, and failures come back as an error text.
 */
#include "audio_playback/playback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/audio/ogg_page_writer.hpp"
#include "support/log_capture.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/temp_dir.hpp"
#include "transfers/transfers.hpp"

namespace zarn::audio_playback {
namespace {

using namespace std::chrono_literals;

// An Ogg Opus file of `frames` 20 ms packets of a ramp, its header declaring `channels` and a
// pre-skip of `pre_skip`; the first packet's decoded samples in `first_decoded`.
std::vector<std::uint8_t> opus_file(const std::filesystem::path& path, int channels, std::uint16_t pre_skip,
                                    int frames, std::vector<std::int16_t>* first_decoded = nullptr,
                                    int declared_channels = 0) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &err);
  OpusDecoder* dec = opus_decoder_create(48000, channels, &err);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    audio::OggPageWriter ogg(fd, 7);
    (void)ogg.write_packet(
        audio::opus_id_header(static_cast<std::uint8_t>(declared_channels ? declared_channels : channels),
                              pre_skip, 48000),
        0, audio::PacketEnd::EndOfPage);
    (void)ogg.write_packet(audio::opus_comment_header("test"), 0, audio::PacketEnd::EndOfPage);
    std::vector<std::int16_t> pcm(960 * channels);
    std::vector<std::uint8_t> out(4000);
    // Each granule counts the samples decoded so far plus the pre-skip, so the last one asks for
    // no trimming at the end: five frames decode to 4,800 samples, the last granule is 5,112, and
    // the copy holds 4,800 - 312 = 4,488 samples per channel.
    for (int f = 0; f < frames; ++f) {
      for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(((f * 960 + i) % 200) * 100 - 10000);
      const int n = opus_encode(enc, pcm.data(), 960, out.data(), 4000);
      if (f == 0 && first_decoded) {
        // Decoding depends on the packets before, so the first packet on a fresh decoder gives
        // samples that a test can compare exactly. A failed decode leaves the vector empty.
        first_decoded->resize(960 * channels);
        if (opus_decode(dec, out.data(), n, first_decoded->data(), 960, 0) != 960) first_decoded->clear();
      }
      (void)ogg.write_packet(std::span(out.data(), static_cast<std::size_t>(n)), 960 * (f + 1) + pre_skip,
                             f + 1 == frames ? audio::PacketEnd::EndOfStream : audio::PacketEnd::Normal);
    }
  }
  ::close(fd);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return test::read_bytes(path);
}

// Assumes a 44-byte header with nothing but 16-bit samples after it, stereo ones interleaved. A
// shorter file gives no samples and leaves the channel count untouched.
std::vector<std::int16_t> wav_samples(const std::filesystem::path& path, int* channels = nullptr) {
  const auto bytes = test::read_bytes(path);
  if (bytes.size() < 44) return {};
  if (channels) *channels = bytes[22];
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

// Takes live where the product keeps them: in our temporary folder and in meeting-audio.
class Playback : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the directories exist when the variables are
  // pointed at them. The environment is shared by the whole process, so it is set before a test
  // starts threads. The playback folder is deliberately not made here, because tests check whether
  // a call creates it.
  Playback() {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    std::filesystem::create_directories(src(""));
    std::filesystem::create_directories(meeting_audio());
  }
  ~Playback() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_DATA_HOME");
  }
  std::filesystem::path src(const std::string& name) { return tmp.path() / "zarn" / "takes" / name; }
  std::filesystem::path meeting_audio() { return data.path() / "ai.zarn.desktop" / "meeting-audio"; }
  std::filesystem::path folder() { return tmp.path() / "zarn" / "playback"; }

  testing::TempDir tmp{"zarn-playback-tmp"};
  testing::TempDir data{"zarn-playback-data"};
  testing::TempDir outside{"zarn-playback-outside"};
  transfers::DesktopFolders folders_;
  testing::LogCapture logs;
};

// Three bytes fit into the hash's final block, while nineteen also pass through two full 8-byte
// blocks, so both parts are covered.
TEST(SipHash13, MatchesTheReferenceWithZeroKeys) {
  // Python's bytes hash with PYTHONHASHSEED=0 is SipHash-1-3 with zero keys.
  const std::string abc = "abc", longer = "0123456789abcdefXYZ";
  EXPECT_EQ(siphash13(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            13851880170939887858ULL);
  EXPECT_EQ(siphash13(std::span(reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size())),
            2899885535711926331ULL);
}

TEST_F(Playback, OtherFilesComeBackAsTheyAre) {
  std::ofstream(src("take.wav"), std::ios::binary) << "RIFF....WAVE";
  std::ofstream(src("tiny.opus"), std::ios::binary) << "Og";
  // An Ogg file whose first packet is not Opus.
  {
    const int fd = ::open(src("song.ogg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    audio::OggPageWriter ogg(fd, 1);
    const std::vector<std::uint8_t> vorbis{1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0};
    (void)ogg.write_packet(vorbis, 0, audio::PacketEnd::EndOfStream);
    ::close(fd);
  }
  for (const auto* name : {"take.wav", "tiny.opus", "song.ogg"}) {
    EXPECT_EQ(prepare_audio_for_playback_sync(folders_, src(name).string()).value(), src(name).string());
    EXPECT_EQ(logs.matching("[audio-playback] using original audio for playback: path=" + src(name).string() +
                            ", bytes=" + std::to_string(std::filesystem::file_size(src(name))))
                  .size(),
              1u);
  }
  EXPECT_FALSE(std::filesystem::exists(folder()));
  // A missing file inside our folders gets the system's own reason, unlike a missing file outside
  // them.
  EXPECT_EQ(prepare_audio_for_playback_sync(folders_, src("missing.opus").string()).error(),
            "Failed to open playback audio file: No such file or directory");
}

// A page names any path it likes: only a regular file in one of our two folders is read, and a
// path outside them is refused in one text, existing or not, and never logged.
TEST_F(Playback, OnlyRegularFilesInsideOurFoldersAreRead) {
  opus_file(outside.path() / "private.opus", 1, 312, 5);
  opus_file(tmp.path() / "beside.opus", 1, 312, 5);  // in the temporary root, not in our folder
  std::filesystem::create_directories(data.path() / "ai.zarn.desktop");
  opus_file(data.path() / "ai.zarn.desktop" / "data.opus", 1, 312, 5);
  // Both links have names inside the takes folder but lead out of it, so comparing the path's text
  // alone would let them through.
  std::filesystem::create_symlink(outside.path() / "private.opus", src("link.opus"));
  std::filesystem::create_directory_symlink(outside.path(), src("folder-link"));
  std::filesystem::create_directories(src("a-folder"));
  ASSERT_EQ(::mkfifo(src("pipe.opus").c_str(), 0600), 0);

  const std::string refused(kOutsideText);
  struct Case {
    std::string path;
    std::string error;
  };
  // Some outside paths exist and some do not, and all must give the same text, or the error would
  // reveal which files exist. The path with two ".." begins with the takes folder but ends at
  // beside.opus in the temporary root. The pipe and the folder lie inside, so they get the more
  // exact reason.
  const Case cases[] = {
      {(outside.path() / "private.opus").string(), refused},
      {(outside.path() / "no-such.opus").string(), refused},
      {"/etc/passwd", refused},
      {"/etc/no-such-zarn-file", refused},
      {"file://" + (outside.path() / "private.opus").string(), refused},
      {(src("") / ".." / ".." / "beside.opus").string(), refused},
      {(data.path() / "ai.zarn.desktop" / "data.opus").string(), refused},
      {src("link.opus").string(), refused},
      {(src("folder-link") / "private.opus").string(), refused},
      {"private.opus", refused},
      {src("pipe.opus").string(), std::string(kNotRegularText)},
      {src("a-folder").string(), std::string(kNotRegularText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Bounded: a FIFO opened for reading waits for a writer, which then frees it.
    auto call =
        std::async(std::launch::async, [&] { return prepare_audio_for_playback_sync(folders_, c.path); });
    // A blocked call has to be released before get(), which would otherwise wait for ever.
    // O_NONBLOCK lets the opening for writing fail, not hang, if there is no reader.
    if (call.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the call blocked";
      ::close(::open(src("pipe.opus").c_str(), O_WRONLY | O_NONBLOCK));
    }
    const auto got = call.get();
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(!std::filesystem::exists(folder()) || std::filesystem::is_empty(folder()));
  EXPECT_TRUE(logs.matching(outside.path().string()).empty());
  EXPECT_TRUE(logs.matching("/etc/").empty());
  EXPECT_TRUE(logs.matching("beside.opus").empty());

  // Beside them, a take in each folder converts.
  opus_file(src("take.opus"), 1, 312, 5);
  opus_file(meeting_audio() / "mic.opus", 1, 312, 5);
  for (const auto& take : {src("take.opus"), meeting_audio() / "mic.opus"}) {
    const auto copy = prepare_audio_for_playback_sync(folders_, take.string());
    ASSERT_TRUE(copy) << take << ": " << copy.error();
    EXPECT_EQ(std::filesystem::path(*copy).parent_path(), folder());
    EXPECT_EQ(wav_samples(*copy).size(), 5u * 960 - 312);
  }
}

TEST_F(Playback, TheCopyStartsAfterThePreSkip) {
  std::vector<std::int16_t> first;
  opus_file(src("x.opus"), 1, 312, 10, &first);
  // Given as a URL with a line feed after it.
  const auto out = prepare_audio_for_playback_sync(folders_, "file://" + src("x.opus").string() + "\n");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::filesystem::path(*out).parent_path(), folder());
  int channels = 0;
  const auto wav = wav_samples(*out, &channels);
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(wav.size(), 10u * 960 - 312);  // nothing trimmed at the end
  // Comparing with samples 312 and 313 of the first packet shows that the cut is exact to the
  // sample, which the length alone would not prove.
  EXPECT_EQ(wav[0], first[312]);
  EXPECT_EQ(wav[1], first[313]);
  EXPECT_EQ(
      logs.matching("[audio-playback] converted Ogg Opus for playback: source=" + src("x.opus").string())
          .size(),
      1u);
  struct stat st{};
  ASSERT_EQ(::stat(out->c_str(), &st), 0);
  // The mask drops the file-type bits. The owner alone can read the copy, and the owner alone can
  // enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Stereo keeps its two channels; libopusfile agrees on the length.
  opus_file(src("s.opus"), 2, 312, 5);
  const auto stereo = prepare_audio_for_playback_sync(folders_, src("s.opus").string()).value();
  // The pre-skip counts per channel, so 624 of the 9,600 interleaved values go and 8,976 stay.
  EXPECT_EQ(wav_samples(stereo, &channels).size(), 2u * (5 * 960 - 312));
  EXPECT_EQ(channels, 2);
}

TEST_F(Playback, CopyNames) {
  const auto bytes = opus_file(src("Meeting notes (final).opus"), 1, 312, 2);
  // The names cover three rules: spaces and brackets are dropped, a name with nothing left becomes
  // "audio", and a long one is cut to 80 characters.
  std::filesystem::copy_file(src("Meeting notes (final).opus"), src("é.opus"));
  std::filesystem::copy_file(src("Meeting notes (final).opus"), src(std::string(100, 'a') + ".opus"));
  struct Case {
    std::string name, part;
  } cases[] = {{"Meeting notes (final).opus", "Meetingnotesfinal"},
               {"é.opus", "audio"},
               {std::string(100, 'a') + ".opus", std::string(80, 'a')}};
  for (const auto& c : cases) {
    const auto name =
        std::filesystem::path(prepare_audio_for_playback_sync(folders_, src(c.name).string()).value())
            .filename();
    const auto s = name.string();
    EXPECT_TRUE(s.starts_with(c.part + "-")) << s;
    EXPECT_TRUE(s.ends_with(".wav")) << s;
    // The 5 taken off are the dash and the four characters of ".wav". The hash is printed without
    // leading zeros, so its length varies.
    const auto hex = s.substr(c.part.size() + 1, s.size() - c.part.size() - 5);
    EXPECT_FALSE(hex.empty());
    EXPECT_NE(hex[0], '0');
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
  // The hash follows the path text, the length and the modification time.
  const auto path = src("Meeting notes (final).opus").string();
  std::vector<std::uint8_t> fed(path.begin(), path.end());
  // 0xff cannot occur in UTF-8 text, so it marks the end of the path. The length follows in eight
  // bytes, the seconds in eight and the nanoseconds in four, each lowest byte first; another order
  // or width would give copies other names.
  fed.push_back(0xff);
  for (int i = 0; i < 8; ++i) fed.push_back(static_cast<std::uint8_t>((bytes.size() >> (8 * i)) & 0xff));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  for (int i = 0; i < 8; ++i)
    fed.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint64_t>(st.st_mtim.tv_sec) >> (8 * i)) & 0xff));
  for (int i = 0; i < 4; ++i)
    fed.push_back(
        static_cast<std::uint8_t>((static_cast<std::uint32_t>(st.st_mtim.tv_nsec) >> (8 * i)) & 0xff));
  EXPECT_EQ(playback_copy_name(path), fmt::format("Meetingnotesfinal-{:x}.wav", siphash13(fed)));

  // Touching the source gives a new name; the old copy stays.
  const auto before = prepare_audio_for_playback_sync(folders_, path).value();
  // One second more changes the hashed time, so the source gets a second copy beside the first
  // instead of replacing it.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  const auto after = prepare_audio_for_playback_sync(folders_, path).value();
  EXPECT_NE(before, after);
  EXPECT_TRUE(std::filesystem::exists(before));
}

TEST_F(Playback, BadStreams) {
  // The packets are mono and just the header says six, so the refusal has to come from the
  // declared count.
  opus_file(src("six.opus"), 1, 312, 2, nullptr, 6);
  EXPECT_EQ(prepare_audio_for_playback_sync(folders_, src("six.opus").string()).error(),
            "Unsupported Opus channel count for playback: 6");
  // The cut below falls at the end of the first page: 27 bytes of page header, a table of one
  // segment and the 19-byte identification header, 47 bytes in all.
  auto bytes = opus_file(src("t.opus"), 1, 312, 3);
  // Only the identification header: no comment header.
  std::vector<std::uint8_t> head_only(bytes.begin(), bytes.begin() + 28 + 19);
  EXPECT_EQ(write_ogg_opus_as_wav(head_only, src("h.wav")).error(), "No Opus tags found");
  std::vector<std::uint8_t> nothing;
  EXPECT_EQ(write_ogg_opus_as_wav(nothing, src("n.wav")).error(), "No Opus header found");
  // No partial copy is left behind by a failed conversion.
  EXPECT_TRUE(!std::filesystem::exists(folder()) || std::filesystem::is_empty(folder()));
}

TEST_F(Playback, TwoCallsForOneSourceLeaveOneWholeCopy) {
  opus_file(src("m.opus"), 2, 312, 200);
  // In the first round no copy exists when the two calls start, so both may try to write it; in
  // the later rounds it is already there.
  for (int round = 0; round < 3; ++round) {
    auto a = std::async(std::launch::async,
                        [&] { return prepare_audio_for_playback_sync(folders_, src("m.opus").string()); });
    auto b = std::async(std::launch::async,
                        [&] { return prepare_audio_for_playback_sync(folders_, src("m.opus").string()); });
    const auto pa = a.get().value(), pb = b.get().value();
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(wav_samples(pa).size(), 2u * (200 * 960 - 312));
    const auto riff = test::read_bytes(pa);
    // Bytes 40 to 43 hold the size of the data chunk, so a copy cut short would hold less than it
    // states.
    EXPECT_EQ(riff[40] | (riff[41] << 8) | (riff[42] << 16) | (riff[43] << 24),
              static_cast<int>(riff.size() - 44));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(Playback, CopiesADayOldAreSwept) {
  opus_file(src("a.opus"), 1, 312, 2);
  const auto copy = prepare_audio_for_playback_sync(folders_, src("a.opus").string()).value();
  // By the second sweep this file is about as old as the copy, so its survival shows that age
  // alone does not decide.
  std::ofstream(folder() / "other.txt") << "kept";
  const auto now = std::filesystem::file_time_type::clock::now();
  // The time is passed in, so the test moves the clock and need not wait: a copy 23 hours old
  // stays and one of 25 hours goes.
  sweep_playback_copies(now + 23h);
  EXPECT_TRUE(std::filesystem::exists(copy));
  sweep_playback_copies(now + 25h);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(folder() / "other.txt"));
}

}  // namespace
}  // namespace zarn::audio_playback
