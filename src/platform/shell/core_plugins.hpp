#pragma once

// The plugins the shell answers from its own state rather than through a registered `Plugin`:
// "app", "event", "path", and "window" with its other name "webview". A handler answers the call
// and returns true, or returns false for a command it does not know, which the caller then
// reports as not found.

#include <string_view>

#include "platform/shell/shell.hpp"

namespace zarn::shell::detail {

class AppImpl;

using CoreHandler = bool (*)(AppImpl& app, std::string_view command, Invoke& call);

// The handler of the shell's own plugin `name`, or null when the name is not one of them.
CoreHandler core_plugin(std::string_view name);

bool app_plugin(AppImpl& app, std::string_view command, Invoke& call);
bool event_plugin(AppImpl& app, std::string_view command, Invoke& call);
bool path_plugin(AppImpl& app, std::string_view command, Invoke& call);
bool window_plugin(AppImpl& app, std::string_view command, Invoke& call);

}  // namespace zarn::shell::detail
