#pragma once

// The application's twelve shell plugins. Those whose Parts come later are registered in
// their place under their names and answer no command yet.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/shell.hpp"

namespace zarn::platform::pasteboard {
class Pasteboard;
}

namespace zarn::shell::plugins {

// Single instance: the callback runs when a second launch hands over its arguments.
using SecondInstance = std::function<void(AppHandle&, std::vector<std::string> argv, std::string cwd)>;
std::unique_ptr<Plugin> single_instance(SecondInstance callback);

// Logging: "plugin:log|log" from the pages into the log facade, and the facade's web target
// as the event "log://log" {message, level} to every window.
std::unique_ptr<Plugin> log();

// URL opener and reveal: addresses checked against the opener scope, `xdg-open` by argv.
std::unique_ptr<Plugin> opener();

// The files the pages hold open through "plugin:fs|open"; one set per application, shared by
// `fs` and `resources`.
class FileHandles;
std::shared_ptr<FileHandles> file_handles();

// Scoped file access inside the capability's file scope (paths resolved by name, links refused).
std::unique_ptr<Plugin> fs(std::shared_ptr<FileHandles> handles);
// "plugin:resources|close" for the handles `fs` opened.
std::unique_ptr<Plugin> resources(std::shared_ptr<FileHandles> handles);

// The clipboard: "write_text" {text} onto `pasteboard`, which outlives the application. Without
// one the plugin is registered under its name and answers nothing.
std::unique_ptr<Plugin> clipboard();
std::unique_ptr<Plugin> clipboard(platform::pasteboard::Pasteboard& pasteboard);

// File dialogs: "open" with the desktop's native chooser.
std::unique_ptr<Plugin> dialog();

// Deep links: platform/shell/deep_link.hpp (`deep_link::plugin`).

// Launch at login with the given arguments ("--hidden").
std::unique_ptr<Plugin> autostart(std::vector<std::string> args);

// Error-report forwarding: envelopes and breadcrumbs from the pages go to the client.
struct ErrorReportForwarder {
  std::function<std::expected<void, std::string>(std::string envelope)> envelope;
  std::function<void(std::string breadcrumb_json)> breadcrumb;
};
std::unique_ptr<Plugin> sentry(ErrorReportForwarder forwarder);

// Permission checks. The answer comes from `probe` (permission name such as "microphone",
// and whether the page asks to be prompted); without one every permission reads as granted,
// as the desktop here asks for none of them.
using PermissionProbe = std::function<bool(std::string_view permission, bool prompt)>;
std::unique_ptr<Plugin> permissions(PermissionProbe probe = {});

std::unique_ptr<Plugin> updater();

// The pages' SQL access: platform/shell/sql.hpp (`sql::plugin`).

// A named plugin that answers no command (yet).
std::unique_ptr<Plugin> placeholder(std::string name);

}  // namespace zarn::shell::plugins
