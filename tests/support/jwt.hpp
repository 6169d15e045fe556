/*
 * Makes JWT-shaped strings for tests and stores or removes them as the account token. A payload is
 * assembled as JSON text, base64url-encoded without padding and set between a fixed header and a
 * fixed signature part. Signing in and out act on the same store key, so one undoes the other.
 */
#pragma once

#include <string>
#include <string_view>

#include "auth_storage/auth_storage.hpp"

namespace zarn::testing {

inline std::string base64url(std::string_view bytes, bool pad = false) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Comparing `i + 2` rather than `size() - 2` keeps inputs shorter than two bytes from wrapping
  // around.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the unsigned casts, a byte from 0x80 up could sign-extend over its neighbours' bits.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills two characters, its low bits zero: "f" (0x66) gives indices 25 and 32, so "Zg",
  // or "Zg==" padded.
  if (rest == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const unsigned n =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

// A compact JWT whose payload is `payload_json`; header and signature are not looked at.
inline std::string jwt_with_payload(std::string_view payload_json) {
  return base64url(R"({"alg":"RS256"})") + "." + base64url(payload_json) + ".c2ln";
}

// Both values go in unescaped, so they must hold no quotes or backslashes.
inline std::string jwt_for(std::string_view iss, std::string_view sub) {
  return jwt_with_payload(std::string(R"({"iss":")") + std::string(iss) + R"(","sub":")" + std::string(sub) +
                          R"(","exp":1})");
}

// Signs in by storing the session token where the front end keeps it.
inline void sign_in(auth_storage::TokenStore& accounts, const std::string& token) {
  (void)accounts.set(std::string(auth_storage::kAccountTokenKey), token);
}
inline void sign_out(auth_storage::TokenStore& accounts) {
  (void)accounts.remove(std::string(auth_storage::kAccountTokenKey));
}

}  // namespace zarn::testing
