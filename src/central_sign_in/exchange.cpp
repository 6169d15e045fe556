/*
 * Turns the authorisation code from the browser redirect into the product's session pair with two
 * POST requests. central_tokens sends the code and the PKCE verifier as a form to the token
 * endpoint and yields two tokens; exchange_central_tokens posts those as JSON to the address that
 * exchange_address accepts. Both check the HTTP status before parsing the body, trim the strings
 * and refuse empty ones, so a successful result holds non-empty tokens.
 */
#include "central_sign_in/exchange.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "base/logging/log.hpp"
#include "base/net/url.hpp"
#include "base/text/white_space.hpp"
#include "central_sign_in/error_texts.hpp"

namespace zarn::central_sign_in {
namespace {

struct CentralTokenResponse {
  std::string access_token;
  std::optional<std::string> id_token;
};

constexpr auto describe(json::Tag<CentralTokenResponse>) {
  return json::record<CentralTokenResponse>("CentralTokenResponse",
                                            json::field("access_token", &CentralTokenResponse::access_token),
                                            json::field("id_token", &CentralTokenResponse::id_token))
      .objects_only();
}

struct ExchangeResponse {
  std::string auth_token;
  std::string refresh_token;
};

// The quoted names are the wire names, camelCase here and snake_case in the provider's reply, so a
// member can be renamed but its quoted name cannot.
constexpr auto describe(json::Tag<ExchangeResponse>) {
  return json::record<ExchangeResponse>("ExchangeResponse",
                                        json::field("authToken", &ExchangeResponse::auth_token),
                                        json::field("refreshToken", &ExchangeResponse::refresh_token))
      .objects_only();
}

struct ExchangeRequest {
  std::string access_token;
  std::string id_token;
};

constexpr auto describe(json::Tag<ExchangeRequest>) {
  return json::record<ExchangeRequest>("ExchangeRequest",
                                       json::field("accessToken", &ExchangeRequest::access_token),
                                       json::field("idToken", &ExchangeRequest::id_token));
}

constexpr FailureTexts kZarnFailures{"Could not reach Zarn to finish signing in: {}",
                                     "Could not read the Zarn sign-in response: {}"};

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<CentralTokens> central_tokens(net::Transport& transport, const Provider& provider,
                                     const CentralDiscovery& discovery, std::string_view code,
                                     std::string_view verifier, std::chrono::milliseconds timeout) {
  const HttpClient client = TRY(http_client(transport, timeout));
  net::Request request;
  request.method = net::Method::Post;
  request.url = discovery.token_endpoint;
  // The endpoint compares redirect_uri with the one of the authorisation request and hashes
  // code_verifier to match the earlier challenge, so both must come from the same sign-in.
  request.body = net::BytesBody{form_urlencode({
                                    {"grant_type", "authorization_code"},
                                    {"client_id", provider.client_id},
                                    {"redirect_uri", provider.redirect_uri()},
                                    {"resource", provider.issuer},
                                    {"code", std::string(code)},
                                    {"code_verifier", std::string(verifier)},
                                }),
                                "application/x-www-form-urlencoded"};
  const auto response = TRY(send(client, std::move(request), kCentralFailures));
  // Error answers have another shape, so the status goes first; a redirect such as 302 counts as
  // an error too.
  if (!success(response.status)) return std::unexpected(oauth_error_message(response.status, response.body));
  auto parsed = json::read_text<CentralTokenResponse>(response.body);
  if (!parsed)
    return std::unexpected(
        fmt::format("Central sign in returned invalid JSON: {}", parsed.error().to_string()));
  // A missing ID token becomes an empty string, and trimming makes a white-space-only token empty,
  // so the two checks below cover these cases as well.
  CentralTokens tokens{
      .access_token = std::string(text::trim_white_space(parsed->access_token)),
      .id_token = std::string(text::trim_white_space(parsed->id_token.value_or(""))),
  };
  if (tokens.access_token.empty())
    return std::unexpected(std::string("Central sign in returned no access token."));
  if (tokens.id_token.empty()) {
    return std::unexpected(
        std::string("Central sign in returned no ID token, so Zarn cannot open your account."));
  }
  return tokens;
}

// Trailing slashes go first, so a base ending in "//" still gives a single slash before "v1". The
// scheme is checked on the parsed URL, not on the raw text, and plain http passes only for a
// loopback host.
Result<std::string> exchange_address(std::string_view api_url) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  const std::string address = fmt::format("{}/v1/auth/central/exchange", api_url);
  auto url = net::Url::parse(address);
  if (!url) return std::unexpected(fmt::format("Could not reach Zarn to finish signing in: {}", url.error()));
  if (url->scheme() != "https" && !(url->scheme() == "http" && is_loopback_host(url->host()))) {
    return std::unexpected(fmt::format(
        "Zarn sign in will not send your sign-in to {}: the Zarn address must use https.", url->origin()));
  }
  return address;
}

Result<CentralSignInResult> exchange_central_tokens(net::Transport& transport, std::string_view api_url,
                                                    const CentralTokens& tokens,
                                                    std::chrono::milliseconds timeout) {
  // The address is settled before the request is built, so a refused scheme ends the call before
  // the tokens are written into a body.
  const std::string address = TRY(exchange_address(api_url));
  const HttpClient client = TRY(http_client(transport, timeout));
  net::Request request;
  request.method = net::Method::Post;
  request.url = address;
  // Positional initialisation of two strings: swapping the members of ExchangeRequest would
  // compile and send each token under the other's name.
  request.body = net::JsonBody{json::write_text(ExchangeRequest{tokens.access_token, tokens.id_token})};
  const auto response = TRY(send(client, std::move(request), kZarnFailures));
  if (!success(response.status))
    return std::unexpected(exchange_error_message(response.status, response.body));
  auto parsed = json::read_text<ExchangeResponse>(response.body);
  if (!parsed)
    return std::unexpected(fmt::format("Zarn sign in returned invalid JSON: {}", parsed.error().to_string()));
  // kind is left out, so it keeps its default "session".
  CentralSignInResult result{
      .auth_token = std::string(text::trim_white_space(parsed->auth_token)),
      .refresh_token = std::string(text::trim_white_space(parsed->refresh_token)),
  };
  if (result.auth_token.empty() || result.refresh_token.empty()) {
    return std::unexpected(std::string("Zarn sign in returned an incomplete session."));
  }
  logging::info(kLogTarget, "{} central sign-in exchanged for a Zarn session", kLogPrefix);
  return result;
}

}  // namespace zarn::central_sign_in
