/*
 * Holds a single token in memory together with the account identity it was stored for. A write is
 * accepted only for the account signed in at that moment. The plain read returns the token
 * unchecked, while the owner-bound read compares the stored owner first and the current sign-in
 * second. A shared mutex guards the slot alone; account lookups run outside it.
 */
#include "worker_token/worker_token.hpp"

#include <mutex>

#include "auth_storage/auth_storage.hpp"
#include "central_auth/identity.hpp"

namespace zarn::worker_token {

bool awaits_owner_token(std::string_view error) { return error == kNoTokenText || error == kOtherOwnerText; }

Result<std::string> WorkerTokenStore::signed_in_owner(std::string_view not_signed_in) const {
  auto jwt = TRY(accounts_.current_jwt());
  if (!jwt) return std::unexpected(std::string(not_signed_in));
  return central_auth::jwt_owner_identity(*jwt);
}

Result<void> WorkerTokenStore::set(const std::optional<std::string>& token,
                                   const std::optional<std::string>& owner_identity) {
  // Clearing asks for no owner and no sign-in, so it also works after a sign-out.
  if (!token) {
    std::unique_lock guard(lock_);
    value_.reset();
    return {};
  }
  if (!owner_identity) return std::unexpected("Worker token has no issuing account");
  const auto owner = TRY(signed_in_owner("Worker token requires sign-in"));
  if (owner != *owner_identity) return std::unexpected("Worker token belongs to a different account");
  WorkerToken next{*token, *owner_identity};
  std::unique_lock guard(lock_);
  value_ = std::move(next);
  return {};
}

std::optional<std::string> WorkerTokenStore::get() const {
  std::shared_lock guard(lock_);
  if (!value_) return std::nullopt;
  return value_->token;
}

Result<std::string> WorkerTokenStore::get_for_owner(const std::string& owner) const {
  // Copied under the lock so that the account lookup below runs without holding it.
  std::optional<WorkerToken> stored;
  {
    std::shared_lock guard(lock_);
    stored = value_;
  }
  if (!stored) return std::unexpected(std::string(kNoTokenText));
  if (stored->owner_identity != owner) return std::unexpected(std::string(kOtherOwnerText));
  const auto signed_in = TRY(signed_in_owner("Meeting transcription requires sign-in"));
  if (signed_in != owner) return std::unexpected("Meeting account changed before transcription");
  return std::move(stored->token);
}

boost::asio::awaitable<Result<void>> WorkerTokenStore::set_command(
    std::optional<std::string> token, std::optional<std::string> owner_identity) {
  // A refused set returns before the second read, and clearing an empty slot compares equal, so
  // neither closes a connection.
  const auto before = get();
  CO_TRY(set(token, owner_identity));
  const auto after = get();
  // A new owner with the same token text keeps the connections: they carry only the token.
  if (before != after && close_connections_) co_await close_connections_();
  co_return Result<void>{};
}

}  // namespace zarn::worker_token
