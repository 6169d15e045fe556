/*
 * Exercises the values that sign-in puts into addresses, with no server running. A random verifier
 * yields the challenge, the challenge and a random state go into the authorize URL, and the
 * outcome later selects a result page on the issuer. Endpoints taken from discovery must also pass
 * a check that ties them to the issuer's scheme, host and port. The URL tests share one provider
 * constant, so their expected strings repeat its issuer and client id.
 */
#include "central_sign_in/pkce.hpp"

#include <gtest/gtest.h>

#include <set>

#include "central_sign_in/discovery.hpp"
#include "central_sign_in/provider.hpp"

namespace zarn::central_sign_in {
namespace {

// Members not given here keep their defaults, which is where port 41764 in the redirect URI comes
// from.
const Provider kProvider{"https://id.quorvane.test", "Zr7kQ2mVx9LpA4tHc8WnE3sJd6BfYu5G"};

// A known pair pins the derivation itself: SHA-256, then base64url without padding. The shape
// checks in the next test could not do that, since hashing the wrong input would still give 43
// valid characters.
TEST(Pkce, the_challenge_is_the_published_s256_vector) {
  // The verifier and challenge printed in the PKCE standard's appendix.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, verifiers_challenges_and_states_have_their_fixed_shape_and_never_repeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string verifier = pkce_verifier().value();
    const std::string challenge = pkce_challenge(verifier);
    const std::string state = random_hex(16).value();
    for (const std::string& v : {verifier, challenge}) {
      // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 characters
      // unpadded. 43 is also the shortest verifier PKCE permits.
      ASSERT_EQ(v.size(), 43u) << v;
      ASSERT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << v;
    }
    // The argument of random_hex counts bytes, not digits, so 16 gives 32 digits and 3 gives 6.
    // Zero is a success with an empty string.
    ASSERT_EQ(state.size(), 32u);
    ASSERT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos) << state;
    // insert reports false for a value already in the set. Verifiers and states can share the set
    // because their lengths, 43 and 32, keep them apart.
    EXPECT_TRUE(seen.insert(verifier).second);
    EXPECT_TRUE(seen.insert(state).second);
  }
  EXPECT_EQ(random_hex(0).value(), "");
  EXPECT_EQ(random_hex(3).value().size(), 6u);
}

CentralDiscovery discovery_with(std::string authorization_endpoint) {
  return CentralDiscovery{
      kProvider.issuer, std::move(authorization_endpoint), kProvider.issuer + "/token", {"S256"}};
}

TEST(AuthorizeUrl, carries_the_members_in_order_form_encoded_after_the_endpoints_own_query) {
  const std::string state = "0123456789abcdef0123456789abcdef";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  // Compared as one string, so the order of the members is part of the check. They follow "?" when
  // the endpoint has no query and "&" when it has one.
  const std::string members =
      "response_type=code&client_id=Zr7kQ2mVx9LpA4tHc8WnE3sJd6BfYu5G"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A41764%2Foauth%2Fcallback&scope=openid+profile+email"
      "&state=0123456789abcdef0123456789abcdef&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
      "&code_challenge_method=S256&resource=https%3A%2F%2Fid.quorvane.test";
  EXPECT_EQ(authorize_url(kProvider, discovery_with("https://id.quorvane.test/authorize"), challenge, state)
                .value(),
            "https://id.quorvane.test/authorize?" + members);
  EXPECT_EQ(
      authorize_url(kProvider, discovery_with("https://id.quorvane.test/oauth2/authorize?tenant=zarn&ui=2"),
                    challenge, state)
          .value(),
      "https://id.quorvane.test/oauth2/authorize?tenant=zarn&ui=2&" + members);
  EXPECT_EQ(kProvider.redirect_uri(), "http://127.0.0.1:41764/oauth/callback");
  // Scheme 7, address 9, port with its colon 6 and path 15 make 37, so a trailing slash would be
  // noticed.
  EXPECT_EQ(kProvider.redirect_uri().size(), 37u);

  const auto unusable = authorize_url(kProvider, discovery_with("not a url"), challenge, state);
  ASSERT_FALSE(unusable);
  EXPECT_TRUE(unusable.error().starts_with("Central identity advertised an unusable authorize endpoint: "))
      << unusable.error();
}

TEST(FormEncoding, keeps_only_the_form_safe_bytes) {
  // A space becomes "+", while "*", "-", "." and "_" stay. "~" is escaped here, unlike in general
  // percent-encoding, and the two UTF-8 bytes of the accented letter are escaped one by one.
  EXPECT_EQ(form_urlencode({{"a b", "x*y-z._~!/?=&+%\xC3\xA9"}}),
            "a+b=x*y-z._%7E%21%2F%3F%3D%26%2B%25%C3%A9");
  EXPECT_EQ(form_urlencode({{"k", ""}, {"", "v"}}), "k=&=v");
}

TEST(ResultPages, name_the_outcome_on_the_issuer) {
  // No reason selects the success page; a reason selects the failure page and is passed on in its
  // query.
  EXPECT_EQ(central_result_url(kProvider, std::nullopt), "https://id.quorvane.test/signed-in?app=zarn");
  EXPECT_EQ(central_result_url(kProvider, "failed"),
            "https://id.quorvane.test/sign-in-failed?app=zarn&reason=failed");
  EXPECT_EQ(central_result_url(kProvider, "cancelled"),
            "https://id.quorvane.test/sign-in-failed?app=zarn&reason=cancelled");
}

TEST(PinnedEndpoints, only_https_on_the_issuers_host_and_port_is_accepted) {
  struct Case {
    const char* endpoint;
    bool accepted;
  };
  // The port is compared after applying the default, so :443 matches, and the host ignores case.
  // The look-alike rows would get past a search for the issuer's name: in the "@" row that name is
  // just user information and the host is evil.test.
  const Case cases[] = {
      {"https://id.quorvane.test/token", true},
      {"https://id.quorvane.test:443/token", true},
      {"https://ID.Quorvane.test/oauth/token?x=1#f", true},
      {"http://id.quorvane.test/token", false},
      {"https://id.quorvane.test:8443/token", false},
      {"https://evil.test/token", false},
      {"https://id.quorvane.test.evil.test/token", false},
      {"https://evil.test/id.quorvane.test/token", false},
      {"https://id.quorvane.test@evil.test/token", false},
      {"/token", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto r = require_pinned_endpoint(kProvider, c.endpoint, "token");
    EXPECT_EQ(r.has_value(), c.accepted) << c.endpoint;
    // error() may be read only when there is no value, hence the second condition.
    if (!c.accepted && !r) {
      EXPECT_EQ(
          r.error(),
          std::string("Central sign in advertised a token endpoint outside https://id.quorvane.test (") +
              c.endpoint + "), so Zarn will not use it.");
    }
  }
  const Provider by_address{"https://127.0.0.1:8443", "c"};
  EXPECT_TRUE(require_pinned_endpoint(by_address, "https://127.0.0.1:8443/authorize", "authorize"));
  // Another loopback address is still another host.
  EXPECT_FALSE(require_pinned_endpoint(by_address, "https://127.0.0.2:8443/authorize", "authorize"));
}

}  // namespace
}  // namespace zarn::central_sign_in
