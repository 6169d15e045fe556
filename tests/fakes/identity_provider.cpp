#include "fakes/identity_provider.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <utility>

namespace zarn::fakes {
namespace {

// The form serialisation written out independently of the product's, as the provider reads it.
std::string form_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Name and value of each pair, still encoded.
Pairs raw_pairs(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    out.emplace_back(std::string(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t b = (std::uint32_t(data[i]) << 16) |
                            (i + 1 < n ? std::uint32_t(data[i + 1]) << 8 : 0) |
                            (i + 2 < n ? std::uint32_t(data[i + 2]) : 0);
    out.push_back(kAlphabet[(b >> 18) & 63]);
    out.push_back(kAlphabet[(b >> 12) & 63]);
    if (i + 1 < n) out.push_back(kAlphabet[(b >> 6) & 63]);
    if (i + 2 < n) out.push_back(kAlphabet[b & 63]);
  }
  return out;
}

std::string s256(std::string_view verifier) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return base64url(digest, 32);
}

std::string random_token(std::string_view prefix) {
  unsigned char bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  return std::string(prefix) + base64url(bytes, sizeof bytes);
}

Reply redirect(const std::string& location) {
  Reply r;
  r.status = 303;
  r.headers.emplace_back("Location", location);
  return r;
}

}  // namespace

FakeIdentityProvider::FakeIdentityProvider(std::string client_id, std::string redirect_uri)
    : client_id_(std::move(client_id)),
      redirect_uri_(std::move(redirect_uri)),
      access_token_(random_token("idp-access-")),
      id_token_(random_token("idp-id-")) {
  server_.route("GET", "/.well-known/openid-configuration",
                [this](const RecordedRequest&) { return discovery(); });
  server_.route("GET", "/authorize", [this](const RecordedRequest& r) { return authorize(r); });
  server_.route("POST", "/token", [this](const RecordedRequest& r) { return token(r); });
  server_.route("GET", "/signed-in", [](const RecordedRequest&) { return Reply::text(200, "Signed in"); });
  server_.route("GET", "/sign-in-failed", [](const RecordedRequest&) { return Reply::text(200, "Failed"); });
}

std::string FakeIdentityProvider::issuer() const { return server_.base_url(); }

void FakeIdentityProvider::fail_discovery(DiscoveryFault fault) {
  std::lock_guard lock(mu_);
  discovery_fault_ = fault;
}
void FakeIdentityProvider::fail_authorize(AuthorizeFault fault) {
  std::lock_guard lock(mu_);
  authorize_fault_ = fault;
}
void FakeIdentityProvider::fail_token(TokenFault fault) {
  std::lock_guard lock(mu_);
  token_fault_ = fault;
}
void FakeIdentityProvider::authorize_endpoint_query(std::string query) {
  std::lock_guard lock(mu_);
  authorize_query_ = std::move(query);
}

void FakeIdentityProvider::problem(std::string what) {
  std::lock_guard lock(mu_);
  problems_.push_back(std::move(what));
}

Reply FakeIdentityProvider::discovery() {
  DiscoveryFault fault;
  std::string query;
  {
    std::lock_guard lock(mu_);
    fault = discovery_fault_;
    query = authorize_query_;
  }
  const std::string base = issuer();
  const std::uint16_t port = server_.port();
  nlohmann::ordered_json doc{
      {"issuer", base},
      {"authorization_endpoint", base + "/authorize" + (query.empty() ? "" : "?" + query)},
      {"token_endpoint", base + "/token"},
      {"userinfo_endpoint", base + "/userinfo"},
      {"response_types_supported", {"code"}},
      {"code_challenge_methods_supported", {"plain", "S256"}},
  };
  switch (fault) {
    case DiscoveryFault::None:
      break;
    case DiscoveryFault::IssuerTrailingSlash:
      doc["issuer"] = base + "/";
      break;
    case DiscoveryFault::TokenEndpointHttp:
      doc["token_endpoint"] = fmt::format("http://127.0.0.1:{}/token", port);
      break;
    case DiscoveryFault::TokenEndpointOtherHost:
      // The test certificate names localhost too: only the pin stops the code going there.
      doc["token_endpoint"] = fmt::format("https://localhost:{}/token", port);
      break;
    case DiscoveryFault::TokenEndpointOtherPort:
      doc["token_endpoint"] = fmt::format("https://127.0.0.1:{}/token", port == 65535 ? 65534 : port + 1);
      break;
    case DiscoveryFault::AuthorizeEndpointOtherPort:
      doc["authorization_endpoint"] =
          fmt::format("https://127.0.0.1:{}/authorize", port == 65535 ? 65534 : port + 1);
      break;
    case DiscoveryFault::NoChallengeMethods:
      doc.erase("code_challenge_methods_supported");
      break;
    case DiscoveryFault::PlainAndLowerCaseS256:
      doc["code_challenge_methods_supported"] = {"plain", "s256"};
      break;
    case DiscoveryFault::NotFound:
      return Reply::text(404, "no such document");
    case DiscoveryFault::NotJson:
      return Reply::text(200, "<html>maintenance</html>", "text/html");
    case DiscoveryFault::TrailingGarbage:
      return Reply::json(200, doc.dump() + " }");
    case DiscoveryFault::Slow: {
      Reply r = Reply::json(200, doc.dump());
      r.delay = slow_delay;
      return r;
    }
  }
  return Reply::json(200, doc.dump());
}

Reply FakeIdentityProvider::authorize(const RecordedRequest& request) {
  AuthorizeFault fault;
  std::string own_query;
  {
    std::lock_guard lock(mu_);
    fault = authorize_fault_;
    own_query = authorize_query_;
  }
  const auto q = request.target.find('?');
  std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  if (!own_query.empty()) {
    if (!query.starts_with(own_query + "&")) {
      problem("authorize: the endpoint's own query is not first: " + query);
      return Reply::text(400, "bad request");
    }
    query.erase(0, own_query.size() + 1);
  }
  const Pairs pairs = raw_pairs(query);
  // Names in this order, each value exactly as the form serialiser writes it.
  const std::vector<std::string> names{
      "response_type", "client_id",      "redirect_uri",          "scope",
      "state",         "code_challenge", "code_challenge_method", "resource"};
  if (pairs.size() != names.size()) {
    problem("authorize: expected 8 members, got: " + query);
    return Reply::text(400, "bad request");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (pairs[i].first != names[i]) {
      problem(fmt::format("authorize: member {} is {}, expected {}", i, pairs[i].first, names[i]));
      return Reply::text(400, "bad request");
    }
  }
  const std::string state = form_decode(pairs[4].second);
  const std::string challenge = form_decode(pairs[5].second);
  const Pairs expected{{"response_type", "code"},
                       {"client_id", form_encode(client_id_)},
                       {"redirect_uri", form_encode(redirect_uri_)},
                       {"scope", "openid+profile+email"},
                       {"state", form_encode(state)},
                       {"code_challenge", form_encode(challenge)},
                       {"code_challenge_method", "S256"},
                       {"resource", form_encode(issuer())}};
  if (pairs != expected) {
    problem("authorize: members differ: " + query);
    return Reply::text(400, "bad request");
  }
  const std::string code = random_token("idp-code-");
  {
    std::lock_guard lock(mu_);
    states_.push_back(state);
    grants_.push_back(Grant{code, challenge});
  }
  switch (fault) {
    case AuthorizeFault::None:
      return redirect(
          fmt::format("{}?code={}&state={}", redirect_uri_, form_encode(code), form_encode(state)));
    case AuthorizeFault::AccessDenied:
      return redirect(fmt::format("{}?error=access_denied&state={}", redirect_uri_, form_encode(state)));
    case AuthorizeFault::ErrorWithDescription:
      return redirect(fmt::format("{}?error=server_error&error_description={}&state={}", redirect_uri_,
                                  form_encode("  Upstream is down  "), form_encode(state)));
    case AuthorizeFault::WrongState:
      return redirect(
          fmt::format("{}?code={}&state={}", redirect_uri_, form_encode(code), std::string(32, '0')));
    case AuthorizeFault::NoCode:
      return redirect(fmt::format("{}?state={}", redirect_uri_, form_encode(state)));
  }
  return Reply::text(500, "");
}

Reply FakeIdentityProvider::token(const RecordedRequest& request) {
  Reply reply = token_reply(request);
  reply.delay = token_delay.load();
  return reply;
}

Reply FakeIdentityProvider::token_reply(const RecordedRequest& request) {
  TokenFault fault;
  {
    std::lock_guard lock(mu_);
    fault = token_fault_;
    ++token_requests_;
  }
  if (request.header("Authorization")) problem("token: a public client sends no Authorization header");
  if (!request.header("Content-Type").value_or("").starts_with("application/x-www-form-urlencoded")) {
    problem("token: not a form body");
  }
  const Pairs pairs = raw_pairs(request.body);
  const std::vector<std::string> names{"grant_type", "client_id", "redirect_uri",
                                       "resource",   "code",      "code_verifier"};
  bool in_order = pairs.size() == names.size();
  for (std::size_t i = 0; in_order && i < names.size(); ++i) in_order = pairs[i].first == names[i];
  if (!in_order) {
    problem("token: members differ: " + request.body);
    return Reply::json(400, R"({"error":"invalid_request"})");
  }
  const std::string code = form_decode(pairs[4].second);
  const std::string verifier = form_decode(pairs[5].second);
  {
    std::lock_guard lock(mu_);
    verifiers_.push_back(verifier);
  }
  if (form_decode(pairs[0].second) != "authorization_code" || form_decode(pairs[1].second) != client_id_ ||
      form_decode(pairs[2].second) != redirect_uri_ || form_decode(pairs[3].second) != issuer()) {
    problem("token: wrong grant, client, redirect or resource: " + request.body);
    return Reply::json(400, R"({"error":"invalid_request"})");
  }
  {
    std::lock_guard lock(mu_);
    auto grant = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& g) { return g.code == code; });
    if (grant == grants_.end() || grant->used) {
      problems_.push_back("token: unknown or reused code");
      return Reply::json(400, R"({"error":"invalid_grant","error_description":"unknown code"})");
    }
    grant->used = true;
    if (s256(verifier) != grant->challenge) {
      problems_.push_back("token: the verifier does not match the challenge");
      return Reply::json(400, R"({"error":"invalid_grant","error_description":"PKCE check failed"})");
    }
  }
  switch (fault) {
    case TokenFault::None:
      break;
    case TokenFault::PaddedTokens:
      return Reply::json(200, nlohmann::json{{"access_token", " \n" + access_token_ + "\t "},
                                             {"id_token", "\r\n " + id_token_ + " \n"},
                                             {"token_type", "Bearer"}}
                                  .dump());
    case TokenFault::NoIdToken:
      return Reply::json(200,
                         nlohmann::json{{"access_token", access_token_}, {"token_type", "Bearer"}}.dump());
    case TokenFault::BlankAccessToken:
      return Reply::json(200, nlohmann::json{{"access_token", "  "}, {"id_token", id_token_}}.dump());
    case TokenFault::NoAccessToken:
      return Reply::json(200, nlohmann::json{{"id_token", id_token_}, {"token_type", "Bearer"}}.dump());
    case TokenFault::InvalidGrant:
      return Reply::json(400, R"({"error":"invalid_grant"})");
    case TokenFault::HtmlBadGateway:
      return Reply::text(502, "<html><body>Bad gateway</body></html>", "text/html");
  }
  return Reply::json(200, nlohmann::json{{"access_token", access_token_},
                                         {"id_token", id_token_},
                                         {"token_type", "Bearer"},
                                         {"expires_in", 3600},
                                         {"refresh_token", "idp-refresh-unused"}}
                              .dump());
}

std::vector<std::string> FakeIdentityProvider::issued_codes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& g : grants_) out.push_back(g.code);
  return out;
}
std::vector<std::string> FakeIdentityProvider::seen_states() const {
  std::lock_guard lock(mu_);
  return states_;
}
std::vector<std::string> FakeIdentityProvider::seen_verifiers() const {
  std::lock_guard lock(mu_);
  return verifiers_;
}
std::size_t FakeIdentityProvider::token_requests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}
std::vector<std::string> FakeIdentityProvider::problems() const {
  std::lock_guard lock(mu_);
  return problems_;
}

}  // namespace zarn::fakes
