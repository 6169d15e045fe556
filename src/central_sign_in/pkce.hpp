#pragma once

// The per-sign-in secrets: the PKCE verifier and its S256 challenge, and the state value. None of
// them is ever logged.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::central_sign_in {

// 32 random bytes as unpadded base64url: 43 characters.
Result<std::string> pkce_verifier();
// Unpadded base64url of SHA-256 over the verifier's ASCII text: 43 characters.
std::string pkce_challenge(std::string_view verifier);
// `bytes` random bytes as 2 × bytes lower-case hex digits; the state takes 16.
Result<std::string> random_hex(std::size_t bytes);

}  // namespace zarn::central_sign_in
