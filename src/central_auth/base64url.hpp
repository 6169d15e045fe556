#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::central_auth {

// Strict base64url without padding: a "=", a character outside the URL-safe alphabet, an
// impossible length or non-zero trailing bits all give none.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace zarn::central_auth
