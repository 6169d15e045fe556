#pragma once

// The two requests after the browser came back: the code for the provider's tokens (as a public
// client with the PKCE verifier), then those tokens for the product's own session pair.

#include <chrono>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "central_sign_in/discovery.hpp"
#include "central_sign_in/provider.hpp"

namespace zarn::central_sign_in {

struct CentralTokens {
  std::string access_token;
  std::string id_token;
};

// The sign-in's result: the hosted backend's token pair, tagged "session".
struct CentralSignInResult {
  std::string kind = "session";
  std::string auth_token;
  std::string refresh_token;
};

constexpr auto describe(json::Tag<CentralSignInResult>) {
  return json::record<CentralSignInResult>(
             "CentralSignInResult", json::field("kind", &CentralSignInResult::kind).doc("Always \"session\""),
             json::field("authToken", &CentralSignInResult::auth_token),
             json::field("refreshToken", &CentralSignInResult::refresh_token))
      .doc("The hosted backend authentication library's token pair, in the shape the session module adopts");
}

// Redeems `code` at the pinned token endpoint. Blocking.
Result<CentralTokens> central_tokens(net::Transport& transport, const Provider& provider,
                                     const CentralDiscovery& discovery, std::string_view code,
                                     std::string_view verifier, std::chrono::milliseconds timeout);

// "{api base without trailing slashes}/v1/auth/central/exchange", refused unless https or on a
// loopback host: the provider's tokens never cross the network in the clear.
Result<std::string> exchange_address(std::string_view api_url);

// Hands the provider's tokens to the product API for the session pair. Blocking.
Result<CentralSignInResult> exchange_central_tokens(net::Transport& transport, std::string_view api_url,
                                                    const CentralTokens& tokens,
                                                    std::chrono::milliseconds timeout);

}  // namespace zarn::central_sign_in
