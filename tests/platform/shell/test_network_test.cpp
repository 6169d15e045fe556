/*
 * Sets environment variables and checks what web_test_network_from_environment makes of them. Its
 * result has two layers: an error, or a success whose network may still be absent. With the test
 * seams built in, a loopback proxy and a certificate the test CA vouches for give a network, and
 * bad combinations give an exact error text. Without the seams, the same variables give a success
 * with no network. The environment belongs to the whole process, so the fixture clears it around
 * each test.
 */
#include "platform/shell/test_network.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/test_ca.hpp"

namespace zarn::shell {
namespace {

// The variables as a test sets them; each case starts with none.
class WebTestNetworkVariables : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    // A variable that a test sets has to be listed here, or its value would leak into the next
    // test.
    for (const char* v : {"ZARN_TEST_WEB_PROXY", "ZARN_TEST_WEB_CERTIFICATE", "ZARN_TEST_CA_FILE"})
      ::unsetenv(v);
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
};

TEST_F(WebTestNetworkVariables, without_a_proxy_the_web_views_keep_their_own_network) {
  set("ZARN_TEST_WEB_CERTIFICATE", fakes::TestCa::shared().hosted_cert_file().string());
  set("ZARN_TEST_CA_FILE", fakes::TestCa::shared().ca_file().string());
  auto network = web_test_network_from_environment();
  ASSERT_TRUE(network) << network.error();
  // The outer check passed, so this one looks at the inner value: a certificate without a proxy is
  // no error, just no network.
  EXPECT_FALSE(*network);
}

#ifdef ZARN_TEST_SEAMS

TEST_F(WebTestNetworkVariables, the_certificate_counts_for_the_names_the_test_ca_vouches_for) {
  const auto& ca = fakes::TestCa::shared();
  set("ZARN_TEST_WEB_PROXY", "http://127.0.0.1:8118");
  set("ZARN_TEST_WEB_CERTIFICATE", ca.hosted_cert_file().string());
  set("ZARN_TEST_CA_FILE", ca.ca_file().string());
  auto network = web_test_network_from_environment();
  ASSERT_TRUE(network) << network.error();
  ASSERT_TRUE(*network);
  EXPECT_EQ((*network)->proxy_uri, "http://127.0.0.1:8118");
  EXPECT_NE((*network)->certificate, nullptr);
  // No variable names these hosts, so they have to come from the certificate. Comparing vectors
  // makes their order count too.
  EXPECT_EQ((*network)->hosts, (std::vector<std::string>{"zarn.convex.cloud", "api.zarn.ai"}));
}

TEST_F(WebTestNetworkVariables, what_the_test_ca_does_not_vouch_for_is_refused_with_its_reason) {
  const auto& ca = fakes::TestCa::shared();
  // A second authority, so its certificate is a proper one that the CA in ZARN_TEST_CA_FILE did
  // not issue.
  const fakes::TestCa stranger;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> variables;
    std::string error;
  };
  const Case cases[] = {
      {"a proxy elsewhere than on this machine",
       {{"ZARN_TEST_WEB_PROXY", "http://10.0.0.1:8118"}},
       "ZARN_TEST_WEB_PROXY must be a loopback address: http://10.0.0.1:8118"},
      {"a certificate without the authority",
       {{"ZARN_TEST_WEB_PROXY", "http://127.0.0.1:8118"},
        {"ZARN_TEST_WEB_CERTIFICATE", ca.hosted_cert_file()}},
       "ZARN_TEST_WEB_CERTIFICATE needs ZARN_TEST_CA_FILE"},
      {"another authority's certificate",
       {{"ZARN_TEST_WEB_PROXY", "http://127.0.0.1:8118"},
        {"ZARN_TEST_WEB_CERTIFICATE", stranger.hosted_cert_file()},
        {"ZARN_TEST_CA_FILE", ca.ca_file()}},
       "the test CA vouches for no name of the certificate"},
      // A certificate for addresses only: no name to accept it for.
      {"a certificate with no name of a host",
       {{"ZARN_TEST_WEB_PROXY", "http://127.0.0.1:8118"},
        {"ZARN_TEST_WEB_CERTIFICATE", ca.ca_file()},
        {"ZARN_TEST_CA_FILE", ca.ca_file()}},
       "the test CA vouches for no name of the certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases set different variables, and a leftover CA file, for instance, would hide the
    // error of the case that lacks one.
    clear();
    for (const auto& [name, value] : c.variables) set(name, value);
    auto network = web_test_network_from_environment();
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error(), c.error);
  }
  set("ZARN_TEST_WEB_CERTIFICATE", (ca.directory() / "missing.pem").string());
  // The proxy and the CA file are still set from the last case; only the certificate's path has
  // changed.
  auto unreadable = web_test_network_from_environment();
  ASSERT_FALSE(unreadable);
  // Only the start is compared, which leaves the wording of the reason after the colon open.
  EXPECT_TRUE(unreadable.error().starts_with("the certificate " + (ca.directory() / "missing.pem").string() +
                                             " cannot be read: "))
      << unreadable.error();
}

#else

TEST_F(WebTestNetworkVariables, release_builds_have_no_test_network) {
  set("ZARN_TEST_WEB_PROXY", "http://127.0.0.1:8118");
  set("ZARN_TEST_WEB_CERTIFICATE", fakes::TestCa::shared().hosted_cert_file().string());
  set("ZARN_TEST_CA_FILE", fakes::TestCa::shared().ca_file().string());
  auto network = web_test_network_from_environment();
  ASSERT_TRUE(network);
  EXPECT_FALSE(*network);
}

#endif

}  // namespace
}  // namespace zarn::shell
