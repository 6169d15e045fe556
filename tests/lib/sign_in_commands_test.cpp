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

  EXPECT_EQ(testing::call_for_text(dispatcher, "start_central_sign_in", "{}"),
            fmt::format(R"(resolve:{{"kind":"session","authToken":"{}","refreshToken":"{}"}})",
                        rig.api.auth_token(), rig.api.refresh_token()));

  rig.api.answer_exchange(fakes::ExchangeReply::unauthorized);
  EXPECT_EQ(testing::call_for_text(dispatcher, "start_central_sign_in", "{}"), "reject:Account disabled");
}

}  // namespace
}  // namespace zarn
