// The real embedded front end in the real shell's four windows, with a small command handler in
// place of the back end. Probes run inside the pages once each has started and report on
// standard output ("E2E <name> <value>"); the run ends when standard input closes.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/shell/context.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/sql.hpp"
#include "sql_access/sql_plugin.hpp"

namespace {

using namespace zarn::shell;

std::mutex g_out;
void report(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_out);
  std::cout << "E2E " << name << " " << value << std::endl;
}

// In every window: what the page offers on the application's scheme.
const char* kProbePlatform = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  const say = (name, value) => z.invoke("e2e_report", { name, value: z.label + " " + value });
  const uuid = crypto.randomUUID();
  await say("uuid", String(isSecureContext) + " " + /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(uuid));
  const held = await navigator.locks.request("zarn-smoke-" + z.label, async (lock) => lock.name);
  await say("locks", held);
  const echo = await z.invoke("smoke_echo", { value: { label: z.label, list: [1, "two", null] } });
  await say("echo", JSON.stringify(echo));
  // The main window lands on a page of its own (its sign-in page, signed out); the others on
  // their window's root. The hosted windows show their account once the authentication library
  // has read the store.
  const landed = () => document.querySelector("[data-window]") || document.querySelector("main h1");
  for (let i = 0; !landed() && i < 200; ++i) await new Promise((r) => setTimeout(r, 50));
  let account = document.querySelector("p.account");
  for (let i = 0; account && account.getAttribute("data-auth") === "loading" && i < 200; ++i)
    await new Promise((r) => setTimeout(r, 50));
  await say("rendered", (landed() || {}).textContent + "|" +
            (account ? account.getAttribute("data-auth") : "-"));
  await say("theme", document.documentElement.classList.contains("dark") ? "dark" : document.documentElement.className);
  await say("platform", JSON.stringify(z.platform) + " " + Object.isFrozen(z.platform.words) + " " +
            document.querySelectorAll("header.title-bar button[aria-label$=' window']").length);
})().catch((e) => window.__ZARN_INTERNALS__.invoke("e2e_report", { name: "probe-failed", value: String(e) }));
)JS";

// In the floating bar and the application window: one listener each for any target, and the
// floating bar hears the other windows' page storage changes.
const char* kProbeListen = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  const handler = z.transformCallback((e) =>
    z.invoke("e2e_report", { name: "heard", value: z.label + " " + JSON.stringify(e.payload) }));
  await z.invoke("plugin:event|listen", { event: "smoke-ping", target: { kind: "Any" }, handler });
  window.addEventListener("storage", (e) =>
    z.invoke("e2e_report", { name: "storage-event", value: z.label + " " + e.key + "=" + e.newValue }));
  await z.invoke("e2e_report", { name: "listening", value: z.label });
})();
)JS";

// The floating bar sends toward "app"; its own listener of the name hears it too.
const char* kProbeEmit = R"JS(
window.__ZARN_INTERNALS__.invoke("plugin:event|emit_to",
  { target: { kind: "AnyLabel", label: "app" }, event: "smoke-ping", payload: { from: "main" } });
)JS";

// The application window writes page storage; a click writes the clipboard.
const char* kProbeApp = R"JS(
(() => {
  const z = window.__ZARN_INTERNALS__;
  localStorage.setItem("zarn-smoke", "from-app");
  document.addEventListener("click", () => {
    navigator.clipboard.writeText("zarn-smoke-clipboard").then(
      () => z.invoke("e2e_report", { name: "clipboard", value: "written" }),
      (e) => z.invoke("e2e_report", { name: "clipboard", value: String(e) }));
  }, { once: true });
  z.invoke("e2e_report", { name: "click-ready", value: "app" });
})();
)JS";

const char* kProbeReadStorage = R"JS(
window.__ZARN_INTERNALS__.invoke("e2e_report", { name: "storage-read", value: "caret " + localStorage.getItem("zarn-smoke") });
)JS";

}  // namespace

