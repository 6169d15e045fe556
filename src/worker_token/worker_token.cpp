#include "worker_token/worker_token.hpp"

#include <mutex>
#include <shared_mutex>

#include "auth_storage/auth_storage.hpp"
#include "central_auth/identity.hpp"

namespace zarn::worker_token {

namespace {

struct Slot {
  std::shared_mutex lock;
  std::optional<WorkerToken> value;
};

Slot& slot() {
  static Slot s;
  return s;
}

struct Closer {
  std::mutex lock;
  ConnectionsCloser fn;
};

Closer& closer() {
  static Closer c;
  return c;
}

// The signed-in account's owner identity, or the texts to answer when there is none.
std::expected<std::string, std::string> signed_in_owner(std::string_view not_signed_in) {
  auto jwt = auth_storage::current_jwt();
  if (!jwt) return std::unexpected(jwt.error());
  if (!*jwt) return std::unexpected(std::string(not_signed_in));
  return central_auth::jwt_owner_identity(**jwt);
}

}  // namespace

std::expected<void, std::string> set_worker_token(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& owner_identity) {
  if (!token) {
    std::unique_lock guard(slot().lock);
    slot().value.reset();
    return {};
  }
  if (!owner_identity) return std::unexpected("Worker token has no issuing account");
  auto owner = signed_in_owner("Worker token requires sign-in");
  if (!owner) return std::unexpected(owner.error());
  if (*owner != *owner_identity) return std::unexpected("Worker token belongs to a different account");
  WorkerToken next{*token, *owner_identity};
  std::unique_lock guard(slot().lock);
  slot().value = std::move(next);
  return {};
}

std::optional<std::string> get_worker_token() {
  std::shared_lock guard(slot().lock);
  if (!slot().value) return std::nullopt;
  return slot().value->token;
}

std::expected<std::string, std::string> get_worker_token_for_owner(const std::string& owner) {
  std::optional<WorkerToken> stored;
  {
    std::shared_lock guard(slot().lock);
    stored = slot().value;
  }
  if (!stored) return std::unexpected("Meeting transcription requires a Worker token");
  if (stored->owner_identity != owner) {
    return std::unexpected("Worker token belongs to a different recording account");
  }
  auto signed_in = signed_in_owner("Meeting transcription requires sign-in");
  if (!signed_in) return std::unexpected(signed_in.error());
  if (*signed_in != owner) return std::unexpected("Meeting account changed before transcription");
  return std::move(stored->token);
}

void register_worker_auth_connections_closer(ConnectionsCloser fn) {
  std::lock_guard guard(closer().lock);
  closer().fn = std::move(fn);
}

boost::asio::awaitable<std::expected<void, std::string>> set_worker_token_command(
    std::optional<std::string> token, std::optional<std::string> owner_identity) {
  const auto before = get_worker_token();
  if (auto stored = set_worker_token(token, owner_identity); !stored) co_return stored;
  const auto after = get_worker_token();
  // A new owner with the same token text keeps the connections: they carry only the token.
  if (before != after) {
    ConnectionsCloser close;
    {
      std::lock_guard guard(closer().lock);
      close = closer().fn;
    }
    if (close) co_await close();
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace zarn::worker_token
