#pragma once

#include "base/net/transport.hpp"
#include "central_sign_in/sign_in.hpp"
#include "command_registry/command_registry.hpp"
#include "config/config.hpp"
#include "platform/opener/url_opener.hpp"

namespace zarn {

// The central sign-in with what it is handed: the product's HTTP transport, the desktop's browser
// opener, the built-in provider and the configuration's product API base.
struct SignInAssembly {
  SignInAssembly(const config::Config& config, net::Transport& http);

  net::Transport& http;
  opener::XdgUrlOpener browser;
  central_sign_in::CentralSignIn sign_in;
};

// The refusal of a sign-in asked to stop before the session exchange.
inline constexpr std::string_view kNoSignInWithoutSession =
    "Signing in without the Zarn session exchange is not supported.";

// Registers `start_central_sign_in`, whose one flag (always false from the front end) would skip
// the session exchange.
void register_sign_in_commands(CommandRegistry& registry, central_sign_in::CentralSignIn& sign_in);

}  // namespace zarn
