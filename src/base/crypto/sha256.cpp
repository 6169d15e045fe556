#include "base/crypto/sha256.hpp"

#include <openssl/evp.h>

namespace zarn::crypto {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest fails only on allocation failure, which the rest of the process does not survive.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace zarn::crypto
