#include "lib/sign_in_command_wiring.hpp"

#include "config/endpoints.hpp"

namespace zarn {
namespace {

central_sign_in::Provider builtin_provider() {
  auto builtins = config::endpoints::builtins();
  return central_sign_in::Provider{.issuer = std::move(builtins.central_issuer),
                                   .client_id = std::move(builtins.central_client_id)};
}

}  // namespace

SignInAssembly::SignInAssembly(const config::Config& config, net::Transport& http)
    : http(http),
      sign_in(central_sign_in::SignInServices{
          .transport = http, .browser = browser, .provider = builtin_provider(), .api_url = config.api_url}) {
}

void register_sign_in_commands(CommandRegistry& registry, central_sign_in::CentralSignIn& sign_in) {
  // The front end always passes false: a session is the only result a sign-in hands back, so a
  // sign-in that stops before the session exchange is refused before anything is started.
  registry.add(
      "start_central_sign_in",
      [&sign_in](bool skip_exchange) -> boost::asio::awaitable<Result<central_sign_in::CentralSignInResult>> {
        if (skip_exchange) co_return std::unexpected(std::string(kNoSignInWithoutSession));
        co_return co_await sign_in.start_central_sign_in();
      });
}

}  // namespace zarn
