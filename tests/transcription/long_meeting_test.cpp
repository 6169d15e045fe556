// A two-hour meeting track replayed from disk through the streamed upload: the client's memory
// stays flat (the file and its 690 MB of decoded samples are never held). The fake service runs
// in a child process so that its own buffers do not count against the client's peak.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>

#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"
#include "transcription/audio_fixtures.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/service.hpp"

namespace zarn::transcription {
namespace {

class NoAuth final : public WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    return std::nullopt;
  }
};

// Two hours of 20 ms packets: one encoded tone packet repeated, in pages written as they fill.
void write_two_hours(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  fixtures::OggOpusWriter writer(1, 312, out);
  const auto pcm = fixtures::tone(960, 0.05, 8000);
  constexpr std::size_t kFrames = 2 * 3600 * 50;
  for (std::size_t f = 0; f < kFrames; ++f) writer.frame(pcm, f + 1 == kFrames);
  writer.finish();
}

TEST(LongMeeting, a_two_hour_ogg_opus_track_streams_with_flat_memory) {
  testing::TempDir dir;
  const auto path = dir / "meeting-mic.ogg";
  write_two_hours(path);
  ASSERT_GT(std::filesystem::file_size(path), 10u << 20);

  const auto& ca = fakes::TestCa::shared();  // one CA for both processes
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ports[0]);
    fakes::TranscriptionService service(fakes::Transport::Https, fakes::TranscriptionService::KeepAudio::No);
    (void)ca;
    const auto url = service.url();
    (void)!::write(ports[1], url.data(), url.size());
    ::close(ports[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(ports[1]);
  char buf[256] = {};
  ASSERT_GT(::read(ports[0], buf, sizeof buf - 1), 0);
  ::close(ports[0]);
  const std::string url(buf);

  const testing::PeakMemory peak;
  net::CurlTransport curl(ca.ca_file());
  NoAuth auth;
  FileTranscriber client(curl, auth, url);
  FileTranscriptionRequest request;
  request.path = path;
  request.model = "zarn-2";
  request.language = "en";
  request.meeting = MeetingMode::On;
  auto result = client.transcribe_online(request, central_auth::OwnerContext::unbound());
  const std::int64_t grew = peak.growth();
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);

  ASSERT_TRUE(result) << result.error();
  // The fake reports what it decoded: the whole two hours came through the stream (no fallback).
  ASSERT_TRUE(result->duration.has_value());
  EXPECT_NEAR(double(*result->duration), 7200.0 * 1000, 100);
  EXPECT_LT(grew, std::int64_t{48} << 20) << "memory grew by " << (grew >> 10) << " KiB";
}

}  // namespace
}  // namespace zarn::transcription
