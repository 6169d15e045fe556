// A stand-in for the installed application in the update scenario: it runs from
// <dir>/Zarn.AppDir/usr/bin/zarn, installs the update its channel offers with the real update
// module (real transport, real relaunch), and exits as the shell would when asked to.
//
//   zarn_e2e_update_host <feed base URL> <CA file> <public key base64> <folder>
//
// <folder> holds data/, logs/ and tmp/. Prints "installed" or the error, then exits 0 or 1.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/runtime/runtime.hpp"
#include "update_channel/updates.hpp"

int main(int argc, char** argv) {
  using namespace zarn;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <feed base> <ca file> <pubkey> <folder>\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1], pubkey = argv[3];
  const std::filesystem::path folder = argv[4];
  net::CurlTransport http{std::filesystem::path(argv[2])};
  int exit_code = -1;
  update_channel::UpdateServices services{
      .dirs = {.data = [&] { return paths::PathResult(folder / "data"); },
               .logs = [&] { return paths::PathResult(folder / "logs"); },
               .temp = [&] { return paths::PathResult(folder / "tmp"); }},
      .download_base = base,
      .updater_config = [&] { return updater::UpdaterConfig{{base + "/latest.json"}, pubkey}; },
      .http = http,
      .current_version = [] { return std::string("1.1.195"); },
  };
  services.meeting_phase = []() -> boost::asio::awaitable<Result<meeting_types::MeetingRecordingPhase>> {
    co_return meeting_types::MeetingRecordingPhase::Idle;
  };
  services.request_exit = [&](int code) { exit_code = code; };
  // The relaunched bundle inherits this, so the scenario can tell whether we were gone by then.
  ::setenv("ZARN_E2E_OLD_PID", std::to_string(::getpid()).c_str(), 1);
  update_channel::Updates updates(std::move(services));
  auto result = runtime::block_on(updates.install_update_on_channel());
  runtime::shutdown();
  if (!result) {
    std::printf("%s\n", result.error().c_str());
    return 1;
  }
  std::printf("installed\n");
  std::fflush(stdout);
  // Linger a little, as the shell's exit does: the relaunch must wait for us.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return exit_code;
}
