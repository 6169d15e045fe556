#pragma once

// The application's version ("1.1.195"), set by the build from the project version: what
// `--version` prints, the update check compares and the error reports carry.
//
// In test builds the text sits in a marked, fixed-size slot of the executable ("zarn-version-slot:"
// followed by the version, NUL-padded to kVersionSlotSize bytes), so an end-to-end test can
// rewrite a copy of the binary into a later release without a second build. Release builds have
// no slot: their version is a plain constant.

#include <cstddef>
#include <string_view>

namespace zarn {

std::string_view app_version();

#ifdef ZARN_TEST_SEAMS
inline constexpr std::string_view kVersionSlotMarker = "zarn-version-slot:";
inline constexpr std::size_t kVersionSlotSize = 64;
#endif

}  // namespace zarn
