/*
 * Parses minisign keys and signatures and checks a package against them with OpenSSL's Ed25519.
 * The work has two stages: parse_minisign takes the signature text apart and compares key ids
 * without needing the package, then verify_minisign pulls the package through a reader callback
 * and checks both signatures. A matching key id proves nothing by itself, since it is only read
 * from the text. The trusted comment may be relied on only as the value verify_minisign returns,
 * and signed_version then picks the version out of it.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/crypto/base64.hpp"

namespace zarn::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their "\n" (and a "\r" before it); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines before the end are kept and
  // count as lines: "a\n" gives one line, "a\n\n" gives two.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False covers a failed OpenSSL setup as well as a mismatch, so both refuse the package.
bool ed25519_verify(const MinisignPublicKey& key, std::string_view sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing. It also has no update step, so the
  // whole message goes to EVP_DigestVerify in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Failure may be 0 or a negative number, so only 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  // Stored little-endian; minisign shows it as a number, so without leading zeros.
  std::uint64_t n = 0;
  // Runs from the last byte, the most significant, to the first: the bytes 01 02 followed by six
  // zeros give 0x0201, shown as "201".
  for (std::size_t i = key_id.size(); i-- > 0;) n = (n << 8) | key_id[i];
  return fmt::format("{:X}", n);
}

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional here, but once it is dropped exactly one line must remain, so an
  // extra blank line is refused too.
  if (!lines.empty() && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::unexpected(std::string("invalid public key: expected one key line"));
  auto raw = crypto::decode_base64(lines[0]);
  if (!raw) return std::unexpected("invalid public key: " + raw.error());
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, which gives the copy
  // offsets 2 and 10 below.
  if (raw->size() != 42)
    return std::unexpected(fmt::format("invalid public key: {} bytes, expected 42", raw->size()));
  if (raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("invalid public key: unsupported algorithm"));
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

// Two layers of base64: this call removes the outer one, and parse decodes the key line found
// inside.
Result<MinisignPublicKey> MinisignPublicKey::parse_base64(std::string_view text) {
  auto decoded = crypto::decode_base64(text);
  if (!decoded) return std::unexpected("invalid public key: " + decoded.error());
  return parse(*decoded);
}

Result<MinisignSignature> parse_minisign(const MinisignPublicKey& key, std::string_view signature) {
  auto lines = lines_of(signature);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("invalid signature: expected the four lines of a minisign signature"));
  }
  auto sig_line = crypto::decode_base64(lines[1]);
  if (!sig_line) return std::unexpected("invalid signature: " + sig_line.error());
  // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature that starts at
  // offset 10.
  if (sig_line->size() != 74) {
    return std::unexpected(fmt::format("invalid signature: {} bytes, expected 74", sig_line->size()));
  }
  const std::string_view alg = std::string_view(*sig_line).substr(0, 2);
  if (alg != "ED" && alg != "Ed")
    return std::unexpected(std::string("invalid signature: unsupported algorithm"));
  MinisignSignature out;
  out.prehashed = alg == "ED";
  std::copy_n(sig_line->begin() + 2, 8, out.key_id.begin());
  // Compared before the signatures are checked, so a package signed with another key gets an error
  // naming both ids instead of a plain mismatch.
  if (out.key_id != key.key_id) {
    return std::unexpected(fmt::format("the package was signed with key {}, not with the update key {}",
                                       key_id_hex(out.key_id), key_id_hex(key.key_id)));
  }
  out.file_sig = sig_line->substr(10, 64);
  auto global_sig = crypto::decode_base64(lines[3]);
  if (!global_sig) return std::unexpected("invalid signature: global signature: " + global_sig.error());
  if (global_sig->size() != 64)
    return std::unexpected(std::string("invalid signature: global signature length"));
  out.global_sig = std::move(*global_sig);
  // The prefix is cut off because the global signature covers only the text after it.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  return out;
}

Result<std::string> verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& signature,
    const std::function<Result<void>(const std::function<void(std::string_view)>&)>& read) {
  std::string message;
  if (signature.prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // `ok` carries any failure through the callback, which cannot return one. It also guards a
    // null `ctx`: the update is then skipped for every piece.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) == 1;
    TRY(read([&](std::string_view piece) {
      ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    }));
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
      return std::unexpected(std::string("BLAKE2b-512 is not available"));
    }
    // In the prehashed form the signed message is the 64-byte digest itself, so memory use does
    // not grow with the package.
    message.assign(reinterpret_cast<const char*>(out), len);
  } else {
    TRY(read([&](std::string_view piece) { message.append(piece); }));
  }
  if (!ed25519_verify(key, signature.file_sig, message)) {
    return std::unexpected(
        std::string("signature verification failed: the package does not match its signature"));
  }
  // The signed bytes are the 64 raw signature bytes directly followed by the comment, with no
  // separator. The comment is returned only after this check and the one above have passed.
  if (!ed25519_verify(key, signature.global_sig, signature.file_sig + signature.trusted_comment)) {
    return std::unexpected(std::string("signature verification failed: the trusted comment does not match"));
  }
  return signature.trusted_comment;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data) {
  const MinisignSignature parsed = TRY(parse_minisign(key, signature));
  // Hands the data over as one piece, so both overloads share the same checks.
  return verify_minisign(key, parsed,
                         [data](const std::function<void(std::string_view)>& piece) -> Result<void> {
                           piece(data);
                           return {};
                         });
}

// The first matching field wins, and the name must start the field: "file:a\tversion:1.2.0" gives
// "1.2.0". A bare "version:" gives an empty string, not nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

}  // namespace zarn::updater
