#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/shell.hpp"
#include "setup/steps.hpp"

namespace zarn::setup {

// The entry that opens "zarn:" links, kept apart from the menu entry so the menu shows Zarn once.
inline constexpr std::string_view kSchemeHandlerEntry = "zarn-url-handler.desktop";

// Registers the handler of "deep-link://new-url": logs the payload's length (never the payload),
// emits "deep-link" with the payload text to every window and shows the application window. The
// links the process was started with are handled the same way, once, right after. `app` must
// outlive `links`' listeners.
void setup_listener(shell::AppHandle& app, shell::deep_link::DeepLinks& links, ShowAppWindow show);

// One "deep-link://new-url" event, as the listener handles it.
void on_deep_link(shell::AppHandle& app, const std::string& payload, const ShowAppWindow& show);

// Writes "zarn-url-handler.desktop" for x-scheme-handler/zarn into `applications_dir`, running
// `exe`, and makes it the default with `xdg-mime` when that tool exists. Failures are logged.
Result<void> register_scheme_handler(const std::filesystem::path& applications_dir,
                                     const std::filesystem::path& exe);
// The same into $XDG_DATA_HOME/applications for this executable; never fails start-up.
void register_scheme_handler();

}  // namespace zarn::setup
