#pragma once

// Who the central sign-in talks to, and the limits of one sign-in. The values are fixed by the
// build; a test builds a sign-in that points them at its loopback fakes. The redirect URI, the
// scope and S256 stay fixed: the application's registration at the provider depends on them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::central_sign_in {

using namespace std::chrono_literals;

inline constexpr std::uint16_t kCallbackPort = 41764;
inline constexpr std::string_view kCallbackPath = "/oauth/callback";
// The address the browser is opened on: it carries no secret, since every local user can read a
// program's arguments, and the listener answers it once with the authorisation URL.
inline constexpr std::string_view kStartPath = "/start";
inline constexpr std::string_view kScope = "openid profile email";
inline constexpr std::string_view kLogPrefix = "[central-auth]";
inline constexpr std::string_view kLogTarget = "zarn_lib::central_auth";

struct Provider {
  // "https://host": no port, no path, no trailing slash (tests add the fake's port).
  std::string issuer;
  // The desktop application's public client identifier at the provider.
  std::string client_id;
  // The loopback listener's port, which the redirect URI names.
  std::uint16_t callback_port = kCallbackPort;

  // "http://127.0.0.1:41764/oauth/callback".
  std::string redirect_uri() const;
  // "http://127.0.0.1:41764/start".
  std::string start_uri() const;
};

struct Timeouts {
  std::chrono::milliseconds discovery = 20s;
  std::chrono::milliseconds callback = 300s;
  std::chrono::milliseconds token = 20s;
  std::chrono::milliseconds exchange = 30s;
  // Each held browser connection while the final answer is written.
  std::chrono::milliseconds held_answer = 10s;
  // Each other connection to the listener, from accept to its immediate answer.
  std::chrono::milliseconds connection = 10s;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded serialisation: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte is percent-encoded with upper-case hex.
std::string form_urlencode(const FormFields& fields);

// The provider's result page: "/signed-in" with app=zarn, or with a reason "/sign-in-failed"
// with app=zarn and the reason.
std::string central_result_url(const Provider& provider, std::optional<std::string_view> reason);

}  // namespace zarn::central_sign_in
