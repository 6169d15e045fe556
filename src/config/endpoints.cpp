/*
 * Gathers the built-in service addresses into owned strings, read afresh at each call.
 */
#include "config/endpoints.hpp"

#include <cstdlib>

namespace zarn::config::endpoints {
namespace {

std::string value(std::string_view builtin, [[maybe_unused]] const char* seam_variable) {
#ifdef ZARN_TEST_SEAMS
  // A variable that is set but empty still replaces the built-in value; only an absent one falls
  // through. The text is copied into the returned string at once, so getenv's pointer isn't kept.
  if (const char* v = std::getenv(seam_variable); v != nullptr) return v;
#endif
  return std::string(builtin);
}

}  // namespace

Builtins builtins() {
  return Builtins{
      .api_url = value(kApiUrl, "ZARN_TEST_BUILTIN_API_URL"),
      .webapp_url = value(kWebappUrl, "ZARN_TEST_BUILTIN_WEBAPP_URL"),
      .transcription_api_url = value(kTranscriptionApiUrl, "ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL"),
      .sentry_dsn = value(kSentryDsn, "ZARN_TEST_BUILTIN_SENTRY_DSN"),
      .convex_site_suffix = value(kConvexSiteSuffix, "ZARN_TEST_BUILTIN_CONVEX_SITE_SUFFIX"),
      .central_issuer = value(kCentralIssuer, "ZARN_TEST_BUILTIN_CENTRAL_ISSUER"),
      .central_client_id = value(kCentralClientId, "ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID"),
  };
}

}  // namespace zarn::config::endpoints
