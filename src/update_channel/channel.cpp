/*
 * Maps each release channel to its stored form, display name and feed file, and keeps the user's
 * choice as a small JSON file in the application data directory. save_channel writes the spelling
 * from json_form and load_channel reads it back through the JSON description of the enumeration,
 * so the two spellings must agree. Both get the path from get_channel_file_path, which creates the
 * directory when needed. Loading turns every problem into stable, while saving reports failures to
 * its caller.
 */
#include "update_channel/channel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/fs/fs.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"

namespace zarn::update_channel {

namespace {

struct ChannelPreference {
  UpdateChannel channel = UpdateChannel::Stable;
};

constexpr auto describe(json::Tag<ChannelPreference>) {
  return json::record<ChannelPreference>("ChannelPreference",
                                         json::field("channel", &ChannelPreference::channel))
      .objects_only();
}

}  // namespace

std::string_view json_form(UpdateChannel c) {
  // Without a default case, compilers can warn when a new enumerator is not handled here; the
  // return after the switch serves Stable and any value outside the enumeration.
  switch (c) {
    case UpdateChannel::Beta:
      return "beta";
    case UpdateChannel::Canary:
      return "canary";
    case UpdateChannel::Stable:
      break;
  }
  return "stable";
}

std::string_view display_name(UpdateChannel c) {
  switch (c) {
    case UpdateChannel::Beta:
      return "Beta";
    case UpdateChannel::Canary:
      return "Canary";
    case UpdateChannel::Stable:
      break;
  }
  return "Stable";
}

std::string_view feed_file(UpdateChannel c) {
  switch (c) {
    case UpdateChannel::Beta:
      return "latest-beta.json";
    case UpdateChannel::Canary:
      return "latest-canary.json";
    case UpdateChannel::Stable:
      break;
  }
  return "latest.json";
}

std::string endpoint_url(UpdateChannel channel, std::string_view download_base) {
  // The slash is always added, so the base should not end with one: base "B" with Beta gives
  // "B/latest-beta.json".
  return std::string(download_base) + "/" + std::string(feed_file(channel));
}

std::vector<ChannelInfo> get_available_channels() {
  return {
      {"stable", "Stable", "Recommended for most users. Updates are well-tested."},
      {"beta", "Beta", "Get updates earlier with new features. May have minor bugs."},
      {"canary", "Canary", "Bleeding edge. Get updates first, but expect instability."},
  };
}

Result<std::filesystem::path> get_channel_file_path(const AppDirs& dirs) {
  auto dir = dirs.data();
  if (!dir) return std::unexpected("failed to get app data dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);  // 0777 less the umask
  if (ec) return std::unexpected("failed to create app data dir: " + fs::os_error_text(ec.value()));
  return *dir / kChannelFileName;
}

UpdateChannel load_channel(const AppDirs& dirs) {
  auto path = get_channel_file_path(dirs);
  if (!path) {
    logging::error(kTarget, "[UpdateChannel] Failed to get channel file path: {}", path.error());
    return UpdateChannel::Stable;
  }
  auto text = fs::read_file(*path, 64 * 1024);
  std::optional<UpdateChannel> stored;
  if (text) {
    // A failed read and a failed parse both leave `stored` empty, so an absent file and a damaged
    // one take the same way to stable.
    if (auto pref = json::read_text<ChannelPreference>(*text)) stored = pref->channel;
  }
  if (!stored) {
    logging::info(kTarget, "[UpdateChannel] No channel preference found, using default");
    return UpdateChannel::Stable;
  }
  logging::info(kTarget, "[UpdateChannel] Loaded channel: {}", display_name(*stored));
  return *stored;
}

Result<std::string> save_channel(const AppDirs& dirs, UpdateChannel channel) {
  const auto path = TRY(get_channel_file_path(dirs));
  const std::string text = "{\n  \"channel\": " + json::write_text(std::string(json_form(channel))) + "\n}";
  // In place, as the preference always was: a reader that meets a partial file reads stable.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, so the write cannot
  // land in the link's target.
  if (fd < 0) return std::unexpected("failed to write channel file: " + fs::os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied first because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected("failed to write channel file: " + fs::os_error_text(err));
    }
    // After a short write the next pass sends only the rest.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  logging::info(kTarget, "[UpdateChannel] Saved channel: {}", display_name(channel));
  return "Update channel set to " + std::string(display_name(channel));
}

}  // namespace zarn::update_channel
