// "plugin:sentry|…": the pages' error reporter, and its envelopes and breadcrumbs on to the client.

#include <webkit2/webkit2.h>

#include "base/json/write.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::plugins {

namespace {

// Puts the error reporter into the configured windows and passes what the pages report to the
// forwarder's two callbacks. Either callback may be unset: an envelope is then rejected, while a
// breadcrumb is dropped and still answered with null.
class Sentry final : public Plugin {
 public:
  explicit Sentry(ErrorReportForwarder f) : forward_(std::move(f)) {}
  std::string_view name() const override { return "sentry"; }

  // Before the pages load, so the reporter sees errors from their first script on.
  void setup(AppHandle& app) override {
    const std::string script = error_reporter_script(app.context().package.version);
    for (const auto& config : app.context().windows) {
      auto w = std::dynamic_pointer_cast<detail::WindowImpl>(app.get_window(config.label));
      // A window that does not exist yet, or has no view, is skipped and not tried again, so setup
      // must run after the windows are made.
      if (!w || !w->view()) continue;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view());
      // Runs in the top frame only, not in embedded frames. The two null lists set no limit by
      // address.
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      // The content manager keeps its own reference, so ours is given up here.
      webkit_user_script_unref(user_script);
    }
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    const Args args = Args::of(call);
    if (command == "envelope") {
      auto envelope = args.string("envelope");
      if (!envelope) return call.responder->reject("invalid envelope"), true;
      if (!forward_.envelope) return call.responder->reject("error reporting is off"), true;
      auto r = forward_.envelope(std::move(*envelope));
      if (!r) return call.responder->reject(r.error()), true;
      return call.responder->resolve("null"), true;
    }
    if (command == "breadcrumb") {
      if (forward_.breadcrumb) {
        const json::Value* crumb = args.get("breadcrumb");
        // A call without a breadcrumb is passed on as an empty object, so the callback gets JSON
        // text either way.
        forward_.breadcrumb(json::dump(crumb ? *crumb : json::Value::object()));
      }
      return call.responder->resolve("null"), true;
    }
    return false;
  }

 private:
  ErrorReportForwarder forward_;
};

}  // namespace

// The bridge's script is used as a function and called with the version. Dumping it as JSON adds
// the quotes and escapes, so version 1.2.3 ends the script with ("1.2.3");.
std::string error_reporter_script(std::string_view version) {
  return std::string(bridge::error_reporter_script()) + "(" + json::dump(json::Value(version)) + ");";
}

std::unique_ptr<Plugin> sentry(ErrorReportForwarder forwarder) {
  return std::make_unique<Sentry>(std::move(forwarder));
}

}  // namespace zarn::shell::plugins
