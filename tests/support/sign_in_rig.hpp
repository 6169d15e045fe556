#pragma once

// A sign-in wired to its fakes: the identity provider and the product API on loopback HTTPS
// (test CA), the fake browser, and a free loopback port in place of the fixed callback port.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base/net/transport.hpp"
#include "base/runtime/runtime.hpp"
#include "central_sign_in/sign_in.hpp"
#include "fakes/identity_provider.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "support/fake_browser.hpp"

namespace zarn::central_sign_in {

// Not the built-in client id, so a sign-in that ignores the one it is handed is caught.
inline constexpr std::string_view kClientId = "TestClient0123456789abcdefghijKL";

// A loopback port nothing is bound to right now, below the range the system hands out for
// outgoing connections and bind(0): no socket of this test or of the tests running beside it can
// be given it between its pick and the sign-in's bind, nor take it as soon as the sign-in lets it
// go. Random, so that tests picking at once rarely meet; a pick already bound is passed over.
inline std::uint16_t free_loopback_port() {
  int first_ephemeral = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> first_ephemeral;
  constexpr int kLowest = 10000;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(kLowest, std::max(kLowest + 1000, first_ephemeral) - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(pick(random)));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (bound) return ntohs(a.sin_port);
  }
  return 0;
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

struct SignInRig {
  explicit SignInRig(testing::FakeBrowser::Behaviour behaviour = testing::FakeBrowser::Behaviour::Follow,
                     std::uint16_t port = free_loopback_port())
      : port(port),
        idp(std::string(kClientId), Provider{"", "", port}.redirect_uri()),
        browser(https, behaviour) {}

  Provider provider() const { return Provider{idp.issuer(), std::string(kClientId), port}; }

  CentralSignIn sign_in(net::Transport& transport) {
    return CentralSignIn(SignInServices{transport, browser, provider(), api_url, timeouts});
  }
  CentralSignIn sign_in() { return sign_in(https); }

  Result<CentralSignInResult> run() {
    auto s = sign_in();
    return runtime::block_on(s.start_central_sign_in());
  }
  // Runs the sign-in on a thread of its own, for tests that act as the browser meanwhile.
  std::future<Result<CentralSignInResult>> start() {
    return std::async(std::launch::async, [this] { return run(); });
  }
  // Once the browser was opened: the authorisation URL's answer from the provider, as the
  // callback target the browser would be sent to.
  std::string callback_target() {
    eventually([&] { return !browser.opened().empty(); });
    net::Request request;
    request.url = testing::followed_on_loopback(browser.opened().at(0));
    auto response = https.perform(request);
    auto location = net::Url::parse(std::string(response.value().header("Location").value()));
    return location->path() + "?" + location->query().value_or("");
  }

  std::uint16_t port;
  net::CurlTransport https{fakes::TestCa::shared().ca_file()};
  fakes::FakeIdentityProvider idp;
  fakes::FakeProductApi api;
  std::string api_url = api.base_url();
  testing::FakeBrowser browser;
  Timeouts timeouts{.discovery = std::chrono::seconds(5),
                    .callback = std::chrono::seconds(20),
                    .token = std::chrono::seconds(5),
                    .exchange = std::chrono::seconds(5),
                    .held_answer = std::chrono::seconds(5),
                    .connection = std::chrono::seconds(5)};
};

}  // namespace zarn::central_sign_in
