#pragma once

// Installation of a verified package over the running AppDir. The package is a gzip-compressed
// tar of one folder "<Name>.AppDir" holding at least "AppRun" and "usr/bin/zarn".
//
// Extraction: the archive is extracted with libarchive into a fresh private folder under `staging_root`,
//    which the caller places on the bundle's own filesystem. Only folders, regular files and
//    symbolic links are taken; an absolute name, a ".." component, a link that points out of
//    the AppDir, a hard link, a device, or an entry outside the one top folder refuses the whole
//    package. Set-id bits are never restored.
// Swap: the new AppDir replaces the old one by two renames in the bundle's parent folder: the old
//    bundle moves aside, the new one takes its name. When the second rename fails the first is
//    undone, so the old bundle is always left whole under its own name.
// Clean-up: the old bundle and the staging folder are removed.
//
// A failure at any of them leaves the old bundle in place and removes what was staged. Errors carry
// the system's text ("Invalid cross-device link (os error 18)").

#include <filesystem>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::updater {

Result<void> install_appdir(std::string_view package, const std::filesystem::path& bundle,
                            const std::filesystem::path& staging_root);

}  // namespace zarn::updater
