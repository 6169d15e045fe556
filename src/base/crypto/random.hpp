#pragma once

// The one source of random identifiers: OpenSSL's CSPRNG (RAND_bytes), never a seeded
// pseudo-random generator. Every id here is unguessable, so it may name a temporary file, a
// session, a PKCE verifier or a state value.
//
// Failure of the generator (a broken entropy source) is an error, never a weaker fallback.

#include <cstddef>
#include <span>
#include <string>

#include "base/result/result.hpp"

namespace zarn::crypto {

// Fills `out` with random bytes.
Result<void> random_bytes(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hex (2 × bytes characters).
Result<std::string> random_hex_id(std::size_t bytes);

// `bytes` random bytes as unpadded base64url (ceil(4 × bytes / 3) characters); 32 bytes give a
// 43-character PKCE verifier.
Result<std::string> random_base64url_id(std::size_t bytes);

// A version 4 (random) UUID in its 36-character lower-case form, "xxxxxxxx-xxxx-4xxx-yxxx-…".
Result<std::string> random_uuid();

}  // namespace zarn::crypto
