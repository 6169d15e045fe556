/*
 * Calls the central sign-in command through a dispatcher, with a rig that fakes the browser, the
 * identity provider and the product API. One test follows a sign-in to its session and to a
 * refused exchange; the other checks that unusable arguments are turned down early.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/sign_in_command_wiring.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/sign_in_rig.hpp"

namespace zarn {
namespace {

TEST(SignInCommand, start_central_sign_in_resolves_with_the_session_pair_or_rejects_with_the_text) {
  central_sign_in::SignInRig rig;
  auto sign_in = rig.sign_in();
  auto registry = std::make_shared<CommandRegistry>();
  register_sign_in_commands(*registry, sign_in);
  Dispatcher dispatcher(registry);

  EXPECT_EQ(testing::call_for_text(dispatcher, "start_central_sign_in", R"({"skipExchange":false})"),
            fmt::format(R"(resolve:{{"kind":"session","authToken":"{}","refreshToken":"{}"}})",
                        rig.api.auth_token(), rig.api.refresh_token()));

  // From here the exchange is refused, so the same call rejects with the account's error text.
  rig.api.answer_exchange(fakes::ExchangeReply::Unauthorized);
  EXPECT_EQ(testing::call_for_text(dispatcher, "start_central_sign_in", R"({"skipExchange":false})"),
            "reject:Account disabled");
  // Two openings for two calls: the refusal comes from the exchange, after the browser step.
  EXPECT_EQ(rig.browser.opened().size(), 2u);
}

TEST(SignInCommand, a_missing_flag_or_a_sign_in_without_the_session_exchange_is_refused_before_the_browser) {
  central_sign_in::SignInRig rig;
  auto sign_in = rig.sign_in();
  auto registry = std::make_shared<CommandRegistry>();
  register_sign_in_commands(*registry, sign_in);
  Dispatcher dispatcher(registry);

  EXPECT_EQ(testing::call_for_text(dispatcher, "start_central_sign_in", R"({"skipExchange":true})"),
            "reject:" + std::string(kNoSignInWithoutSession));
  const std::string missing = testing::call_for_text(dispatcher, "start_central_sign_in", "{}");
  EXPECT_TRUE(missing.starts_with("reject:invalid args `skipExchange` for command `start_central_sign_in`"))
      << missing;
  // Neither call may have opened the browser or asked for tokens.
  EXPECT_TRUE(rig.browser.opened().empty());
  EXPECT_EQ(rig.idp.token_requests(), 0u);
}

}  // namespace
}  // namespace zarn
