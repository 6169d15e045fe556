/*
 * Runs one full sign-in to check that the start address, the redirect URI and the listener agree
 * on the fixed port.
 */
#include <gtest/gtest.h>

#include "support/callback_port_lock.hpp"
#include "support/sign_in_rig.hpp"

namespace zarn::central_sign_in {
namespace {

// The one test on the product's own port: the redirect URI the provider checks names it.
TEST(CentralSignInOnItsPort, signs_in_through_127_0_0_1_port_41764) {
  ASSERT_EQ(Provider{}.callback_port, 41764);
  // Declared before the rig, so it is destroyed after it.
  const testing::CallbackPortLock port;
  SignInRig rig(testing::FakeBrowser::Behaviour::Follow, kCallbackPort);
  const auto result = rig.run();
  ASSERT_TRUE(result) << result.error() << " / " << rig.browser.trouble();
  EXPECT_EQ(rig.browser.opened(), std::vector<std::string>{"http://127.0.0.1:41764/start"});
  const std::string authorised = rig.browser.authorised().at(0);
  // When the member is present, equal positions mean its value is exactly this one, with "&"
  // marking the end.
  EXPECT_EQ(authorised.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A41764%2Foauth%2Fcallback&"),
            authorised.find("redirect_uri="));
  EXPECT_EQ(testing::location_of(rig.browser.wait_for_answer().value_or("")),
            rig.idp.issuer() + "/signed-in?app=zarn");
  EXPECT_EQ(rig.idp.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zarn::central_sign_in
