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
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "platform/shell/plugins.hpp"

namespace zarn::shell::single_instance {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::string_view kSocketName = "zarn-single-instance.sock";

struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

// On the socket: {"argv":[…],"cwd":"…"}, as an object only.
constexpr auto describe(json::Tag<Launch>) {
  return json::record<Launch>("Launch", json::field("argv", &Launch::argv), json::field("cwd", &Launch::cwd))
      .objects_only();
}

// $XDG_RUNTIME_DIR/<socket>, or a private 0700 folder of this user under the temporary
// directory when there is no runtime directory (owner checked, links refused).
Result<std::filesystem::path> socket_path();

// Only the user who runs this instance may hand it a launch.
bool peer_allowed(uid_t peer_uid, uid_t own_uid);

// The wire form: {"argv":[...],"cwd":"..."}. Anything else, or anything over the bound, is none.
std::string write_message(const Launch& launch);
std::optional<Launch> parse_message(std::string_view text);

enum class Role {
  Primary,    // the socket is ours; the plugin takes the launches that arrive on it
  Secondary,  // another instance runs and was handed the launch
};

// The listening socket of the primary instance; closed when dropped.
class InstanceSocket {
 public:
  InstanceSocket() = default;
  explicit InstanceSocket(int fd) : fd_(fd) {}
  InstanceSocket(InstanceSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceSocket& operator=(InstanceSocket&& other) noexcept;
  ~InstanceSocket();
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Claim {
  Role role = Role::Secondary;
  InstanceSocket socket;  // Primary only
};

// Becomes the primary instance, or hands `launch` to the one that runs. A stale socket left by
// a crashed instance is replaced. Launches at the same moment take turns under a lock file
// beside the socket, so exactly one of them binds it.
Result<Claim> claim(const Launch& launch, const std::filesystem::path& path);
Result<Claim> claim(const Launch& launch);

// The lock file that serialises claims of `socket`.
std::filesystem::path lock_path(const std::filesystem::path& socket);

// The plugin "single-instance": hands each launch that arrives on `socket` to `callback` on the
// main thread. Without a socket (this instance runs on its own) it listens for nothing.
std::unique_ptr<Plugin> plugin(plugins::SecondInstance callback, InstanceSocket socket);

}  // namespace zarn::shell::single_instance
