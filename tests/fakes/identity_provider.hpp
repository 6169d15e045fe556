#pragma once

// A loopback OpenID Connect identity provider (HTTPS with the test CA) for the central sign-in:
// the discovery document, an authorisation endpoint that checks every member of the sign-in's
// query and answers 303 to the loopback callback, and a token endpoint that checks the public
// client's code grant and the PKCE verifier. Each part misbehaves on demand. What it found wrong
// with a request is kept in `problems()`, so a test can assert the requests were right.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

enum class DiscoveryFault {
  None,
  IssuerTrailingSlash,
  TokenEndpointHttp,
  TokenEndpointOtherHost,
  TokenEndpointOtherPort,
  AuthorizeEndpointOtherPort,
  NoChallengeMethods,
  PlainAndLowerCaseS256,
  NotFound,
  NotJson,
  TrailingGarbage,
  Slow,  // answers after `slow_delay`
};

enum class AuthorizeFault {
  None,
  AccessDenied,
  ErrorWithDescription,  // server_error, described as "  Upstream is down  "
  WrongState,
  NoCode,
};

enum class TokenFault {
  None,
  PaddedTokens,  // both tokens wrapped in blanks and line breaks
  NoIdToken,
  BlankAccessToken,
  NoAccessToken,
  InvalidGrant,    // 400 {"error":"invalid_grant"}
  HtmlBadGateway,  // 502 with an HTML page
};

class FakeIdentityProvider {
 public:
  // `client_id` and `redirect_uri` are what the sign-in must send.
  FakeIdentityProvider(std::string client_id, std::string redirect_uri);

  // "https://127.0.0.1:PORT": no path, no trailing slash.
  std::string issuer() const;
  LoopbackServer& server() { return server_; }

  void fail_discovery(DiscoveryFault fault);
  void fail_authorize(AuthorizeFault fault);
  void fail_token(TokenFault fault);
  std::chrono::milliseconds slow_delay{1500};
  // Waited by the token endpoint before it answers.
  std::atomic<std::chrono::milliseconds> token_delay{std::chrono::milliseconds(0)};
  // The query the authorisation endpoint already carries (empty: none).
  void authorize_endpoint_query(std::string query);

  // The tokens the token endpoint hands out (without padding).
  const std::string& access_token() const { return access_token_; }
  const std::string& id_token() const { return id_token_; }
  // The values the sign-in sent or received, for the search through the logs.
  std::vector<std::string> issued_codes() const;
  std::vector<std::string> seen_states() const;
  std::vector<std::string> seen_verifiers() const;
  std::size_t token_requests() const;
  // What was wrong with the requests received; empty when every check passed.
  std::vector<std::string> problems() const;

 private:
  Reply discovery();
  Reply authorize(const RecordedRequest& request);
  Reply token(const RecordedRequest& request);
  Reply token_reply(const RecordedRequest& request);
  void problem(std::string what);

  const std::string client_id_;
  const std::string redirect_uri_;
  const std::string access_token_;
  const std::string id_token_;
  LoopbackServer server_;
  mutable std::mutex mu_;
  DiscoveryFault discovery_fault_ = DiscoveryFault::None;
  AuthorizeFault authorize_fault_ = AuthorizeFault::None;
  TokenFault token_fault_ = TokenFault::None;
  std::string authorize_query_;
  struct Grant {
    std::string code;
    std::string challenge;
    bool used = false;
  };
  std::vector<Grant> grants_;
  std::vector<std::string> states_;
  std::vector<std::string> verifiers_;
  std::size_t token_requests_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace zarn::fakes
