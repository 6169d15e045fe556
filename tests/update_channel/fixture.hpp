#pragma once

// One installed AppDir, a signing key and the fake download site, with an Updates object built
// over them. The executable it reports is the AppDir's usr/bin/zarn, its folders are private
// temporary ones, and the meeting actor's answer is whatever the test sets.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/runtime/runtime.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "update_channel/updates.hpp"

namespace zarn::update_channel::test {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using meeting_types::MeetingRecordingPhase;

inline std::string read_text(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fsys::path& p, const std::string& text, fsys::perms perms = fsys::perms(0644)) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fsys::permissions(p, perms);
}

// The id of a process that has exited and been reaped.
inline pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Until the marker a script writes holds its whole line: the shell creates the file before it
// writes to it.
inline bool wait_for_file(const fsys::path& p, std::chrono::milliseconds limit) {
  const auto written = [&p] {
    const std::string text = read_text(p);
    return !text.empty() && text.back() == '\n';
  };
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (written()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return written();
}

class UpdatesFixture : public ::testing::Test {
 protected:
  UpdatesFixture() {
    write_text(bundle_ / "AppRun", "#!/bin/sh\necho old\n", fsys::perms(0755));
    write_text(bundle_ / "usr/bin/zarn", "old binary", fsys::perms(0755));
    fsys::create_directories(dir_ / "data");
    fsys::create_directories(dir_ / "logs");
    fsys::create_directories(dir_ / "tmp");
  }

  UpdateServices services() {
    UpdateServices s{
        .dirs = {.data = [this] { return paths::PathResult(dir_ / "data"); },
                 .logs = [this] { return paths::PathResult(dir_ / "logs"); },
                 .temp = [this] { return paths::PathResult(temp_); }},
        .download_base = feed_.base_url(),
        .updater_config =
            [this] { return updater::UpdaterConfig{{"https://zarn.ai/downloads/latest.json"}, pubkey_}; },
        .http = http_,
        .current_version = [] { return std::string("1.1.195"); },
        .limits = {.connect_timeout = 2s, .idle_timeout = 2s, .feed_cap = 5s, .download_cap = 10s}};
    s.meeting_phase = [this]() -> boost::asio::awaitable<Result<MeetingRecordingPhase>> {
      if (meeting_delay_ > 0ms) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, meeting_delay_);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return meeting_answer_;
    };
    s.meeting_state_timeout = 300ms;
    s.request_exit = [this](int code) { exit_codes_.push_back(code); };
    s.executable = [this] { return Result<fsys::path>(bundle_ / "usr/bin/zarn"); };
    s.pid = gone_pid();
    return s;
  }

  // A signed AppDir package whose AppRun writes `marker` into the test folder.
  fakes::FeedRelease release(const std::string& version, const std::string& marker = "relaunched") {
    fakes::FeedRelease r;
    r.version = version;
    r.package = fakes::make_package(
        fakes::appdir_entries("echo " + version + " > '" + (dir_ / marker).string() + "'\n"));
    r.signature_file = key_.sign(r.package);
    r.pub_date = "2025-03-01T09:05:00Z";
    r.notes = "Notes";
    return r;
  }

  // A package file holding these bytes, as a download leaves it.
  updater::PackageFile package_file(const std::string& bytes) {
    updater::PackageFile f = updater::PackageFile::create(dir_ / "tmp").value();
    EXPECT_TRUE(f.append(bytes).has_value());
    return f;
  }
  static std::optional<std::string> content(const std::optional<updater::PackageFile>& f) {
    if (!f) return std::nullopt;
    std::string out;
    EXPECT_TRUE(f->read_all([&](std::string_view piece) { out.append(piece); }).has_value());
    return out;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(std::move(task));
  }

  testing::LogCapture logs_;
  testing::TempDir dir_{"zarn-updates"};
  const fsys::path bundle_ = dir_ / "Zarn.AppDir";
  fsys::path temp_ = dir_ / "tmp";
  fakes::SigningKey key_{[this] {
    fsys::create_directories(dir_ / "key");
    return dir_ / "key";
  }()};
  std::string pubkey_ = key_.public_key_base64();
  fakes::UpdateFeed feed_;
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  Result<MeetingRecordingPhase> meeting_answer_ = MeetingRecordingPhase::Idle;
  std::chrono::milliseconds meeting_delay_{0};
  std::vector<int> exit_codes_;
};

}  // namespace zarn::update_channel::test
