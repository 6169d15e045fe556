#pragma once

// The command's flow: discovery, PKCE and state, the loopback listeners, the browser, the wait
// for the callback, the token and session exchanges, the browser's final answer. One call is one
// run of a small state machine; nothing of it is kept or outlives the call.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "central_sign_in/exchange.hpp"
#include "central_sign_in/provider.hpp"
#include "platform/opener/url_opener.hpp"

namespace zarn::central_sign_in {

struct SignInServices {
  net::Transport& transport;
  opener::UrlOpener& browser;
  Provider provider;
  // The product API base URL of the configuration.
  std::string api_url;
  Timeouts timeouts{};
};

class CentralSignIn {
 public:
  explicit CentralSignIn(SignInServices services) : services_(std::move(services)) {}

  // Signs in; the error is the text the front end shows. Runs on the shared runtime, each call
  // on a strand of its own. A second call while one runs fails at the bind of the port.
  boost::asio::awaitable<Result<CentralSignInResult>> start_central_sign_in();

 private:
  SignInServices services_;
};

}  // namespace zarn::central_sign_in
