#pragma once

// Installation of a verified package over the running AppDir. The package is a gzip-compressed
// tar of one folder "<Name>.AppDir" holding at least a regular file "AppRun" and
// "usr/bin/zarn".
//
// Recovery: first, what an interrupted installation left is put right. A bundle that is missing
//    while exactly one ".<Name>.old-*" lies beside it (an older installer moved it aside and was
//    killed before the new one took its name) is moved back; with the bundle in place such
//    folders are removed. Staging folders ("zarn-update-*") left in `staging_root` are removed.
// Extraction: the archive is extracted with libarchive into a fresh private folder under
//    `staging_root`, which the caller places on the bundle's own filesystem. Only folders, regular
//    files and symbolic links are taken; an absolute name, a ".." component, a link whose target
//    is absolute or holds "..", a hard link, a device, or an entry outside the one top folder
//    refuses the whole package, and so does an entry or a whole past the size limits (an archive
//    that inflates without end). Set-id bits are never restored.
// Swap: every file and folder of the new tree is flushed to disk, then the new AppDir and the old
//    one trade places in one renameat2(RENAME_EXCHANGE), and the bundle's parent folder is
//    flushed. A kill at any moment leaves a whole bundle under its own name: the old one before
//    the exchange, the new one after it.
// Clean-up: the old tree (now in the staging folder) and the staging folder are removed.
//
// A failure at any step leaves the old bundle in place and removes what was staged. Errors carry
// the system's text ("Invalid cross-device link (os error 18)").

#include <cstdint>
#include <filesystem>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"
#include "updater/package_file.hpp"

namespace zarn::updater {

struct ExtractLimits {
  // Far above any real bundle; a compressed package of a few MiB can claim terabytes.
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_entry_bytes = std::uint64_t{512} << 20;
};

Result<void> recover_interrupted_install(const std::filesystem::path& bundle,
                                         const std::filesystem::path& staging_root,
                                         fs::Syscalls& sys = fs::system_calls());

Result<void> install_appdir(const PackageFile& package, const std::filesystem::path& bundle,
                            const std::filesystem::path& staging_root, const ExtractLimits& limits = {},
                            fs::Syscalls& sys = fs::system_calls());

}  // namespace zarn::updater
