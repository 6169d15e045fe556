#pragma once

// Opens the settings pane a permission screen names. The front end names panes by their macOS
// addresses; on this desktop the microphone and sound-input panes are the sound settings, and
// the accessibility and automation panes do not exist.

#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::system_settings {

inline constexpr std::string_view kMicrophone =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr std::string_view kAccessibility =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view kAutomation =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
inline constexpr std::string_view kSoundInput = "x-apple.systempreferences:com.apple.preference.sound?Input";

// Accepts only the four addresses above, byte for byte. The sound panes start the first program
// installed on `search_path` (a PATH value) of "gnome-control-center sound" and
// "pavucontrol --tab=4", without waiting for it.
Result<void> open_system_settings(std::string_view path, std::string_view search_path);

}  // namespace zarn::system_settings
