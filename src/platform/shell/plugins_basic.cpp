// Logging, permission checks, error-report forwarding and the plugins still to come.

#include <webkit2/webkit2.h>

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::plugins {

namespace {

// Turns page commands into calls on the logging facade, a permission probe, an error-report
// forwarder and an updater backend, each wrapped in a small plugin. A handle method returns false
// for a command it does not know; for one it knows it returns true and answers through the call's
// responder, which Updater leaves to a callback. Log and Sentry also act in setup: the first sends
// log lines out as events, the second injects a script into the windows. The classes sit in an
// unnamed namespace, so the factories at the end are the way to them.
class Placeholder final : public Plugin {
 public:
  explicit Placeholder(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstance cb) : callback_(std::move(cb)) {}
  std::string_view name() const override { return "single-instance"; }

 private:
  SecondInstance callback_;  // the single-instance socket is built with its own issue
};

class Autostart final : public Plugin {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }

 private:
  std::vector<std::string> args_;
};

class Log final : public Plugin {
 public:
  // The sink installed by setup holds a reference to the application, so it is taken out of the
  // facade when the plugin goes.
  ~Log() override { logging::set_web_sink({}); }
  std::string_view name() const override { return "log"; }

  void setup(AppHandle& app) override {
    // Captures the application by reference: it must stay alive for as long as the sink is
    // installed.
    logging::set_web_sink([&app](std::string message, int level) {
      app.send(json::EventMessage::of(LogLineEvent{std::move(message), level}));
    });
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "log") return false;
    const Args args = Args::of(call);
    // The pages number levels 1 trace … 5 error.
    static constexpr logging::Level levels[] = {logging::Level::Trace, logging::Level::Debug,
                                                logging::Level::Info, logging::Level::Warn,
                                                logging::Level::Error};
    // A missing level counts as 3, info. One that is present but not an integer becomes 0, which
    // the range check below refuses.
    const std::int64_t n = args.has("level") ? args.integer("level").value_or(0) : 3;
    // Keeps the index below inside the table: level 1 reads levels[0], level 5 reads levels[4].
    // The comma form rejects and then returns true, as the command was recognised even though it
    // failed.
    if (n < 1 || n > 5) return call.responder->reject("invalid log level"), true;
    auto message = args.string("message");
    if (!message) return call.responder->reject("invalid log message"), true;
    logging::log_message(levels[n - 1], "webview", *message);
    call.responder->resolve("null");
    return true;
  }
};

class Permissions final : public Plugin {
 public:
  explicit Permissions(PermissionProbe probe) : probe_(std::move(probe)) {}
  std::string_view name() const override { return "macos-permissions"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    const bool check = command.starts_with("check_"), request = command.starts_with("request_");
    if ((!check && !request) || !command.ends_with("_permission")) return false;
    // Cuts the permission out of the command: "check_microphone_permission" loses the 6 characters
    // of "check_", then the 11 of "_permission", which leaves "microphone". For "request_" the
    // first cut is 8.
    std::string_view permission = command.substr(check ? 6 : 8);
    permission.remove_suffix(11);
    if (check) {
      const bool prompt = Args::of(call).flag("prompt");
      // The page's own flag decides whether the probe may prompt; a request below passes true
      // instead.
      call.responder->resolve(probe_ ? (probe_(permission, prompt) ? "true" : "false") : "true");
    } else {
      // The probe's answer is dropped: a request resolves with null, and the page learns the
      // outcome from a later check.
      if (probe_) probe_(permission, true);
      call.responder->resolve("null");
    }
    return true;
  }

 private:
  PermissionProbe probe_;
};

class Sentry final : public Plugin {
 public:
  explicit Sentry(ErrorReportForwarder f) : forward_(std::move(f)) {}
  std::string_view name() const override { return "sentry"; }

