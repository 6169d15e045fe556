#pragma once

// What a test needs to publish an update: a signing key made with the `minisign` tool in a
// private folder, signatures of both forms, and gzip-compressed tar packages built entry by
// entry (so a test can also build the hostile ones: absolute names, "..", links out).

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::fakes {

enum class SignatureForm { Prehashed, Legacy };

class SigningKey {
 public:
  // Generates a key pair without a password under `dir`.
  explicit SigningKey(std::filesystem::path dir);

  // The public key file's text, and that text base64-encoded as the application context holds it.
  const std::string& public_key_file() const { return public_key_; }
  std::string public_key_base64() const;
  // The ".minisig" text of `data`.
  std::string sign(
      const std::string& data, SignatureForm form = SignatureForm::Prehashed,
      const std::string& trusted_comment = "timestamp:1700000000\tfile:Zarn.AppDir.tar.gz") const;

 private:
  std::filesystem::path dir_;
  std::string public_key_;
};

struct PackageEntry {
  enum class Kind { File, Folder, Link, HardLink, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

// A .tar.gz of these entries, in order.
std::string make_package(const std::vector<PackageEntry>& entries);

// A minimal AppDir under `top` ("Zarn.AppDir"): an AppRun script with `apprun` as its body and
// usr/bin/zarn.
std::vector<PackageEntry> appdir_entries(const std::string& apprun, const std::string& top = "Zarn.AppDir");

std::string base64_text(const std::string& bytes);

}  // namespace zarn::fakes
