/*
 * Turns bytes into base64 text and back through OpenSSL's block coder. Both decoders check the
 * characters first, then decode, then encode the result again and compare it with the input, which
 * refuses a second spelling of the same bytes. The URL-safe pair is a translation layer: it swaps
 * two characters and drops or restores the padding around the standard form.
 */
#include "base/crypto/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace zarn::crypto {
namespace {

bool in_standard_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// EVP_DecodeBlock over a padded text whose characters are already checked; it counts each "="
// as a zero byte, which is taken off here.
Result<std::string> decode_padded(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2))
    return std::unexpected("base64 text is too long");
  // Four characters give three bytes, padding included: "QQ==" decodes to three bytes, and the two
  // "=" take off two, leaving "A".
  std::string out(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::unexpected("base64 text is malformed");
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

// The last group's unused bits must be zero: "QR==" and "QQ==" would otherwise both read as "A".
bool canonical(std::string_view text, std::string_view bytes) { return encode_base64(bytes) == text; }

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // The extra byte holds the terminating NUL that EVP_EncodeBlock writes but does not count: one
  // input byte needs 5 here, and the resize cuts it to 4.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("base64 text length is not a multiple of four");
  // At most two "=" count as padding. In "A===" the third stays in the body and fails the alphabet
  // check.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const auto body = text.substr(0, text.size() - pad);
  // Must come before decoding, since EVP_DecodeBlock itself skips leading blanks and trailing line
  // breaks.
  if (!std::ranges::all_of(body, in_standard_alphabet))
    return std::unexpected("base64 text has a character outside its alphabet");
  auto bytes = TRY(decode_padded(text));
  if (!canonical(text, bytes)) return std::unexpected("base64 text is not in canonical form");
  return bytes;
}

std::string encode_base64url(std::string_view bytes) {
  std::string out = encode_base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> decode_base64url(std::string_view text) {
  // A lone last character carries six bits: no whole byte.
  if (text.size() % 4 == 1) return std::unexpected("base64url text has a dangling character");
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || !in_standard_alphabet(c)) {
      return std::unexpected("base64url text has a character outside its alphabet");
    }
  }
  // The outer remainder keeps a full last group unpadded: length 6 gets two "=", length 8 none.
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto bytes = TRY(decode_padded(standard));
  if (!canonical(standard, bytes)) return std::unexpected("base64url text is not in canonical form");
  return bytes;
}

}  // namespace zarn::crypto
