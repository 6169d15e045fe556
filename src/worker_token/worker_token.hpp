#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zarn::worker_token {

// The bearer token for the transcription service and the owner identity it was stored for.
// Held in memory only; never written to disk or to the log.
struct WorkerToken {
  std::string token;
  std::string owner_identity;
};

// The store operation: no token empties the slot; a token needs an owner that matches the
// signed-in account. On failure the slot keeps what it held.
std::expected<void, std::string> set_worker_token(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& owner_identity);

// Plain read, no owner or sign-in check.
std::optional<std::string> get_worker_token();

// Owner-bound read: refuses a token stored for another owner or a changed sign-in.
std::expected<std::string, std::string> get_worker_token_for_owner(const std::string& owner);

// Closes the cached realtime connections opened with an old token. The dictation subsystem
// registers it; until then a change closes nothing.
using ConnectionsCloser = std::function<boost::asio::awaitable<void>()>;
void register_worker_auth_connections_closer(ConnectionsCloser closer);

// Body of the command "set_worker_token" [token, ownerIdentity: optional texts].
boost::asio::awaitable<std::expected<void, std::string>> set_worker_token_command(
    std::optional<std::string> token, std::optional<std::string> owner_identity);

}  // namespace zarn::worker_token
