#pragma once

// The update commands and their shared state: the user's channel, the check, the background
// pre-download with its one cached package, and the installation with its relaunch.
//
// The state lives in this object, which the assembly owns once per process: `installing` (read
// by the meeting actor before a meeting starts), `downloading`, the cached package and the
// record of the running pre-download. One pre-download and one installation run at a time; an
// installation reuses the cached package of the release now offered, and waits for a
// pre-download of that release (or one still checking the feed on the same channel). Neither
// lock is held across a wait, an I/O call or the other lock.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "meeting_types/records.hpp"
#include "update_channel/channel.hpp"
#include "update_channel/relaunch.hpp"
#include "update_channel/update_info.hpp"
#include "updater/updater.hpp"

namespace zarn::update_channel {

// Asks the meeting actor for its phase; an error text when it cannot answer.
using MeetingPhaseQuery =
    std::function<boost::asio::awaitable<Result<meeting_types::MeetingRecordingPhase>>()>;

struct UpdateServices {
  AppDirs dirs;
  // The product's download site, without a trailing slash.
  std::string download_base;
  // The updater section of the application context, read each time an updater is built (the
  // context exists only once the shell does).
  std::function<updater::UpdaterConfig()> updater_config;
  net::Transport& http;
  // The running application's version, from the same context.
  std::function<std::string()> current_version;
  updater::NetworkLimits limits;
  MeetingPhaseQuery meeting_phase;
  std::chrono::milliseconds meeting_state_timeout{std::chrono::seconds(5)};
  // Asks the shell to exit with this code.
  std::function<void(int)> request_exit;
  std::function<Result<std::filesystem::path>()> executable = current_executable;
  pid_t pid = ::getpid();
};

struct CachedUpdate {
  UpdateChannel channel;
  std::string version;
  // Complete and verified; an unnamed file in the temporary folder, not memory.
  updater::PackageFile package;
};

class Updates {
 public:
  explicit Updates(UpdateServices services);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Puts right what a killed installation left beside the running bundle and in the staging
  // folders; run once at start. Nothing to do when Zarn does not run from an installed bundle.
  Result<void> recover_interrupted_install();

  // The commands.
  UpdateChannel get_update_channel() const { return load_channel(services_.dirs); }
  Result<std::string> set_update_channel(UpdateChannel channel);
  boost::asio::awaitable<Result<std::optional<UpdateInfo>>> check_for_update_on_channel();
  boost::asio::awaitable<Result<bool>> download_update_on_channel();
  boost::asio::awaitable<Result<void>> install_update_on_channel();

  // Set while an installation runs, and after a successful one until the process exits.
  const std::shared_ptr<std::atomic<bool>>& installing() const { return installing_; }
  bool downloading() const { return downloading_.load(std::memory_order_acquire); }

  bool has_cached_update(UpdateChannel channel, const std::string& version) const;
  std::optional<updater::PackageFile> take_cached_update_bytes(UpdateChannel channel,
                                                               const std::string& version);
  void store_cached_update(CachedUpdate update);
  void start_active_pre_download(UpdateChannel channel);
  void mark_active_pre_download_version(UpdateChannel channel, const std::string& version);
  void finish_active_pre_download();
  // Waits while a pre-download of this channel runs that is still checking or fetches this
  // version; whether it waited.
  boost::asio::awaitable<bool> wait_for_matching_pre_download(UpdateChannel channel, std::string version);

 private:
  // Fires once for all its waiters, also for those that start waiting afterwards.
  using Completion = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct ActivePreDownload {
    UpdateChannel channel;
    std::optional<std::string> version;
    std::shared_ptr<Completion> done;
  };

  Result<updater::Updater> build_updater(UpdateChannel channel) const;
  boost::asio::awaitable<Result<bool>> download_update_inner(UpdateChannel channel);
  boost::asio::awaitable<Result<void>> admitted_install();
  boost::asio::awaitable<Result<void>> install_update_inner();
  Result<void> install_update_bytes(const updater::PackageFile& package);
  Result<updater::PackageFile> download(const updater::Updater& updater, const updater::Update& update,
                                        std::string_view progress_line, std::string_view finished_line);

  UpdateServices services_;
  std::shared_ptr<std::atomic<bool>> installing_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> downloading_{false};
  mutable std::mutex cached_mu_;
  std::optional<CachedUpdate> cached_;
  std::mutex active_mu_;
  std::optional<ActivePreDownload> active_;
};

}  // namespace zarn::update_channel
