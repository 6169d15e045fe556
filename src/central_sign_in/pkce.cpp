/*
 * Makes the random values of one sign-in and derives the PKCE challenge from the verifier.
 */
#include "central_sign_in/pkce.hpp"

#include "base/crypto/base64.hpp"
#include "base/crypto/random.hpp"
#include "base/crypto/sha256.hpp"

namespace zarn::central_sign_in {

Result<std::string> pkce_verifier() { return crypto::random_base64url_id(32); }

std::string pkce_challenge(std::string_view verifier) {
  // The raw digest bytes are encoded, not their hex text, as S256 requires.
  const auto digest = crypto::sha256(verifier);
  return crypto::encode_base64url(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> random_hex(std::size_t bytes) {
  // Zero bytes give an empty string without calling the generator.
  if (bytes == 0) return std::string();
  return crypto::random_hex_id(bytes);
}

}  // namespace zarn::central_sign_in
