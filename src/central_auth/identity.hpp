#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result/result.hpp"
#include "central_auth/owner_context.hpp"

namespace zarn::auth_storage {
class TokenStore;
}

namespace zarn::central_auth {

// The compact JSON array [issuer, account] of a session token's payload; the session part of the
// subject is left out, so a new sign-in to the same account keeps the same identity.
Result<std::string> jwt_owner_identity(std::string_view token);

enum class StepErrorKind {
  // Parks a job until the right account signs in.
  Auth,
  // Counts as a failed attempt, retried later.
  Ordinary,
};

struct StepError {
  StepErrorKind kind;
  std::string message;
};

// The session token of `accounts`, only when it belongs to the owner bound in `context`.
std::expected<std::string, StepError> require_jwt(auth_storage::TokenStore& accounts,
                                                  const OwnerContext& context);

// Binds `owner` and runs the guard; the work (called with the bound context, returning an
// awaitable Result<T>) starts only when the guard passes. The guard's
// token is discarded: the work fetches its own credentials.
template <class Work>
  requires std::is_invocable_v<Work&, const OwnerContext&>
auto with_worker_owner(auth_storage::TokenStore& accounts, std::string owner, Work work)
    -> std::invoke_result_t<Work&, const OwnerContext&> {
  const OwnerContext context = OwnerContext::bound_to(std::move(owner));
  if (auto guard = require_jwt(accounts, context); !guard) {
    co_return std::unexpected(std::move(guard.error().message));
  }
  co_return co_await work(context);
}

}  // namespace zarn::central_auth
