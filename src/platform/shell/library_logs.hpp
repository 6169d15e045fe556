#pragma once

// Messages of the libraries under the windows (GLib, GIO, GDK, GTK, WebKitGTK) reach our log
// under the targets "gtk" and "webkit", where the log's caps apply to them; nothing of theirs
// goes to standard error on its own.

#include <string_view>

namespace zarn::shell {

// Sends GLib's structured log to the log facade. GLib takes one writer per process: the first
// call sets it, later calls change nothing.
void route_library_logs();

// The log target of a GLib log domain: "webkit" for WebKitGTK and JavaScriptCore, "gtk" for
// everything else the windows and the event loop log.
std::string_view library_log_target(std::string_view domain);

}  // namespace zarn::shell