int main() {
  auto context = generate_context_on_large_stack();
  if (!context) {
    std::cerr << "the generated application context failed during creation: " << context.error() << "\n";
    return 101;
  }

  AppHandle* handle = nullptr;
  std::set<std::string> started, listening;
  bool emitted = false;

  auto handler = [&](Invoke& call) -> bool {
    auto args = nlohmann::json::parse(call.payload.data, nullptr, false);
    if (call.command == "log_from_frontend") {
      const std::string module = args.value("module", ""), message = args.value("message", "");
      report("log", call.window_label + " " + module + " " + message);
      call.responder->resolve("null");
      if (module == "bootstrap" && started.insert(call.window_label).second && started.size() == 4) {
        for (auto& w : handle->windows()) w->eval(kProbePlatform);
        handle->get_window("main")->eval(kProbeListen);
        handle->get_window("app")->eval(kProbeListen);
      }
      return true;
    }
    // The account-token store holds nothing: every window starts signed out.
    if (call.command == "auth_storage_get") return call.responder->resolve("null"), true;
    if (call.command == "auth_storage_set" || call.command == "auth_storage_remove")
      return call.responder->resolve("null"), true;
    if (call.command == "smoke_echo")
      return call.responder->resolve(args.value("value", nlohmann::json()).dump()), true;
    if (call.command == "e2e_report") {
      const std::string name = args.value("name", ""), value = args.value("value", "");
      call.responder->resolve("null");
      report(name, value);
      if (name == "listening" && listening.insert(value).second && listening.size() == 2 && !emitted) {
        emitted = true;
        handle->get_window("main")->eval(kProbeEmit);
        handle->get_window("app")->eval(kProbeApp);
      }
      if (name == "storage-event" && value.starts_with("main zarn-smoke="))
        handle->get_window("caret")->eval(kProbeReadStorage);
      return true;
    }
    return false;
  };

  namespace plugins = zarn::shell::plugins;
  Builder builder;
  builder.plugin(plugins::single_instance([](AppHandle&, std::vector<std::string>, std::string) {}))
      .plugin(plugins::log())
      .plugin(plugins::opener())
      .plugin(plugins::fs(plugins::file_handles()))
      .plugin(plugins::clipboard())
      .plugin(plugins::dialog())
      .plugin(zarn::shell::deep_link::plugin(std::make_shared<zarn::shell::deep_link::DeepLinks>()))
      .plugin(plugins::autostart({"--hidden"}))
      .plugin(plugins::sentry({}))
      .plugin(plugins::permissions())
      .plugin(plugins::updater())
      .plugin(zarn::shell::sql::plugin(std::make_shared<zarn::sql_access::SqlPlugin>()));
  builder.setup([&](AppHandle& app) {
    handle = &app;
    const std::map<std::string, LogicalPosition> places{
        {"app", {40, 40}}, {"main", {1500, 20}}, {"overlay", {1400, 600}}, {"caret", {1840, 120}}};
    for (auto& w : app.windows()) {
      // A window that cannot be placed or shown says so; the test then fails on what it sees.
      if (auto p = places.find(w->label()); p != places.end())
        if (auto placed = w->set_position(p->second); !placed)
          std::fprintf(stderr, "placing %s failed: %s\n", w->label().c_str(), placed.error().c_str());
      if (auto shown = w->show(); !shown)
        std::fprintf(stderr, "showing %s failed: %s\n", w->label().c_str(), shown.error().c_str());
      report("window", w->label() + " " + std::to_string(w->native_id()));
    }
  });
  builder.invoke_handler(handler);
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::cerr << "failed to build the application: " << app.error() << "\n";
    return 1;
  }
  g_unix_fd_add(
      0, GIOCondition(G_IO_HUP | G_IO_IN | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer h) -> gboolean {
        char buf[64];
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        static_cast<AppHandle*>(h)->exit(0);
        return G_SOURCE_REMOVE;
      },
      &(*app)->handle());
  return (*app)->run([](AppHandle&, RunEvent&) {});
}
