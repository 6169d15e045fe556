#pragma once

// The labels of the shell's four windows: the one name each window goes by in events, commands
// and the pages (the front end's `WindowLabel` is generated from this list).

#include <array>
#include <string>
#include <string_view>

namespace zarn::shell {

inline constexpr std::string_view kBarWindow = "main";  // the floating bar
inline constexpr std::string_view kAppWindow = "app";   // the application window
inline constexpr std::string_view kOverlayWindow = "overlay";
inline constexpr std::string_view kCaretWindow = "caret";

struct ShellWindow {
  std::string_view label;
  std::string_view doc;
};

// In the order the shell creates them.
inline constexpr std::array kShellWindows{
    ShellWindow{kBarWindow, "The floating bar."},
    ShellWindow{kAppWindow, "The application window."},
    ShellWindow{kOverlayWindow, "The overlay: the bar's menu and short-lived panels beside it."},
    ShellWindow{kCaretWindow, "The caret dot beside the text caret of the focused field."},
};

// A window's document is named after its label: "app.html" is the application window's.
inline std::string document_of(std::string_view label) { return std::string(label) + ".html"; }

}  // namespace zarn::shell
