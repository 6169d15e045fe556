/*
 * Draws bytes from OpenSSL's generator and spells them as hex, URL-safe base64 or UUID text. The
 * three id functions get their bytes from fresh, so a generator failure returns an error and no
 * partly filled id.
 */
#include "base/crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "base/crypto/base64.hpp"

namespace zarn::crypto {
namespace {

constexpr char kHex[] = "0123456789abcdef";

Result<std::vector<unsigned char>> fresh(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  TRY(random_bytes(bytes));
  return bytes;
}

}  // namespace

Result<void> random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    // RAND_bytes takes its count as an int, so a longer span is filled in several steps.
    const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
      return std::unexpected("The system's random number generator failed");
    out = out.subspan(n);
  }
  return {};
}

Result<std::string> random_hex_id(std::size_t bytes) {
  const auto raw = TRY(fresh(bytes));
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

Result<std::string> random_base64url_id(std::size_t bytes) {
  const auto raw = TRY(fresh(bytes));
  return encode_base64url(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

Result<std::string> random_uuid() {
  auto raw = TRY(fresh(16));
  // Only the high four bits are fixed: 0xAB becomes 0x4B, so the third group starts with "4".
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[raw[i] >> 4]);
    out.push_back(kHex[raw[i] & 0xF]);
  }
  return out;
}

}  // namespace zarn::crypto
