// Logging, permission checks, error-report forwarding and the plugins still to come.

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "base/logging/log.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::plugins {

namespace {

nlohmann::json args_of(const Invoke& call) {
  if (call.payload.kind != InvokePayload::Kind::Json) return nlohmann::json::object();
  auto j = nlohmann::json::parse(call.payload.data, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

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
  ~Log() override { logging::set_web_sink({}); }
  std::string_view name() const override { return "log"; }

  void setup(AppHandle& app) override {
    logging::set_web_sink([&app](std::string message, int level) {
      app.emit("log://log", nlohmann::json{{"message", std::move(message)}, {"level", level}});
    });
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "log") return false;
    auto args = args_of(call);
    // The pages number levels 1 trace … 5 error.
    static constexpr logging::Level levels[] = {logging::Level::Trace, logging::Level::Debug,
                                                logging::Level::Info, logging::Level::Warn,
                                                logging::Level::Error};
    int n = args.value("level", 3);
    if (n < 1 || n > 5) return call.responder->reject("invalid log level"), true;
    auto message = args.find("message");
    if (message == args.end() || !message->is_string())
      return call.responder->reject("invalid log message"), true;
    logging::log_message(levels[n - 1], "webview", message->get<std::string>());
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
    std::string_view permission = command.substr(check ? 6 : 8);
    permission.remove_suffix(11);
    if (check) {
      bool prompt = args_of(call).value("prompt", false);
      call.responder->resolve(probe_ ? (probe_(permission, prompt) ? "true" : "false") : "true");
    } else {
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
    const std::string script = error_reporter_script(app.context().package.version);
    for (const auto& config : app.context().windows) {
      auto w = std::dynamic_pointer_cast<detail::WindowImpl>(app.get_window(config.label));
      if (!w || !w->view()) continue;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view());
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    auto args = args_of(call);
    if (command == "envelope") {
      auto envelope = args.find("envelope");
      if (envelope == args.end() || !envelope->is_string())
        return call.responder->reject("invalid envelope"), true;
      if (!forward_.envelope) return call.responder->reject("error reporting is off"), true;
      auto r = forward_.envelope(envelope->get<std::string>());
      if (!r) return call.responder->reject(r.error()), true;
      return call.responder->resolve("null"), true;
    }
    if (command == "breadcrumb") {
      if (forward_.breadcrumb) forward_.breadcrumb(args.value("breadcrumb", nlohmann::json::object()).dump());
      return call.responder->resolve("null"), true;
    }
    return false;
  }

 private:
  ErrorReportForwarder forward_;
};

}  // namespace

std::string error_reporter_script(std::string_view version) {
  // Injected by WebKit, so the page's policy does not apply; it still avoids eval and
  // anything generated from text, and prints nothing to the console.
  static constexpr std::string_view k_template = R"JS((function () {
  "use strict";
  if (window.__zarnErrorReporterInstalled) return;
  Object.defineProperty(window, "__zarnErrorReporterInstalled", { value: true });
  var release = "Zarn@" + __VERSION__;
  var busy = false;
  function internals() { return window.__ZARN_INTERNALS__; }
  function uuid() {
    var b = new Uint8Array(16);
    crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var out = "";
    for (var i = 0; i < 16; i++) out += (b[i] < 16 ? "0" : "") + b[i].toString(16);
    return out;
  }
  function text(v) {
    if (v instanceof Error) return v.message;
    if (typeof v === "string") return v;
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  function frames(stack) {
    if (typeof stack !== "string") return undefined;
    var out = [];
    stack.split("\n").forEach(function (line) {
      var m = /^(.*?)@(.*?):(\d+):(\d+)$/.exec(line.trim());
      if (m) out.push({ "function": m[1] || "?", filename: m[2], lineno: Number(m[3]), colno: Number(m[4]) });
    });
    return out.length ? { frames: out.reverse() } : undefined;
  }
  function send(command, args) {
    var z = internals();
    if (!z || busy) return;
    busy = true;
    try { z.invoke(command, args).catch(function () {}); } catch (e) {} finally { busy = false; }
  }
  function report(error, mechanism, source, extra) {
    var isError = error instanceof Error;
    var id = uuid();
    var exception = { type: isError ? error.name || "Error" : "Error", value: text(error) || "Unknown renderer error",
                      mechanism: { type: mechanism, handled: false } };
    var st = frames(isError ? error.stack : undefined);
    if (st) exception.stacktrace = st;
    var event = { event_id: id, timestamp: Date.now() / 1000, platform: "javascript", level: "error",
                  release: release, logger: "javascript",
                  tags: { source: source, desktop_window: (internals() || {}).label || "" },
                  extra: extra || {}, request: { url: String(location.href) },
                  exception: { values: [exception] } };
    var envelope = JSON.stringify({ event_id: id, sent_at: new Date().toISOString() }) + "\n" +
                   JSON.stringify({ type: "event" }) + "\n" + JSON.stringify(event);
    send("plugin:sentry|envelope", { envelope: envelope });
    send("plugin:sentry|breadcrumb", { breadcrumb: { category: source, level: "error", message: exception.value,
                                                     timestamp: event.timestamp } });
  }
  window.addEventListener("error", function (e) {
    report(e.error !== undefined && e.error !== null ? e.error : e.message, "onerror", "window-error",
           { colno: e.colno, filename: e.filename, lineno: e.lineno, message: e.message });
  });
  window.addEventListener("unhandledrejection", function (e) {
    report(e.reason, "onunhandledrejection", "unhandled-rejection", {});
  });
})();)JS";
  std::string out(k_template);
  const std::string_view name = "__VERSION__";
  out.replace(out.find(name), name.size(), nlohmann::json(std::string(version)).dump());
  return out;
}

std::unique_ptr<Plugin> single_instance(SecondInstance callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}
std::unique_ptr<Plugin> log() { return std::make_unique<Log>(); }
std::unique_ptr<Plugin> clipboard() { return placeholder("clipboard-manager"); }
std::unique_ptr<Plugin> deep_link() { return placeholder("deep-link"); }
std::unique_ptr<Plugin> autostart(std::vector<std::string> args) {
  return std::make_unique<Autostart>(std::move(args));
}
std::unique_ptr<Plugin> sentry(ErrorReportForwarder forwarder) {
  return std::make_unique<Sentry>(std::move(forwarder));
}
std::unique_ptr<Plugin> permissions(PermissionProbe probe) {
  return std::make_unique<Permissions>(std::move(probe));
}
std::unique_ptr<Plugin> updater() { return placeholder("updater"); }
std::unique_ptr<Plugin> sql() { return placeholder("sql"); }
std::unique_ptr<Plugin> placeholder(std::string name) {
  return std::make_unique<Placeholder>(std::move(name));
}

}  // namespace zarn::shell::plugins
