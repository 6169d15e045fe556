// The real binary, driven through its command channel as the page would drive it: a take in our
// temporary folder is transcribed by the fake service with the user's snippets; a file outside our folders is
// refused before anything is sent; a summary is asked for; the take is exported to Downloads, uploaded to a
// signed URL and fetched back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zarn::fakes::UploadKind;

// A mono 16-bit WAV of a tone, `samples` long at `rate`.
std::string tone_wav(std::uint32_t rate, std::uint32_t samples) {
  std::string out;
  const auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  put(36 + samples * 2, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // integer PCM
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) put(std::uint16_t(std::int16_t(9000 * std::sin(i * 0.031))), 2);
  return out;
}

TEST(TranscriptionEndToEnd, transcribes_summarises_exports_uploads_and_downloads_through_the_binary) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-transcription-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const fs::path control = base / "run" / "control.sock";
  const fs::path revealed = base / "revealed.txt";
  const fs::path opener = base / "opener.sh";
  zarn::testing::write_file(opener, "#!/bin/sh\necho \"$@\" >> '" + revealed.string() + "'\n");
  ::chmod(opener.c_str(), 0755);

  zarn::fakes::TranscriptionService service;
  zarn::fakes::ObjectStorage storage;
  std::vector<std::string> env = desktop.env();
  env.insert(env.end(), {"ZARN_TEST_CONTROL_SOCKET=" + control.string(),
                         "ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + service.url(),
                         "ZARN_TEST_CA_FILE=" + zarn::fakes::TestCa::shared().ca_file().string(),
                         "ZARN_TEST_OPENER_PROGRAM=" + opener.string()});

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";

  // Two seconds of speech-like tone, written where the recorder writes its takes.
  const fs::path take = base / "tmp" / "zarn" / "take.wav";
  fs::create_directories(take.parent_path());
  const auto wav = tone_wav(16000, 32000);
  zarn::testing::write_file(take, wav);

  service.answer_transcripts({.text = "ok brb."});
  auto done = client.call("transcribe_audio_file_command",
                          {{"options",
                            {{"audioPath", take.string()},
                             {"language", "en"},
                             {"onlineModelId", "zarn-5"},
                             {"replaceParams", {"brb:be right back", "no colon"}}}}});
  ASSERT_TRUE(done);
  ASSERT_EQ((*done)["ok"], true) << done->dump();
  EXPECT_EQ((*done)["value"]["text"], "ok be right back.");
  EXPECT_EQ((*done)["value"]["wordCount"], 4);
  EXPECT_NEAR((*done)["value"]["duration"].get<double>(), 2000, 30);
  auto got = service.received();
  ASSERT_EQ(got.size(), 1u);  // the streamed upload answered in full: no fallback
  EXPECT_EQ(got[0].kind, UploadKind::Stream);
  EXPECT_EQ(got[0].codec, "pcm_s16le");
  EXPECT_EQ(got[0].sample_rate, 24000);
  // Signed out, no worker token is known: the request goes without authorisation.
  EXPECT_EQ(got[0].request.header("Authorization"), std::nullopt);

  // Outside our folders: refused before any request.
  const fs::path outside = base / "home" / "private.wav";
  zarn::testing::write_file(outside, wav);
  auto refused = client.call("transcribe_audio_file_command",
                             {{"options", {{"audioPath", outside.string()}, {"language", "en"}}}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["error"],
            "Refusing to read audio file outside the Zarn temp or meeting-audio directories");
  auto realtime = client.call(
      "transcribe_audio_file_realtime_command",
      {{"options", {{"audioPath", take.string()}, {"language", "en"}, {"onlineModelId", "dictation"}}}});
  ASSERT_TRUE(realtime);
  EXPECT_EQ((*realtime)["error"],
            "Realtime replay is only available for zarn-2, zarn-5, or zarn-6 (got dictation)");
  EXPECT_EQ(service.received().size(), 1u);

  auto summary = client.call(
      "generate_meeting_summary_command",
      {{"options", {{"segments", {{{"start", 0}, {"end", 2}, {"text", "ok"}}}}, {"title", "Sync"}}}});
  ASSERT_TRUE(summary);
  ASSERT_EQ((*summary)["ok"], true) << summary->dump();
  EXPECT_EQ((*summary)["value"], json::parse(R"({"summary":"fake summary"})"));
  EXPECT_EQ(service.received(UploadKind::Summary).at(0).json->dump(),
            R"({"segments":[{"end":2.0,"start":0.0,"text":"ok"}],"title":"Sync"})");

  // Export to Downloads, shown in the file manager.
  auto saved =
      client.call("save_audio_file_to_downloads", {{"audioPath", take.string()}, {"filename", "take.wav"}});
  ASSERT_TRUE(saved);
  ASSERT_EQ((*saved)["ok"], true) << saved->dump();
  EXPECT_EQ((*saved)["value"], nullptr);
  EXPECT_EQ(zarn::testing::read_file(base / "home" / "Downloads" / "take.wav"), wav);
  // The file manager is started without waiting for it: its folder arrives shortly. The stand-in
  // creates its file before it writes the line, so the line is what is waited for.
  const auto shows_downloads = [&] {
    return zarn::testing::read_file(revealed).find(base / "home" / "Downloads") != std::string::npos;
  };
  for (int i = 0; i < 100 && !shows_downloads(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shows_downloads()) << zarn::testing::read_file(revealed);

  // Up to a signed URL, streamed with its length, and back down into the temporary folder.
  auto uploaded =
      client.call("upload_signed_file", {{"url", storage.url("take.wav")},
                                         {"method", "put"},
                                         {"headers", {{{"key", "x-amz-meta-take"}, {"value", "1"}}}},
                                         {"path", take.string()}});
  ASSERT_TRUE(uploaded);
  ASSERT_EQ((*uploaded)["ok"], true) << uploaded->dump();
  EXPECT_EQ(storage.object("take.wav"), wav);
  EXPECT_EQ(storage.puts().at(0).header("Content-Length"), std::to_string(wav.size()));
  EXPECT_EQ(storage.puts().at(0).header("x-amz-meta-take"), "1");

  auto fetched =
      client.call("download_audio_to_temp", {{"url", storage.url("take.wav")}, {"filename", "back.wav"}});
  ASSERT_TRUE(fetched);
  ASSERT_EQ((*fetched)["ok"], true) << fetched->dump();
  ASSERT_TRUE((*fetched)["value"].is_string());
  const fs::path back = (*fetched)["value"].get<std::string>();
  EXPECT_EQ(fs::canonical(back.parent_path()), fs::canonical(take.parent_path()));
  EXPECT_EQ(zarn::testing::read_file(back), wav);

  app.stop();
  fs::remove_all(base);
}

}  // namespace
