#pragma once

// The built-in addresses of the product's services: the only place they are written down.

#include <string>
#include <string_view>

namespace zarn::config::endpoints {

inline constexpr std::string_view kApiUrl = "https://api.zarn.ai";
inline constexpr std::string_view kWebappUrl = "https://app.zarn.ai";
inline constexpr std::string_view kTranscriptionApiUrl = "https://transcribe.zarn.ai";
inline constexpr std::string_view kSentryDsn = "https://7d3f0c2a9b8e4f16a5c4d3e2b1a09f87@errors.zarn.ai/2";
// The central identity provider (https, no port, no path, no trailing slash) and this
// application's public client identifier there.
inline constexpr std::string_view kCentralIssuer = "https://id.quorvane.com";
inline constexpr std::string_view kCentralClientId = "Zr7kQ2mVx9LpA4tHc8WnE3sJd6BfYu5G";
static_assert(kCentralClientId.size() == 32);
// The hosted backend's site domain; a deployment name in front of it gives the product API.
inline constexpr std::string_view kConvexSiteSuffix = ".convex.site";

struct Builtins {
  std::string api_url;
  std::string webapp_url;
  std::string transcription_api_url;
  std::string sentry_dsn;
  std::string convex_site_suffix;
  std::string central_issuer;
  std::string central_client_id;
};

// The values above. Test builds let tests point them at loopback fakes through
// ZARN_TEST_BUILTIN_API_URL, ZARN_TEST_BUILTIN_WEBAPP_URL, ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL,
// ZARN_TEST_BUILTIN_SENTRY_DSN, ZARN_TEST_BUILTIN_CONVEX_SITE_SUFFIX,
// ZARN_TEST_BUILTIN_CENTRAL_ISSUER and ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID; release builds have
// no such switch.
Builtins builtins();

}  // namespace zarn::config::endpoints
