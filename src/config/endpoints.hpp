#pragma once

// The built-in addresses of the product's services: the only place they are written down.

#include <string>
#include <string_view>

namespace zarn::config::endpoints {

inline constexpr std::string_view kApiUrl = "https://api.zarn.ai";
inline constexpr std::string_view kWebappUrl = "https://app.zarn.ai";
inline constexpr std::string_view kTranscriptionApiUrl = "https://transcribe.zarn.ai";
inline constexpr std::string_view kSentryDsn = "https://7d3f0c2a9b8e4f16a5c4d3e2b1a09f87@errors.zarn.ai/2";
// The hosted backend's site domain; a deployment name in front of it gives the product API.
inline constexpr std::string_view kConvexSiteSuffix = ".convex.site";

struct Builtins {
  std::string api_url;
  std::string webapp_url;
  std::string transcription_api_url;
  std::string sentry_dsn;
  std::string convex_site_suffix;
};

// The values above. Test builds let tests point them at loopback fakes through
// ZARN_TEST_BUILTIN_API_URL, ZARN_TEST_BUILTIN_WEBAPP_URL, ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL,
// ZARN_TEST_BUILTIN_SENTRY_DSN and ZARN_TEST_BUILTIN_CONVEX_SITE_SUFFIX; release builds have no
// such switch.
Builtins builtins();

}  // namespace zarn::config::endpoints
