/*
 * Takes an update from the feed to a restarted application: it checks the chosen channel, fetches
 * the package ahead of time or on demand, swaps the bundle and starts the relaunch command. The
 * check, the pre-download and the installation each read the channel afresh and build their own
 * updater. A pre-download leaves its package in a one-slot cache, from which an installation takes
 * it by channel and version. It stores the package before it signals its end, so an installation
 * that waited for it looks in the cache again.
 */
#include "update_channel/updates.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <system_error>

#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/process/process.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"
#include "update_channel/progress.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace zarn::update_channel {

namespace fsys = std::filesystem;
using boost::asio::awaitable;

namespace {

// Gives nullopt when the member is absent or not a boolean, so the string "true" does not count;
// the caller then takes the update as not required.
std::optional<bool> required_member(const json::Value& raw) {
  const json::Value* v = raw.find("required");
  return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

// Folds ASCII letters and leaves other bytes alone. The loop bound adds to i instead of
// subtracting from text.size(), which would wrap when the needle is the longer one.
bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

Updates::Updates(UpdateServices services) : services_(std::move(services)) {}

// The channel is saved first, so a failed save keeps the cached package. A pre-download already
// running is not stopped; what it stores later carries its own channel, and an installation on
// another channel will not take it.
Result<std::string> Updates::set_update_channel(UpdateChannel channel) {
  std::string confirmation = TRY(save_channel(services_.dirs, channel));
  std::lock_guard lock(cached_mu_);
  if (cached_) {
    logging::info(kTarget, "[UpdateChannel] Cleared cached update bytes");
    cached_.reset();
  }
  return confirmation;
}

// Calls the configuration and version functions on each build, so both must be ready by the first
// check. A missing version function gives an empty version, a missing configuration an error.
Result<updater::Updater> Updates::build_updater(UpdateChannel channel) const {
  auto url = net::Url::parse(endpoint_url(channel, services_.download_base));
  if (!url) return std::unexpected("failed to parse endpoint URL: " + url.error());
  if (!services_.updater_config)
    return std::unexpected(std::string("failed to build updater: no updater configuration"));
  updater::UpdaterBuilder builder(
      services_.updater_config(),
      {.http = services_.http,
       .current_version = services_.current_version ? services_.current_version() : "",
       .platform = std::string(updater::kPlatformKey),
       .limits = services_.limits});
  if (auto set = builder.set_endpoints({*url}); !set) {
    return std::unexpected("failed to set updater endpoints: " + set.error());
  }
  auto built = builder.build();
  if (!built) return std::unexpected("failed to build updater: " + built.error());
  return built;
}

awaitable<Result<std::optional<UpdateInfo>>> Updates::check_for_update_on_channel() {
  const UpdateChannel channel = load_channel(services_.dirs);
  logging::info(kTarget, "[UpdateChannel] Checking for updates on {} channel: {}", display_name(channel),
                endpoint_url(channel, services_.download_base));
  auto updater = CO_TRY(build_updater(channel));
  // The lambda refers to the updater in this coroutine's frame, which therefore has to stay in
  // place until the blocking call returns.
  auto checked = co_await runtime::spawn_blocking([&updater] { return updater.check(); });
  if (!checked) co_return std::unexpected("failed to check for update: " + checked.error());
  // Two levels: the outer result tells whether the check worked, the inner optional whether it
  // found a newer release.
  if (!*checked) {
    logging::info(kTarget, "[UpdateChannel] No update available");
    co_return std::optional<UpdateInfo>{};
  }
  const updater::Update& u = **checked;
  std::optional<std::string> date;
  if (u.date) {
    auto formatted = updater::format_pub_date(*u.date);
    // A date that cannot be formatted fails the whole check instead of being left out.
    if (!formatted) co_return std::unexpected("failed to check for update: " + formatted.error());
    date = std::move(*formatted);
  }
  const bool required = required_member(u.raw_json).value_or(false);
  logging::info(kTarget, "[UpdateChannel] Update available: {} -> {}", u.current_version, u.version);
  co_return std::optional<UpdateInfo>(UpdateInfo{.available = true,
                                                 .current_version = u.current_version,
                                                 .latest_version = u.version,
                                                 .date = std::move(date),
                                                 .body = u.body,
                                                 .required = required});
}

// ---- cache and pre-download record ----

bool Updates::has_cached_update(UpdateChannel channel, const std::string& version) const {
  std::lock_guard lock(cached_mu_);
  return cached_ && cached_->channel == channel && cached_->version == version;
}

// Compares, moves out and clears under one lock, so two callers cannot get the same package. On a
// mismatch the cache stays as it is.
std::optional<updater::PackageFile> Updates::take_cached_update_bytes(UpdateChannel channel,
                                                                      const std::string& version) {
  std::lock_guard lock(cached_mu_);
  if (!cached_ || cached_->channel != channel || cached_->version != version) return std::nullopt;
  updater::PackageFile package = std::move(cached_->package);
  cached_.reset();
  return package;
}

void Updates::store_cached_update(CachedUpdate update) {
  std::lock_guard lock(cached_mu_);
  cached_ = std::move(update);
}

void Updates::start_active_pre_download(UpdateChannel channel) {
  std::lock_guard lock(active_mu_);
  // The version is still unknown here. Until it is filled in, an installation on this channel
  // counts the download as a possible match and waits.
  active_ = ActivePreDownload{channel, std::nullopt, std::make_shared<Completion>(runtime::executor(), 0)};
}

void Updates::mark_active_pre_download_version(UpdateChannel channel, const std::string& version) {
  std::lock_guard lock(active_mu_);
  if (active_ && active_->channel == channel) active_->version = version;
}

void Updates::finish_active_pre_download() {
  std::optional<ActivePreDownload> done;
  {
    // The record is taken out under the lock and its channel closed after it. A woken waiter thus
    // finds this record gone and does not wait on it again.
    std::lock_guard lock(active_mu_);
    done.swap(active_);
  }
  // Closing wakes every waiter, and any that has taken the signal but not yet begun to wait.
  if (done) done->done->close();
}

awaitable<bool> Updates::wait_for_matching_pre_download(UpdateChannel channel, std::string version) {
  bool waited = false;
  // Looks again after each wake-up, since another pre-download may have begun meanwhile. Filling
  // in the version wakes nobody: whoever began to wait while it was unknown waits until the
  // download ends, even if it turns out to be another release.
  for (;;) {
    std::shared_ptr<Completion> signal;
    {
      std::lock_guard lock(active_mu_);
      if (active_ && active_->channel == channel && (!active_->version || *active_->version == version)) {
        // The shared pointer keeps the channel alive after the record has been removed.
        signal = active_->done;
      }
    }
    if (!signal) co_return waited;
    waited = true;
    // Closing the channel completes the receive with an error; as_tuple hands that over as a
    // value, where plain use_awaitable would throw.
    co_await signal->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

// ---- pre-download ----

awaitable<Result<bool>> Updates::download_update_on_channel() {
  // An installation downloads what it installs: the pages' own check meeting it halfway would
  // fetch the same package a second time beside it.
  if (installing_->load(std::memory_order_acquire)) {
    logging::info(kTarget, "[UpdateChannel] Install in progress, pre-download skipped");
    co_return false;
  }
  // The exchange tests and sets in one step, so of two simultaneous calls one goes on. The other
  // returns without clearing a flag it does not own.
  if (downloading_.exchange(true, std::memory_order_acq_rel)) {
    logging::info(kTarget, "[UpdateChannel] Pre-download already in progress, skipping");
    co_return false;
  }
  const UpdateChannel channel = load_channel(services_.dirs);
  start_active_pre_download(channel);
  Result<bool> result = co_await download_update_inner(channel);
  // The record goes before the flag is cleared. The other way round, a new pre-download could
  // enter in between and lose its own record here.
  finish_active_pre_download();
  downloading_.store(false, std::memory_order_release);
  co_return result;
}

// True means the cache held this release when the call finished its work, fetched now or earlier;
// false means that the feed offers nothing newer. Neither the flag nor the active record is
// released here, the caller does that on every result.
awaitable<Result<bool>> Updates::download_update_inner(UpdateChannel channel) {
  logging::info(kTarget, "[UpdateChannel] Pre-downloading update from {} channel: {}", display_name(channel),
                endpoint_url(channel, services_.download_base));
  auto updater = CO_TRY(build_updater(channel));
  auto checked = co_await runtime::spawn_blocking([&updater] { return updater.check(); });
  if (!checked) co_return std::unexpected("failed to check for update: " + checked.error());
  if (!*checked) {
    logging::info(kTarget, "[UpdateChannel] No update available to pre-download");
    co_return false;
  }
  const updater::Update update = std::move(**checked);
  // Set before the download, so that an installation of a different release arriving from now on
  // does not wait for it.
  mark_active_pre_download_version(channel, update.version);
  if (has_cached_update(channel, update.version)) {
    logging::info(kTarget, "[UpdateChannel] Update {} ({}) already downloaded, skipping", update.version,
                  display_name(channel));
    co_return true;
  }
  logging::info(kTarget, "[UpdateChannel] Pre-downloading update: {} -> {} ({})", update.current_version,
                update.version, display_name(channel));
  auto package = co_await runtime::spawn_blocking([&] {
    return download(updater, update, "[UpdateChannel] Pre-download progress: {}%",
                    "[UpdateChannel] Pre-download finished");
  });
  if (!package) co_return std::unexpected("failed to pre-download update: " + package.error());
  logging::info(kTarget, "[UpdateChannel] Pre-download complete for version {} ({} bytes)", update.version,
                package->size());
  // Must come before the caller closes the completion channel, or a woken installation would find
  // an empty cache and download again.
  store_cached_update({channel, update.version, std::move(*package)});
  co_return true;
}

// ---- installation ----

awaitable<Result<void>> Updates::install_update_on_channel() {
  if (installing_->exchange(true, std::memory_order_acq_rel)) {
    logging::warn(kTarget, "[UpdateChannel] Install already in progress");
    co_return std::unexpected(std::string("Install already in progress"));
  }
  Result<void> result = co_await admitted_install();
  // Cleared on failure alone, to allow another attempt. After a success it stays set, which keeps
  // further installations and pre-downloads out while the process exits.
  if (!result) installing_->store(false, std::memory_order_release);
  co_return result;
}

// Runs with installing_ already set, so a meeting that would start after the phase was read can
// see the flag. Asking first and setting it later would leave a gap between the two.
awaitable<Result<void>> Updates::admitted_install() {
  if (!services_.meeting_phase) co_return std::unexpected(std::string("Meeting actor not running"));
  // The outer result fails on a timeout and gets the "saving a meeting" message; an error from the
  // query itself passes through the CO_TRY below unchanged.
  auto phase = co_await runtime::with_timeout(services_.meeting_phase(), services_.meeting_state_timeout);
  if (!phase)
    co_return std::unexpected(std::string("Zarn is saving a meeting. Try the update again shortly."));
  if (CO_TRY(std::move(*phase)) != meeting_types::MeetingRecordingPhase::Idle) {
    co_return std::unexpected(std::string("Stop the meeting before installing an update."));
  }
  co_return co_await install_update_inner();
}

awaitable<Result<void>> Updates::install_update_inner() {
  const UpdateChannel channel = load_channel(services_.dirs);
  logging::info(kTarget, "[UpdateChannel] Installing update from {} channel: {}", display_name(channel),
                endpoint_url(channel, services_.download_base));
  auto updater = CO_TRY(build_updater(channel));
  auto checked = co_await runtime::spawn_blocking([&updater] { return updater.check(); });
  if (!checked) co_return std::unexpected("failed to check for update: " + checked.error());
  if (!*checked) {
    logging::warn(kTarget, "[UpdateChannel] No update available to install");
    co_return std::unexpected(std::string("No update available"));
  }
  const updater::Update update = std::move(**checked);
  // Matched against the release the feed offers now, so an older cached package is not installed.
  // The package leaves the cache here: if a later step fails, the next attempt needs a new
  // download.
  std::optional<updater::PackageFile> bytes = take_cached_update_bytes(channel, update.version);
  if (!bytes) {
    const bool waited = co_await wait_for_matching_pre_download(channel, update.version);
    // Tried again even when there was no wait, because a pre-download may have stored its package
    // and ended between the first look and the wait.
    bytes = take_cached_update_bytes(channel, update.version);
    if (waited && bytes) {
      logging::info(kTarget, "[UpdateChannel] Reusing background pre-download for version {}",
                    update.version);
    } else if (waited) {
      logging::warn(
          kTarget,
          "[UpdateChannel] Background pre-download did not yield cached bytes for version {}, falling "
          "back to direct download",
          update.version);
    }
  }
  if (bytes) {
    logging::info(kTarget, "[UpdateChannel] Installing from cached download: {} -> {}",
                  update.current_version, update.version);
  } else {
    logging::info(kTarget, "[UpdateChannel] No cached download, downloading and installing: {} -> {}",
                  update.current_version, update.version);
    auto downloaded = co_await runtime::spawn_blocking([&] {
      return download(updater, update, "[UpdateChannel] Download progress: {}%",
                      "[UpdateChannel] Download complete, installing...");
    });
    if (!downloaded) co_return std::unexpected("failed to download update: " + downloaded.error());
    bytes = std::move(*downloaded);
  }
  // Prepared before anything on disk changes, so a relaunch that cannot be prepared refuses.
  const fsys::path executable = CO_TRY(services_.executable());
  process::Command relaunch = CO_TRY(relaunch_command(services_.dirs, executable, services_.pid));
  CO_TRY(co_await runtime::spawn_blocking([&] { return install_update_bytes(*bytes); }));
  logging::info(kTarget, "[UpdateChannel] Update installed successfully, restarting app...");
  // Started before the exit request, since the script has to be running to watch this pid
  // disappear. A failure here comes after the swap, hence a message that the update is installed.
  if (auto started = process::spawn_detached(relaunch); !started) {
    co_return std::unexpected("Update installed, but Zarn could not restart: " + started.error() +
                              ". Quit and reopen Zarn.");
  }
  if (services_.request_exit) services_.request_exit(0);
  co_return Result<void>{};
}

// Called from a blocking task. progress_line is used as a format string and needs one placeholder
// for the percentage, while finished_line is passed as an argument, so braces in it would print as
// they are. The progress counter is new for each download and starts at zero.
Result<updater::PackageFile> Updates::download(const updater::Updater& updater, const updater::Update& update,
                                               std::string_view progress_line,
                                               std::string_view finished_line) {
  auto temp = services_.dirs.temp();
  if (!temp) return std::unexpected("failed to resolve the temporary folder: " + temp.error());
  DownloadProgress progress;
  return updater.download(
      update, *temp,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        if (auto pct = progress.on_chunk(n, total)) logging::info(kTarget, fmt::runtime(progress_line), *pct);
      },
      [&] { logging::info(kTarget, "{}", finished_line); });
}

Result<void> Updates::recover_interrupted_install() {
  const fsys::path executable = TRY(services_.executable());
  auto bundle = update_bundle_dir(executable);
  if (!bundle) return {};
  Result<void> result;
  // Covers both places install_update_bytes may stage in, whichever the killed run used. A failure
  // in one does not stop the other, and the last failure is the one returned.
  for (auto staging :
       {services_.dirs.temp(), paths::PathResult(bundle->parent_path() / ".zarn-updater-tmp")}) {
    if (!staging) continue;
    if (auto r = updater::recover_interrupted_install(*bundle, *staging); !r) result = r;
  }
  if (!result) logging::warn(kTarget, "[UpdateChannel] {}", result.error());
  return result;
}

// Works out the bundle again from the executable, then picks the staging folder by comparing the
// device numbers of the temporary folder and the bundle's parent.
Result<void> Updates::install_update_bytes(const updater::PackageFile& bytes) {
  const fsys::path executable = TRY(services_.executable());
  const fsys::path bundle = TRY(update_bundle_dir(executable));
  const fsys::path parent = bundle.parent_path();
  if (parent.empty()) return std::unexpected(std::string("failed to determine app bundle parent directory"));
  auto temp = services_.dirs.temp();
  if (!temp) return std::unexpected("failed to inspect temp dir: " + temp.error());
  struct stat temp_st{}, parent_st{};
  if (::stat(temp->c_str(), &temp_st) != 0) {
    return std::unexpected("failed to inspect temp dir " + temp->string() + ": " + fs::os_error_text(errno));
  }
  if (::stat(parent.c_str(), &parent_st) != 0) {
    return std::unexpected("failed to inspect app bundle parent dir " + parent.string() + ": " +
                           fs::os_error_text(errno));
  }
  // The new bundle is renamed into place, so it is staged on the bundle's own filesystem. The
  // staging folder is handed to the installer; the process environment is left alone.
  fsys::path staging = *temp;
  // A rename cannot cross filesystems. With /tmp on device 40 and the bundle on device 2, for
  // instance, staging moves to .zarn-updater-tmp beside the bundle; with equal numbers the
  // temporary folder serves.
  if (temp_st.st_dev == parent_st.st_dev) {
    logging::info(
        kTarget,
        "[UpdateChannel] Installing update with default temp dir {} on device {} (bundle parent: {} on "
        "device {})",
        temp->string(), temp_st.st_dev, parent.string(), parent_st.st_dev);
  } else {
    staging = parent / ".zarn-updater-tmp";
    std::error_code ec;
    fsys::create_directories(staging, ec);
    if (ec) {
      const std::string message = "failed to prepare same-volume updater temp dir " + staging.string() +
                                  ": " + fs::os_error_text(ec.value()) +
                                  ". Move Zarn to /Applications and retry.";
      logging::warn(kTarget, "[UpdateChannel] {}", message);
      return std::unexpected(message);
    }
    logging::info(
        kTarget,
        "[UpdateChannel] Using same-volume updater temp dir for install: {} (default temp device {}, "
        "bundle parent device {})",
        staging.string(), temp_st.st_dev, parent_st.st_dev);
  }
  auto installed = updater::install_appdir(bytes, bundle, staging);
  if (!installed) {
    std::string message = "failed to install update: " + installed.error();
    // Equal device numbers do not rule this error out: Linux also refuses a rename between two
    // mounts of one filesystem. The test reads the message text, so it depends on the wording and
    // number that the error text carries.
    if (contains_ignoring_case(message, "cross-device link (os error 18)")) {
      message +=
          ". The updater needs a writable temp directory on the same volume as the app bundle. Move Zarn "
          "to /Applications and retry.";
    }
    return std::unexpected(message);
  }
  return {};
}

}  // namespace zarn::update_channel
