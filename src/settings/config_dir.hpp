#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/result/result.hpp"

namespace zarn::settings {

// The folder "Zarn" in the user's configuration directory, created (with missing parents) on
// every call, reads included. Fails with "No config dir" when the user has none.
Result<std::filesystem::path> app_config_dir();

}  // namespace zarn::settings
