#pragma once

// The application's shell plugins, one source file each: plugin_<name>.cpp, and single_instance.cpp
// and deep_link.cpp for those two. "app", "event", "path" and "window" are the shell's own
// (core_plugins.hpp). A plugin without the service it needs is registered under its name all the
// same and answers no command.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/json/event.hpp"
#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::platform::pasteboard {
class Pasteboard;
}

namespace zarn::shell::plugins {

// Single instance: the callback runs when a second launch hands over its arguments. This one has
// no socket and hears none; the application's is platform/shell/single_instance.hpp's `plugin`.
using SecondInstance = std::function<void(AppHandle&, std::vector<std::string> argv, std::string cwd)>;
std::unique_ptr<Plugin> single_instance(SecondInstance callback);

// Logging: "plugin:log|log" from the pages into the log facade, and the facade's web target
// as the event "log://log" {message, level} to every window.
std::unique_ptr<Plugin> log();

struct LogLineEvent {
  std::string message;
  std::int32_t level = 0;
};

constexpr auto describe(json::Tag<LogLineEvent>) {
  return json::record<LogLineEvent>("LogLineEvent", json::field("message", &LogLineEvent::message),
                                    json::field("level", &LogLineEvent::level).doc("1 trace … 5 error"));
}
constexpr auto describe_event(json::Tag<LogLineEvent>) {
  return json::event<LogLineEvent>("log://log")
      .doc("One line of the back end's log, for the pages' console.");
}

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
  std::function<Result<void>(std::string envelope)> envelope;
  std::function<void(std::string breadcrumb_json)> breadcrumb;
};
std::unique_ptr<Plugin> sentry(ErrorReportForwarder forwarder);

// Permission checks. The answer comes from `probe` (permission name such as "microphone",
// and whether the page asks to be prompted); without one every permission reads as granted,
// as the desktop here asks for none of them.
using PermissionProbe = std::function<bool(std::string_view permission, bool prompt)>;
std::unique_ptr<Plugin> permissions(PermissionProbe probe = {});

// The updater's work, done by the update module that the assembly hands in. Each operation
// answers later, from any thread, with the JSON text to resolve with or the error text.
class UpdaterBackend {
 public:
  using Done = std::function<void(Result<std::string>)>;
  virtual ~UpdaterBackend() = default;
  // The release the user's channel offers: null, or its record.
  virtual void check(Done done) = 0;
  // Fetches and verifies that release's package and keeps it for the installation.
  virtual void download(Done done) = 0;
  // Installs that release (reusing a kept package) and relaunches the application.
  virtual void install(Done done) = 0;
};

// "check", "download", "install" and "download_and_install" (the last two alike). Without a
// backend every command is refused.
std::unique_ptr<Plugin> updater(std::shared_ptr<UpdaterBackend> backend = {});

// The pages' SQL access: platform/shell/sql.hpp (`sql::plugin`).

// A named plugin that answers no command.
std::unique_ptr<Plugin> placeholder(std::string name);

}  // namespace zarn::shell::plugins
