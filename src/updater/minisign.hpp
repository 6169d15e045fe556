#pragma once

// Verification of minisign signatures, the form every update package is signed in. A package is
// accepted only when all of these hold:
//   - the public key and the signature are well formed (algorithm "Ed", 8-byte key id, 32-byte
//     key; a 74-byte signature line, a "trusted comment: " line and a 64-byte global signature);
//   - the signature's key id is the key's;
//   - the file signature verifies over the package: the BLAKE2b-512 hash of it for the prehashed
//     form "ED", the bytes themselves for the legacy form "Ed";
//   - the global signature verifies over the file signature followed by the trusted comment, so
//     an edited comment is refused as well.
// Any fault is an error that names it; nothing is half accepted.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public key file ("untrusted comment: …" then the key line), or the key line
  // alone.
  static Result<MinisignPublicKey> parse(std::string_view text);
  // The same text base64-encoded once more, as the application context and the feed carry it.
  static Result<MinisignPublicKey> parse_base64(std::string_view text);
};

// A ".minisig" file taken apart, its key id already matched against the update key: parse it
// before fetching what it signs, so a package signed by another key is never downloaded.
struct MinisignSignature {
  bool prehashed = true;  // "ED"; "Ed" signs the bytes themselves
  std::array<std::uint8_t, 8> key_id{};
  std::string file_sig;         // 64 bytes
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::string global_sig;       // 64 bytes
};

Result<MinisignSignature> parse_minisign(const MinisignPublicKey& key, std::string_view signature);

// `signature` is the text of a ".minisig" file. On success, the verified trusted comment.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data);
// The same over data handed in pieces by `read` (which calls its argument once per piece).
// The legacy form signs the whole data, which is then gathered in memory first.
Result<std::string> verify_minisign(
    const MinisignPublicKey& key, const MinisignSignature& signature,
    const std::function<Result<void>(const std::function<void(std::string_view)>&)>& read);

// The value of the "version:" field of a trusted comment ("timestamp:…\tfile:…\tversion:1.2.0";
// tab-separated fields), when it has one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The key id as minisign prints it: the little-endian number in upper-case hex, without leading
// zeros (so one key in sixteen shows fewer than 16 digits).
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace zarn::updater
