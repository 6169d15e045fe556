#pragma once

// The provider's discovery document, checked strictly against the pinned issuer, and the
// authorisation URL built from it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "central_sign_in/provider.hpp"

namespace zarn::central_sign_in {

struct CentralDiscovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::vector<std::string> code_challenge_methods_supported;
};

// One request of the sign-in: its total time-out covers connecting, sending and reading the
// whole body. The transport is always the verifying one; nothing here loosens TLS.
struct HttpClient {
  net::Transport& transport;
  std::chrono::milliseconds timeout;
};

// The client for one request, or "Failed to build HTTP client for sign in: {}".
Result<HttpClient> http_client(net::Transport& transport, std::chrono::milliseconds timeout);

// The texts of a request that failed before its answer began, and of one whose answer broke off;
// each has one "{}" for the client's description.
struct FailureTexts {
  std::string_view reach;
  std::string_view read;
};

// Sends `request` under the client's time-out and collects the whole answer, whatever its status.
Result<net::Response> send(const HttpClient& client, net::Request request, FailureTexts texts);

inline constexpr FailureTexts kCentralFailures{"Could not reach central sign in: {}",
                                               "Could not read the central sign-in response: {}"};

// Fetches "{issuer}/.well-known/openid-configuration" and checks it. Blocking.
Result<CentralDiscovery> central_discovery(net::Transport& transport, const Provider& provider,
                                           std::chrono::milliseconds timeout);

// Success when `endpoint` is https on the issuer's host and port; `kind` is "authorize" or
// "token".
Result<void> require_pinned_endpoint(const Provider& provider, std::string_view endpoint,
                                     std::string_view kind);

// The authorisation endpoint with the sign-in's members appended to its query.
Result<std::string> authorize_url(const Provider& provider, const CentralDiscovery& discovery,
                                  std::string_view challenge, std::string_view state);

}  // namespace zarn::central_sign_in
