#pragma once

// One running instance per user. The first launch owns a Unix socket in the user's runtime
// directory; a later launch hands its arguments over that socket and exits. Connections from
// another user are refused by their kernel-reported credentials, and messages are bounded.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/plugins.hpp"

namespace zarn::shell::single_instance {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::string_view kSocketName = "zarn-single-instance.sock";

struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

// $XDG_RUNTIME_DIR/<socket>, or a private 0700 folder of this user under the temporary
// directory when there is no runtime directory (owner checked, links refused).
std::expected<std::filesystem::path, std::string> socket_path();

// Only the user who runs this instance may hand it a launch.
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

// The wire form: {"argv":[...],"cwd":"..."}. Anything else, or anything over the bound, is none.
std::string write_message(const Launch& launch);
std::optional<Launch> parse_message(std::string_view text);

enum class Role {
  Primary,    // the socket is ours; `listen` takes the launches that arrive on it
  Secondary,  // another instance runs and was handed `launch`
};

// Becomes the primary instance, or hands `launch` to the one that runs. A stale socket left by
// a crashed instance is replaced.
std::expected<Role, std::string> acquire(const Launch& launch, const std::filesystem::path& path);
std::expected<Role, std::string> acquire(const Launch& launch);

// The listening socket `acquire` kept as primary, or -1; taken once by the plugin.
int take_listener();

// The plugin "single-instance": takes the listener `acquire` kept and hands each launch that
// arrives to `callback` on the main thread.
std::unique_ptr<Plugin> plugin(plugins::SecondInstance callback);

}  // namespace zarn::shell::single_instance
