#pragma once

// Release channels, their feeds and the user's choice, stored in "update_channel.json" in the
// application data directory. Log lines carry the prefix "[UpdateChannel]".

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::update_channel {

inline constexpr std::string_view kTarget = "zarn::update_channel";
inline constexpr std::string_view kChannelFileName = "update_channel.json";

enum class UpdateChannel { Stable, Beta, Canary };

constexpr auto describe(json::Tag<UpdateChannel>) {
  using C = UpdateChannel;
  return json::enumeration<C>("UpdateChannel",
                              {{"stable", C::Stable}, {"beta", C::Beta}, {"canary", C::Canary}});
}

std::string_view json_form(UpdateChannel channel);
std::string_view display_name(UpdateChannel channel);
std::string_view feed_file(UpdateChannel channel);
// The download base (the product's download site, a built-in address the assembly hands in),
// "/", the channel's feed file.
std::string endpoint_url(UpdateChannel channel, std::string_view download_base);

struct ChannelInfo {
  std::string id;
  std::string name;
  std::string description;
};

constexpr auto describe(json::Tag<ChannelInfo>) {
  return json::record<ChannelInfo>("ChannelInfo", json::field("id", &ChannelInfo::id),
                                   json::field("name", &ChannelInfo::name),
                                   json::field("description", &ChannelInfo::description));
}

// The three rows, stable, beta, canary.
std::vector<ChannelInfo> get_available_channels();

// Where the module's files live; the assembly resolves them with base/paths, tests point them
// at temporary folders.
struct AppDirs {
  std::function<paths::PathResult()> data = paths::app_data_dir;
  std::function<paths::PathResult()> logs = paths::log_dir;
  std::function<paths::PathResult()> temp = paths::temp_dir;
};

// Creates the application data directory as a side effect.
Result<std::filesystem::path> get_channel_file_path(const AppDirs& dirs);

// Never fails: every problem reads as stable, with a log line.
UpdateChannel load_channel(const AppDirs& dirs);

// Writes the preference in place (pretty-printed, no final line break); the confirmation text.
// Clearing the cached package is the caller's next step.
Result<std::string> save_channel(const AppDirs& dirs, UpdateChannel channel);

}  // namespace zarn::update_channel
