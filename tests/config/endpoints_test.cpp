/*
 * Checks the built-in addresses both with and without the test seams compiled in. A table ties
 * each environment variable to its constant and its record member, and one test sets the variables
 * one at a time and reads the whole record back; the other looks only at the form of the issuer
 * and client id constants. The first test changes the process environment, so it clears the
 * variables before it starts and each one again after use.
 */
#include "config/endpoints.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace zarn::config::endpoints {
namespace {

// Every built-in address, the identity provider's issuer and client id among them, comes from one
// record; a test build replaces each through its own variable and leaves the others alone.
TEST(BuiltinEndpoints, each_value_is_replaced_only_through_its_own_test_variable) {
  struct Field {
    const char* variable;
    std::string_view builtin;
    std::string Builtins::* member;
  };
  const Field fields[] = {
      {"ZARN_TEST_BUILTIN_API_URL", kApiUrl, &Builtins::api_url},
      {"ZARN_TEST_BUILTIN_WEBAPP_URL", kWebappUrl, &Builtins::webapp_url},
      {"ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL", kTranscriptionApiUrl, &Builtins::transcription_api_url},
      {"ZARN_TEST_BUILTIN_SENTRY_DSN", kSentryDsn, &Builtins::sentry_dsn},
      {"ZARN_TEST_BUILTIN_CONVEX_SITE_SUFFIX", kConvexSiteSuffix, &Builtins::convex_site_suffix},
      {"ZARN_TEST_BUILTIN_CENTRAL_ISSUER", kCentralIssuer, &Builtins::central_issuer},
      {"ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID", kCentralClientId, &Builtins::central_client_id},
  };
  // Values inherited from the shell would otherwise show up in the plain record of a build with
  // the seams.
  for (const auto& f : fields) ::unsetenv(f.variable);
  const Builtins plain = builtins();
  for (const auto& f : fields) EXPECT_EQ(plain.*f.member, f.builtin) << f.variable;

  for (const auto& replaced : fields) {
    SCOPED_TRACE(replaced.variable);
    ::setenv(replaced.variable, "https://127.0.0.1:8443", 1);
    // Read while the variable is set: a record cached from an earlier call would fail here.
    const Builtins b = builtins();
    ::unsetenv(replaced.variable);
    for (const auto& f : fields) {
#ifdef ZARN_TEST_SEAMS
      // Comparing addresses finds the row under test: with the third variable set, only
      // transcription_api_url may change.
      EXPECT_EQ(b.*f.member, &f == &replaced ? "https://127.0.0.1:8443" : std::string(f.builtin))
          << f.variable;
#else
      EXPECT_EQ(b.*f.member, f.builtin) << f.variable;
#endif
    }
  }
}

TEST(BuiltinEndpoints, the_issuer_is_a_bare_https_origin_and_the_client_id_32_letters_and_digits) {
  EXPECT_TRUE(kCentralIssuer.starts_with("https://"));
  const std::string_view host = kCentralIssuer.substr(8);
  EXPECT_EQ(host.find_first_of(":/"), std::string_view::npos) << "no port, no path, no trailing slash";
  EXPECT_FALSE(host.empty());
  ASSERT_EQ(kCentralClientId.size(), 32u);
  for (char c : kCentralClientId) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

}  // namespace
}  // namespace zarn::config::endpoints
