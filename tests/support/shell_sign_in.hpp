#pragma once

// The fakes a run of the real binary signs in through from its own sign-in page: the product's
// callback port held for the run, the fake hosted backend behind the web views' proxy, the fake
// identity provider and product API on loopback (test CA), and the desktop's browser opener
// replaced by one that records the URL, the test playing the browser.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net/transport.hpp"
#include "fakes/identity_provider.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "support/app_page.hpp"
#include "support/app_window.hpp"
#include "support/callback_port_lock.hpp"
#include "support/fake_browser.hpp"
#include "support/hosted_backend.hpp"

namespace zarn::testing {

class ShellSignIn {
 public:
  // Not the built-in client id: the binary must send the one its configuration names.
  static constexpr const char* kClientId = "E2eClient0123456789abcdefghijKLM";
  static constexpr const char* kRedirectUri = "http://127.0.0.1:41764/oauth/callback";

  // The opener's script goes into `folder`.
  explicit ShellSignIn(const std::filesystem::path& folder) : opener(folder) {}

  // Why the hosted backend could not start, or nothing.
  std::optional<std::string> start() { return hosted.start(); }

  // The binary's environment beside the desktop's: the opener first on PATH, the identity provider
  // and its client, the product API, and the web views through the hosted backend's proxy.
  std::vector<std::string> env() const {
    std::vector<std::string> env{opener.path_variable(), "ZARN_TEST_BUILTIN_CENTRAL_ISSUER=" + idp.issuer(),
                                 std::string("ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID=") + kClientId,
                                 "API_URL=" + api.base_url()};
    for (auto& v : hosted.env()) env.push_back(std::move(v));
    return env;
  }

  // The session the product API hands out is one the hosted backend accepts for its Ada.
  bool hand_out_session() {
    const auto session = hosted.session("u_ada");
    if (session) api.hand_out(session->token, session->refresh_token);
    return session.has_value();
  }

  // From the sign-in page that `page` shows to the workspace home, signed in with the page's own
  // button as Ada; why it did not get there, or nothing.
  std::optional<std::string> sign_in(AppPage& page, const std::filesystem::path& data_dir) {
    if (!page.until(kSignInShown)) return "the sign-in page never showed";
    // The reload that follows must not cut into the pages' first migration of "zarn.db": the shell
    // gives the outgoing document's last calls the new document's connection, where the two
    // migrations' transactions would undo each other.
    if (!eventually([&] { return pages_schema_complete(data_dir); }, std::chrono::seconds(60)))
      return "the pages never migrated zarn.db";
    if (!page.mark_onboarded()) return "the page did not come back onboarded";
    FakeBrowser browser(https);
    if (!sign_in_from_page(page, opener, browser))
      return "no workspace home after the sign-in: " + browser.trouble();
    return std::nullopt;
  }

  CallbackPortLock port;
  HostedBackend hosted;
  RecordingOpener opener;
  fakes::FakeIdentityProvider idp{kClientId, kRedirectUri};
  fakes::FakeProductApi api;
  net::CurlTransport https{fakes::TestCa::shared().ca_file()};
};

}  // namespace zarn::testing
