/*
 * Derives an account's identity from its token and compares it with the one recorded in an owner
 * context. jwt_owner_identity splits the token, decodes the middle part and combines the issuer
 * with the account half of the subject. require_jwt reads the current token from the store,
 * derives its identity and hands the token out only if the two identities are equal.
 */
#include "central_auth/identity.hpp"

#include <exception>
#include <vector>

#include "auth_storage/auth_storage.hpp"
#include "base/crypto/base64.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/result/result.hpp"
#include "base/text/white_space.hpp"

namespace zarn::central_auth {

namespace {

struct Claims {
  std::string iss;
  std::string sub;
};

// Text that does not parse and a value the reader refuses both give none, so the caller has one
// message for either.
std::optional<Claims> read_claims(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  Claims claims;
  auto ok = json::StructReader("Claims")
                .field("iss", claims.iss)
                .field("sub", claims.sub)
                .objects_only()
                .read(*value);
  if (!ok) return std::nullopt;
  return claims;
}

}  // namespace

Result<std::string> jwt_owner_identity(std::string_view token) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = token.find('.', start);
    // The piece after the last dot is added before the loop ends, and empty pieces are kept:
    // "a..c" gives three parts and is refused for the empty one.
    parts.push_back(
        token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) {
    return std::unexpected("Invalid account token format");
  }
  // The decoder from base/crypto, not the function of the same name in this namespace.
  auto payload = crypto::decode_base64url(parts[1]);
  if (!payload) return std::unexpected("Invalid account token payload");
  auto claims = read_claims(*payload);
  if (!claims) return std::unexpected("Account token has no account identity");

  // Only the first bar divides: "u1|s2|x" gives account "u1" and session "s2|x".
  const auto bar = claims->sub.find('|');
  if (bar == std::string::npos) return std::unexpected("Account token has no session identity");
  const std::string_view account = std::string_view(claims->sub).substr(0, bar);
  const std::string_view session = std::string_view(claims->sub).substr(bar + 1);
  // A session must be present but does not enter the identity, so two sessions of one account give
  // the same result. The issuer is trimmed for this test only and is encoded as it came.
  if (text::trim_white_space(claims->iss).empty() || account.empty() || session.empty()) {
    return std::unexpected("Account token has an empty account identity");
  }
  try {
    // An array keeps issuer and account apart whatever characters they hold. Identities are
    // compared as strings, so another order or encoding would no longer match those already
    // recorded.
    json::Array pair{json::Value(claims->iss), json::Value(account)};
    return json::dump(json::Value(std::move(pair)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Failed to encode account identity: ") + e.what());
  }
}

std::expected<std::string, StepError> require_jwt(auth_storage::TokenStore& accounts,
                                                  const OwnerContext& context) {
  auto jwt = accounts.current_jwt();
  if (!jwt)
    return std::unexpected(StepError{StepErrorKind::Ordinary, "Failed to read auth store: " + jwt.error()});
  // The outer result tells whether the store could be read, the inner one whether it holds a
  // token; only the missing token is an Auth error.
  if (!*jwt) return std::unexpected(StepError{StepErrorKind::Auth, "No auth token in store"});
  auto identity = jwt_owner_identity(**jwt);
  if (!identity) return std::unexpected(StepError{StepErrorKind::Auth, identity.error()});
  // A context without a recorded identity is refused in the same way as one that names another
  // account.
  if (!context.owner_identity || *context.owner_identity != *identity) {
    return std::unexpected(
        StepError{StepErrorKind::Auth, "Sign in with the account that recorded this meeting to resume it."});
  }
  return std::move(**jwt);
}

}  // namespace zarn::central_auth
