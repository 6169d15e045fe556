#pragma once

// The one base64 pair of the application, over OpenSSL's EVP block coder.
//
// `encode_base64` writes the standard alphabet with "=" padding and no line breaks.
// `encode_base64url` writes the URL-safe alphabet ("-" and "_") without padding, as PKCE
// verifiers, challenges and token segments carry it.
//
// Decoding is strict: only the alphabet's characters, no blanks or line breaks, padding exactly
// where the standard form needs it (and never in the URL-safe form), and unused low bits zero,
// so each byte string has exactly one accepted text. Anything else is refused with an error
// that names the fault, never with partly decoded bytes.

#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::crypto {

std::string encode_base64(std::string_view bytes);
Result<std::string> decode_base64(std::string_view text);

std::string encode_base64url(std::string_view bytes);
Result<std::string> decode_base64url(std::string_view text);

}  // namespace zarn::crypto
