/*
 * Fetches the provider's discovery document, refuses it unless it matches the issuer this build
 * expects, and builds the browser's authorisation URL from it. central_discovery sends one GET
 * through send and then checks status, JSON, issuer, both endpoints and PKCE support in that
 * order, returning the first failure as a text for the user. authorize_url expects a document that
 * went through those checks, as it does not repeat them. No state is kept between calls.
 */
#include "central_sign_in/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/record.hpp"
#include "base/net/url.hpp"

namespace zarn::central_sign_in {

constexpr auto describe(json::Tag<CentralDiscovery>) {
  return json::record<CentralDiscovery>(
             "CentralDiscovery", json::field("issuer", &CentralDiscovery::issuer),
             json::field("authorization_endpoint", &CentralDiscovery::authorization_endpoint),
             json::field("token_endpoint", &CentralDiscovery::token_endpoint),
             json::field("code_challenge_methods_supported",
                         &CentralDiscovery::code_challenge_methods_supported))
      .objects_only();
}

// The client holds a reference to the transport, so the transport must outlive it.
Result<HttpClient> http_client(net::Transport& transport, std::chrono::milliseconds timeout) {
  // The transport is built once by the composition root; what is left per request cannot fail.
  return HttpClient{transport, timeout};
}

// Overwrites the request's timeout and on_head, so values a caller put there are lost. An HTTP
// error status is still a success here; judging it is up to the caller.
Result<net::Response> send(const HttpClient& client, net::Request request, FailureTexts texts) {
  request.timeout = client.timeout;
  // Curl knows no read failure of its own: a failure after the head arrived is a broken answer.
  bool head_seen = false;
  // Records that the answer began, which later selects the text: a failure with no head seen uses
  // texts.reach, one after it uses texts.read.
  request.on_head = [&head_seen](const net::Response&) {
    head_seen = true;
    return true;
  };
  auto response = client.transport.perform(request);
  if (!response) {
    // The format text is picked at run time, so fmt cannot check it while compiling; a malformed
    // text would throw here instead of failing the build.
    return std::unexpected(
        fmt::format(fmt::runtime(head_seen ? texts.read : texts.reach), response.error().message));
  }
  return std::move(*response);
}

Result<CentralDiscovery> central_discovery(net::Transport& transport, const Provider& provider,
                                           std::chrono::milliseconds timeout) {
  const HttpClient client = TRY(http_client(transport, timeout));
  net::Request request;
  request.method = net::Method::Get;
  request.url = provider.issuer + "/.well-known/openid-configuration";
  const auto response = TRY(send(client, std::move(request), kCentralFailures));
  // Tested before parsing, so an error page is reported by its HTTP status and not as unreadable
  // discovery.
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(fmt::format(
        "Central sign in is unavailable right now (HTTP {}). Try again shortly.", response.status));
  }
  auto parsed = json::read_text<CentralDiscovery>(response.body);
  if (!parsed)
    return std::unexpected(
        fmt::format("Central sign in returned unreadable discovery: {}", parsed.error().to_string()));
  CentralDiscovery discovery = std::move(*parsed);
  // An exact string comparison with no normalising: a trailing slash on one side only is enough
  // for a refusal.
  if (discovery.issuer != provider.issuer) {
    return std::unexpected(fmt::format(
        "Central sign in advertised a different issuer ({}), so Zarn will not use it.", discovery.issuer));
  }
  // Both endpoints are checked before the document is returned, so a caller gets either a fully
  // checked value or an error.
  TRY(require_pinned_endpoint(provider, discovery.authorization_endpoint, "authorize"));
  TRY(require_pinned_endpoint(provider, discovery.token_endpoint, "token"));
  const auto& methods = discovery.code_challenge_methods_supported;
  // The name must match exactly, and an empty list is refused too. authorize_url always sends
  // S256, so a provider without it could not complete the sign-in.
  if (std::find(methods.begin(), methods.end(), "S256") == methods.end()) {
    return std::unexpected(
        std::string("Central sign in no longer supports S256 PKCE, so Zarn cannot sign in."));
  }
  return discovery;
}

Result<void> require_pinned_endpoint(const Provider& provider, std::string_view endpoint,
                                     std::string_view kind) {
  // The issuer is a value of the build; one that does not parse pins nothing and refuses all.
  const auto issuer = net::Url::parse(provider.issuer);
  const auto url = net::Url::parse(endpoint);
  // Both parses are tested first, so neither result is read after a failure. Path and query are
  // not compared: an endpoint may sit anywhere on the issuer's host and port, but plain http or
  // another port is refused.
  const bool pinned = issuer && url && url->scheme() == "https" && url->host() == issuer->host() &&
                      url->effective_port() == issuer->effective_port();
  if (pinned) return {};
  return std::unexpected(
      fmt::format("Central sign in advertised a {} endpoint outside {} ({}), so Zarn will not use it.", kind,
                  provider.issuer, endpoint));
}

// Builds the URL by joining strings around the endpoint's own parts. An endpoint ending in
// "/authorize?a=1#f" becomes "/authorize?a=1&response_type=code...#f".
Result<std::string> authorize_url(const Provider& provider, const CentralDiscovery& discovery,
                                  std::string_view challenge, std::string_view state) {
  auto url = net::Url::parse(discovery.authorization_endpoint);
  if (!url)
    return std::unexpected(
        fmt::format("Central identity advertised an unusable authorize endpoint: {}", url.error()));
  const std::string members = form_urlencode({
      {"response_type", "code"},
      {"client_id", provider.client_id},
      {"redirect_uri", provider.redirect_uri()},
      {"scope", std::string(kScope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"resource", provider.issuer},
  });
  // The endpoint's own query stays in front; the fragment, if any, stays last.
  const std::optional<std::string> query = url->query();
  const std::optional<std::string> fragment = url->fragment();
  // Both parts were copied above and are removed here, so to_string() yields just the base and the
  // question mark can be appended without doubling one.
  url->clear_query();
  url->clear_fragment();
  std::string out = url->to_string();
  out += '?';
  // An endpoint with a bare "?" has an empty query; skipping it avoids a stray "&" before the
  // first member.
  if (query && !query->empty()) {
    out += *query;
    out += '&';
  }
  out += members;
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace zarn::central_sign_in
