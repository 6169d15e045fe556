#pragma once

// The sign-in texts worded from what a server or the operating system reported. Pure: every
// input gives a text, and none of them quotes a token or a code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zarn::central_sign_in {

// A refused bind of the loopback listener on `port`.
std::string listener_bind_error(const std::error_code& error, std::uint16_t port);
// An OAuth error code from the browser redirect or the token endpoint.
std::string authorize_error_message(std::string_view error, std::optional<std::string_view> description);
// An error answer of the token endpoint.
std::string oauth_error_message(long status, std::string_view body);
// An error answer of the product API's session exchange.
std::string exchange_error_message(long status, std::string_view body);

}  // namespace zarn::central_sign_in
