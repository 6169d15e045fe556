/*
 * Makes what an update test needs to offer: a gzipped tar built in memory from a list of entries,
 * and signatures over any data. Signing runs the minisign program, which must be installed. A
 * SigningKey creates its key pair in the given folder when constructed, and later calls to sign()
 * read the secret key from there and use the same folder for their working files.
 */
#include "fakes/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/process/process.hpp"

namespace zarn::fakes {

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Throws when the program cannot be run, takes over 30 seconds or exits with a failure. The
// message carries its error output if it ran, and otherwise the reason it did not.
void run_minisign(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "minisign");
  process::Command cmd{.argv = std::move(argv)};
  auto out = process::run(cmd, std::chrono::seconds(30));
  if (!out || !out->exit.success()) {
    throw std::runtime_error("minisign failed: " + (out ? out->err : out.error()));
  }
}

}  // namespace

// The buffer has room for the zero that EVP_EncodeBlock writes at the end, and the resize removes
// it: 4 bytes need 9 and leave 8 characters.
std::string base64_text(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SigningKey::SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
  // -W makes a key without a password, so no step waits for input, and -f replaces a key pair
  // already in the folder. The paths use dir_ because the parameter has been moved from.
  run_minisign({"-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  public_key_ = read_all(dir_ / "key.pub");
}

std::string SigningKey::public_key_base64() const { return base64_text(public_key_); }

std::string SigningKey::sign(const std::string& data, SignatureForm form,
                             const std::string& trusted_comment) const {
  // minisign signs files, so the data goes through one with a fixed name. Each call overwrites it
  // and the signature, so calls that share a folder must not overlap.
  const auto file = dir_ / "payload";
  {
    // The stream has to be closed by the end of this block, or minisign could read a file whose
    // last bytes are not written yet.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
  }
  std::vector<std::string> argv = {"-S",           "-s", (dir_ / "key.sec").string(),         "-m",
                                   file.string(),  "-x", (dir_ / "payload.minisig").string(), "-t",
                                   trusted_comment};
  if (form == SignatureForm::Legacy) argv.push_back("-l");
  run_minisign(std::move(argv));
  return read_all(dir_ / "payload.minisig");
}

std::string make_package(const std::vector<PackageEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // Holds the compressed archive, which has to fit in these 8 MiB; libarchive keeps the number of
  // bytes written in used.
  std::vector<char> buffer(8 * 1024 * 1024);
  size_t used = 0;
  if (archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory failed");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size must be known before the header is written, because in a tar file the header
        // comes ahead of the data.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case PackageEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case PackageEntry::Kind::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        // For both kinds of link, content holds the target's path instead of file data, and no
        // data is written after the header.
        archive_entry_set_symlink(entry.get(), e.content.c_str());
        break;
      case PackageEntry::Kind::HardLink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.content.c_str());
        break;
      case PackageEntry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error("archive header failed");
    if (e.kind == PackageEntry::Kind::File && !e.content.empty()) {
      archive_write_data(a.get(), e.content.data(), e.content.size());
    }
  }
  // Closing writes out what the gzip filter still holds and the end of the archive, so used is
  // final only after this call.
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

std::vector<PackageEntry> appdir_entries(const std::string& apprun, const std::string& top) {
  using K = PackageEntry::Kind;
  // Folders are listed before what they contain. The desktop link is relative and its target is
  // not among the entries, so it points to nothing once unpacked.
  return {
      {top, K::Folder, "", 0755},
      {top + "/AppRun", K::File, "#!/bin/sh\n" + apprun, 0755},
      {top + "/usr", K::Folder, "", 0755},
      {top + "/usr/bin", K::Folder, "", 0755},
      {top + "/usr/bin/zarn", K::File, "#!/bin/sh\nexit 0\n", 0755},
      {top + "/zarn.desktop", K::Link, "usr/share/applications/zarn.desktop", 0777},
  };
}

}  // namespace zarn::fakes
