#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::settings {

// Launch at login as an XDG autostart entry ("$XDG_CONFIG_HOME/autostart/Zarn.desktop").
// The entry on disk is the system's state: a session manager or the user may remove or disable
// it, so `is_enabled` reads it every time.
class LaunchAtLogin {
 public:
  // `args` are appended to the executable in the entry, e.g. {"--hidden"}.
  LaunchAtLogin(std::filesystem::path executable, std::vector<std::string> args);

  // The running executable (/proc/self/exe) started with "--hidden".
  static LaunchAtLogin for_this_process();

  Result<void> enable() const;
  Result<void> disable() const;
  Result<bool> is_enabled() const;

  // Where the entry lives, or an error when no configuration folder can be found.
  static Result<std::filesystem::path> entry_path();

 private:
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace zarn::settings
