#pragma once

// SHA-256 over OpenSSL's digest interface.

#include <array>
#include <string_view>

namespace zarn::crypto {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace zarn::crypto
