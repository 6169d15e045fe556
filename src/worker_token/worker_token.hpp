#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::auth_storage {
class TokenStore;
}

namespace zarn::worker_token {

// The owner-bound read's refusals while the owner's token has not been handed over: none is held
// (it lives in memory only, so every start begins without one), or the one held is another
// account's. The pages hand the signed-in account's token over after a start and a sign-in.
inline constexpr std::string_view kNoTokenText = "Meeting transcription requires a Worker token";
inline constexpr std::string_view kOtherOwnerText = "Worker token belongs to a different recording account";

// Whether an owner-bound read failed only for want of the owner's token, which is on its way.
bool awaits_owner_token(std::string_view error);

// The bearer token for the transcription service and the owner identity it was stored for.
// Held in memory only; never written to disk or to the log.
struct WorkerToken {
  std::string token;
  std::string owner_identity;
};

// Closes the cached realtime connections opened with an old token.
using ConnectionsCloser = std::function<boost::asio::awaitable<void>()>;

// The one worker-token slot of the process, made by the assembly. The owner checks read the
// signed-in account from the account token store.
class WorkerTokenStore {
 public:
  // `close_connections` is the dictation subsystem's; empty while it has none, and a change then
  // closes nothing.
  WorkerTokenStore(auth_storage::TokenStore& accounts, ConnectionsCloser close_connections)
      : accounts_(accounts), close_connections_(std::move(close_connections)) {}
  WorkerTokenStore(const WorkerTokenStore&) = delete;
  WorkerTokenStore& operator=(const WorkerTokenStore&) = delete;

  // No token empties the slot; a token needs an owner that matches the signed-in account. On
  // failure the slot keeps what it held.
  Result<void> set(const std::optional<std::string>& token, const std::optional<std::string>& owner_identity);

  // Plain read, no owner or sign-in check.
  std::optional<std::string> get() const;

  // Owner-bound read: refuses a token stored for another owner or a changed sign-in.
  Result<std::string> get_for_owner(const std::string& owner) const;

  // Body of the command "set_worker_token" [token, ownerIdentity: optional texts]: stores, then
  // closes the realtime connections when the token text changed.
  boost::asio::awaitable<Result<void>> set_command(std::optional<std::string> token,
                                                   std::optional<std::string> owner_identity);

 private:
  // The signed-in account's owner identity, or `not_signed_in` when there is none.
  Result<std::string> signed_in_owner(std::string_view not_signed_in) const;

  auth_storage::TokenStore& accounts_;
  ConnectionsCloser close_connections_;
  mutable std::shared_mutex lock_;
  std::optional<WorkerToken> value_;
};

}  // namespace zarn::worker_token