  // Before the pages load, so the reporter sees errors from their first script on.
  void setup(AppHandle& app) override {
    // The script depends on the version alone, so one text serves all the windows.
    const std::string script = error_reporter_script(app.context().package.version);
    for (const auto& config : app.context().windows) {
      auto w = std::dynamic_pointer_cast<detail::WindowImpl>(app.get_window(config.label));
      // A configured window may not exist, or may have no web view yet; it is passed over and the
      // others still get the script.
      if (!w || !w->view()) continue;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view());
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      // The content manager holds its own reference once the script is added, so ours is given
      // back.
      webkit_user_script_unref(user_script);
    }
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    const Args args = Args::of(call);
    if (command == "envelope") {
      auto envelope = args.string("envelope");
      if (!envelope) return call.responder->reject("invalid envelope"), true;
      // Calling an empty std::function would throw, so a forwarder without this part is turned
      // into an error for the page.
      if (!forward_.envelope) return call.responder->reject("error reporting is off"), true;
      auto r = forward_.envelope(std::move(*envelope));
      if (!r) return call.responder->reject(r.error()), true;
      return call.responder->resolve("null"), true;
    }
    if (command == "breadcrumb") {
      // Unlike an envelope, a breadcrumb without a receiver is dropped quietly and the call still
      // resolves. A missing one is forwarded as an empty object.
      if (forward_.breadcrumb) {
        const json::Value* crumb = args.get("breadcrumb");
        forward_.breadcrumb(json::dump(crumb ? *crumb : json::Value::object()));
      }
      return call.responder->resolve("null"), true;
    }
    return false;
  }

 private:
  ErrorReportForwarder forward_;
};

class Updater final : public Plugin {
 public:
  explicit Updater(std::shared_ptr<UpdaterBackend> backend) : backend_(std::move(backend)) {}
  std::string_view name() const override { return "updater"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    // Picks the backend method first and calls it in one place, so the three operations share one
    // way of answering.
    void (UpdaterBackend::*op)(UpdaterBackend::Done) = nullptr;
    if (command == "check") {
      op = &UpdaterBackend::check;
    } else if (command == "download") {
      op = &UpdaterBackend::download;
    } else if (command == "install" || command == "download_and_install") {
      op = &UpdaterBackend::install;
    } else {
      return false;
    }
    // Comes after the name check, so an unknown command still returns false when there is no
    // backend.
    if (!backend_) return call.responder->reject("the updater is not available"), true;
    ((*backend_).*op)([responder = call.responder](Result<std::string> answer) {
      // The backend's text is already JSON and goes to the page as it is. The callback holds its
      // own copy of the responder, because it can run after handle has returned.
      if (answer) {
        responder->resolve(std::move(*answer));
      } else {
        responder->reject(std::move(answer.error()));
      }
    });
    return true;
  }

 private:
  std::shared_ptr<UpdaterBackend> backend_;
};

}  // namespace

// Appends a call to the bridge's script text, which must therefore be an expression that yields a
// function. Dumping the version as JSON quotes and escapes it: 1.2.3 ends the script with
// ("1.2.3");.
std::string error_reporter_script(std::string_view version) {
  return std::string(bridge::error_reporter_script()) + "(" + json::dump(json::Value(version)) + ");";
}

std::unique_ptr<Plugin> single_instance(SecondInstance callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}
std::unique_ptr<Plugin> log() { return std::make_unique<Log>(); }
std::unique_ptr<Plugin> clipboard() { return placeholder("clipboard-manager"); }
std::unique_ptr<Plugin> autostart(std::vector<std::string> args) {
  return std::make_unique<Autostart>(std::move(args));
}
std::unique_ptr<Plugin> sentry(ErrorReportForwarder forwarder) {
  return std::make_unique<Sentry>(std::move(forwarder));
}
std::unique_ptr<Plugin> permissions(PermissionProbe probe) {
  return std::make_unique<Permissions>(std::move(probe));
}
std::unique_ptr<Plugin> updater(std::shared_ptr<UpdaterBackend> backend) {
  return std::make_unique<Updater>(std::move(backend));
}
std::unique_ptr<Plugin> sql() { return placeholder("sql"); }
std::unique_ptr<Plugin> placeholder(std::string name) {
  return std::make_unique<Placeholder>(std::move(name));
}

}  // namespace zarn::shell::plugins
