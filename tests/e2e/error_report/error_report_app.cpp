// The shell with the real front end, with ("--reporting") or without the error-report plugin.
// Reports on standard output as "E2E name value"; the envelopes the pages forward are printed
// as the exception text and source of their event, and sent on by the real error-report client
// to SENTRY_DSN (trusting ZARN_TEST_CA_FILE).

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/net/transport.hpp"
#include "error_reports/client.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"

using namespace zarn::shell;

namespace {

void report(const std::string& name, const std::string& value) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cout << "E2E " << name << " " << value << std::endl;
}

// The envelope's third line is the event.
std::string describe(const std::string& envelope) {
  std::istringstream in(envelope);
  std::string header, item, payload;
  std::getline(in, header);
  std::getline(in, item);
  std::getline(in, payload);
  auto event = nlohmann::json::parse(payload, nullptr, false);
  if (!event.is_object()) return "malformed";
  return event["tags"].value("source", "") + ":" + event["exception"]["values"][0].value("value", "") + ":" +
         event.value("release", "");
}

constexpr const char* kProbe = R"JS(
setTimeout(() => { throw new Error("e2e page error"); }, 0);
Promise.reject(new Error("e2e rejection"));
window.__ZARN_INTERNALS__.invoke("e2e_report", { name: "installed", value: String(!!window.__zarnErrorReporterInstalled) });
)JS";

}  // namespace

int main(int argc, char** argv) {
  const bool reporting = argc > 1 && std::string(argv[1]) == "--reporting";
  auto context = generate_context_on_large_stack();
  if (!context) return 101;
  AppHandle* handle = nullptr;
  bool probed = false;
  namespace plugins = zarn::shell::plugins;
  Builder builder;
  builder.plugin(plugins::log());
  const char* ca = std::getenv("ZARN_TEST_CA_FILE");
  zarn::net::CurlTransport http(ca ? std::filesystem::path(ca) : std::filesystem::path());
  std::shared_ptr<zarn::error_reports::Client> client;
  if (reporting) {
    const char* dsn = std::getenv("SENTRY_DSN");
    auto started = zarn::error_reports::start(dsn ? dsn : "", "Zarn@1.1.195", http,
                                              {.crash_handlers = zarn::error_reports::CrashHandlers::None});
    if (!started) {
      std::cerr << "no error-report client: " << started.error() << "\n";
      return 1;
    }
    client = *started;
    builder.plugin(plugins::sentry(plugins::ErrorReportForwarder{
        .envelope = [client](std::string envelope) -> zarn::Result<void> {
          report("envelope", describe(envelope));
          return client->capture_envelope(std::move(envelope));
        },
        .breadcrumb = [](std::string breadcrumb) { report("breadcrumb", breadcrumb); },
    }));
  }
  builder.setup([&](AppHandle& app) { handle = &app; });
  builder.invoke_handler([&](Invoke& call) -> bool {
    auto args = nlohmann::json::parse(call.payload.data, nullptr, false);
    if (call.command == "log_from_frontend") {
      call.responder->resolve("null");
      // Once the page's own client has started (it loads after the window's start), so that the
      // reporter the shell injected has stood aside.
      const bool client_started =
          args.is_object() && args.value("module", "") == "sentry" &&
          args.value("message", "").find("renderer sentry initialized") != std::string::npos;
      if (call.window_label == "overlay" && client_started && !probed) {
        probed = true;
        handle->get_window("overlay")->eval(kProbe);
      }
      return true;
    }
    // The account-token store holds nothing: every window starts signed out.
    if (call.command == "auth_storage_get" || call.command == "auth_storage_set" ||
        call.command == "auth_storage_remove")
      return call.responder->resolve("null"), true;
    // What the main window asks at start, answered as a healthy back end would, so the only
    // errors reported are the ones this test makes.
    static const std::map<std::string, std::string> kStartUp = {{"show_app_window", "null"},
                                                                {"get_debug_mode", "false"},
                                                                {"get_caret_dot_enabled", "false"},
                                                                {"get_floating_bar_style", "\"compact\""},
                                                                {"check_for_update_on_channel", "null"},
                                                                {"ax_set_context_capture_enabled", "null"}};
    if (auto answer = kStartUp.find(call.command); answer != kStartUp.end())
      return call.responder->resolve(answer->second), true;
    if (call.command == "e2e_report") {
      call.responder->resolve("null");
      report(args.value("name", ""), args.value("value", ""));
      return true;
    }
    return false;
  });
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::cerr << "failed to build the application: " << app.error() << "\n";
    return 1;
  }
  return (*app)->run([](AppHandle&, RunEvent&) {});
}
