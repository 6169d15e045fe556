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

// Registers `start_central_sign_in`.
void register_sign_in_commands(CommandRegistry& registry, central_sign_in::CentralSignIn& sign_in);

}  // namespace zarn
