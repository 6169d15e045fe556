// The shell assembled as the application assembles it, with a test command handler and the
// real embedded front end. The end-to-end tests drive it from outside: it reports on standard
// output ("E2E <name> <value>") and ends when its standard input closes.

#include <cairo.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/db/db.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_internal.hpp"
#include "platform/shell/sql.hpp"
#include "sql_access/sql_plugin.hpp"

// The one event this test's back end sends, addressed to "app" (every listener still hears it).
struct PingEvent {
  std::string text;
};
constexpr auto describe_event(zarn::json::Tag<PingEvent>) {
  return zarn::json::event("e2e-ping", &PingEvent::text).to_window("app");
}

namespace {

using namespace zarn::shell;

// Held for the length of one report so that lines from different threads cannot mix. Nothing else
// here takes it, so calling report while holding it would deadlock.
std::mutex g_out;
// Writes one line and flushes it through std::endl, so the reader at the other end of a pipe sees
// it at once. The value goes out unescaped and may hold spaces: report("run", "moved app") gives
// "E2E run moved app", so only the first two words are fixed fields.
void report(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_out);
  std::cout << "E2E " << name << " " << value << std::endl;
}

// What the application's `log_from_frontend` does with a page's line.
void log_from_frontend(const std::string& level, const std::string& module, const std::string& message) {
  using zarn::logging::Level;
  // Only three words are matched exactly; "info", an empty string and anything unknown fall
  // through to Info, so a page's line is not dropped here because of its level name.
  Level l = level == "error"   ? Level::Error
            : level == "warn"  ? Level::Warn
            : level == "debug" ? Level::Debug
                               : Level::Info;
  // The module is folded into the text: module "bootstrap" with message "up" is logged as
  // "[fe:bootstrap] up".
  zarn::logging::log_message(l, zarn::logging::targets::kCommands, "[fe:" + module + "] " + message);
}

// Probes run inside the pages once every page has started.
const char* kProbeListen = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  const label = z.label;
  const handler = z.transformCallback((e) => {
    z.invoke("e2e_report", { name: "heard", value: label + ":" + e.event + ":" + JSON.stringify(e.payload) });
  });
  await z.invoke("plugin:event|listen", { event: "e2e-ping", target: { kind: "WebviewWindow", label }, handler });
  await z.invoke("e2e_report", { name: "listening", value: label });
})();
)JS";

// Run once in the "app" page, its steps chained with await, so most reports arrive in the order
// written; the log listener's report may come at any later point. A call expected to be refused
// reports its error text, or "resolved" if it got through. A rejection outside a try ends the
// chain, and the names after it are not reported. The list of violations is emptied before the
// fetch so that the injected script's entry is not counted again.
const char* kProbeApp = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  try {
    await z.invoke("no_such_command", {});
    await z.invoke("e2e_report", { name: "unregistered", value: "resolved" });
  } catch (e) {
    await z.invoke("e2e_report", { name: "unregistered", value: String(e) });
  }
  try {
    await z.invoke("plugin:window|set_size", { width: 10, height: 10 });
    await z.invoke("e2e_report", { name: "refused", value: "resolved" });
  } catch (e) {
    await z.invoke("e2e_report", { name: "refused", value: String(e) });
  }
  // A plugin the capability lists but nobody registered, a registered one that does not answer
  // the command, and a name the capability does not list.
  for (const [name, command] of [["unknown-plugin", "plugin:image|new"],
                                 ["unanswered", "plugin:clipboard-manager|write_text"],
                                 ["unlisted", "plugin:nothing|x"]]) {
    try {
      await z.invoke(command, { text: "x" });
      await z.invoke("e2e_report", { name, value: "resolved" });
    } catch (e) {
      await z.invoke("e2e_report", { name, value: String(e) });
    }
  }
  const logHandler = z.transformCallback((e) => {
    if (String(e.payload.message).includes("probe-log-line"))
      z.invoke("e2e_report", { name: "weblog", value: e.payload.level + ":" + e.payload.message.slice(0, 1) });
  });
  await z.invoke("plugin:event|listen", { event: "log://log", target: { kind: "Any" }, handler: logHandler });
  await z.invoke("plugin:log|log", { level: 4, message: "probe-log-line" });
  const temp = await z.invoke("plugin:path|resolve_directory", { directory: 12 });
  const file = await z.invoke("plugin:path|join", { paths: [temp, "zarn", "probe.bin"] });
  await z.invoke("plugin:fs|write_file", { path: file, data: new Uint8Array([0, 1, 2, 250]) });
  const back = await z.invoke("plugin:fs|read_file", { path: file });
  await z.invoke("e2e_report", { name: "fs", value: (back instanceof Uint8Array) + ":" + Array.from(back).join(",") });
  try {
    await z.invoke("plugin:fs|read_file", { path: "/etc/passwd" });
    await z.invoke("e2e_report", { name: "fs-outside", value: "resolved" });
  } catch (e) {
    await z.invoke("e2e_report", { name: "fs-outside", value: String(e) });
  }
  const version = await z.invoke("plugin:app|version", {});
  await z.invoke("e2e_report", { name: "version", value: String(version) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const violations = [];
  document.addEventListener("securitypolicyviolation", (ev) => { violations.push(ev.violatedDirective); });
  const s = document.createElement("script");
  s.textContent = "window.__injected = 1;";
  document.head.appendChild(s);
  await sleep(300);
  await z.invoke("e2e_report", { name: "injected", value: String(window.__injected) + "/" + violations.join(",") });

  // Any https image may load, but a fetch to a host outside connect-src never leaves the page.
  violations.length = 0;
  let fetched = "resolved";
  try { await fetch("https://unlisted.example.invalid/x"); } catch (e) { fetched = "refused"; }
  await sleep(200);
  await z.invoke("e2e_report", { name: "connect", value: fetched + "/" + violations.join(",") });

  // The asset protocol serves files under the temporary "zarn" folder only.
  const load = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve("loaded " + img.naturalWidth);
    img.onerror = () => resolve("refused");
    img.src = src;
  });
  const home = await z.invoke("plugin:path|resolve_directory", { directory: 21 });
  const inside = await load("asset://localhost" + encodeURI(temp + "/zarn/probe.png"));
  const outside = await load("asset://localhost" + encodeURI(home + "/probe.png"));
  await z.invoke("e2e_report", { name: "asset", value: inside + "/" + outside });
  const theme = window.__classBeforeTheme + "->" + document.documentElement.className + "/" +
      (document.getElementById("app-root") ? document.getElementById("app-root").textContent : "missing");
  await z.invoke("e2e_report", { name: "theme", value: theme });
})();
)JS";

// The page holds a write transaction open and reloads: the back end must not wait on it.
const char* kProbeSqlBegin = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  const db = "sqlite:zarn.db";
  await z.invoke("plugin:sql|load", { db });
  await z.invoke("plugin:sql|execute", { db, query: "CREATE TABLE IF NOT EXISTS e2e (v)", values: [] });
  await z.invoke("plugin:sql|execute", { db, query: "BEGIN IMMEDIATE", values: [] });
  await z.invoke("plugin:sql|execute", { db, query: "INSERT INTO e2e VALUES (1)", values: [] });
  await z.invoke("e2e_report", { name: "sql-begun", value: "1" });
  location.reload();
})();
)JS";

// Row 1 belongs to the transaction that the reload cut off and row 2 to backend_write, so on a
// fresh database a result with 2 and without 1 shows the rollback. BEGIN IMMEDIATE also fails if
// the old transaction is still open on the connection, and that error becomes the reported value.
// It does no load of its own and relies on the one made before the reload.
const char* kProbeSqlAfterReload = R"JS(
(async () => {
  const z = window.__ZARN_INTERNALS__;
  const db = "sqlite:zarn.db";
  try {
    await z.invoke("plugin:sql|execute", { db, query: "BEGIN IMMEDIATE", values: [] });
    const rows = await z.invoke("plugin:sql|select", { db, query: "SELECT v FROM e2e ORDER BY v", values: [] });
    await z.invoke("plugin:sql|execute", { db, query: "COMMIT", values: [] });
    await z.invoke("e2e_report", { name: "sql-reloaded", value: JSON.stringify(rows) });
  } catch (e) {
    await z.invoke("e2e_report", { name: "sql-reloaded", value: "error " + String(e) });
  }
})();
)JS";

// Reports the label, a space and the computed cursor of the body. It runs in "main", whose cursor
// setup changes, and in "app", whose cursor setup leaves alone, so the two values can be compared.
const char* kProbeCursor = R"JS(
window.__ZARN_INTERNALS__.invoke("e2e_report",
  { name: "cursor", value: window.__ZARN_INTERNALS__.label + " " + getComputedStyle(document.body).cursor });
)JS";

// The back end's own write while the page's transaction would still hold the lock.
std::string backend_write() {
  auto data = zarn::paths::app_data_dir();
  if (!data) return "no data folder";
  // A connection of its own, apart from the page's, so SQLite's file lock stands between the two
  // writers.
  auto conn = zarn::db::open_database_file(*data / "zarn.db");
  if (!conn) return conn.error();
  // With no waiting time a lock that is still held comes back as an error at once, instead of
  // being hidden by a wait that happens to succeed.
  if (auto busy = conn->set_busy_timeout_ms(0); !busy) return busy.error().text();
  // The table exists even after the page's rollback, because kProbeSqlBegin creates it before its
  // BEGIN. The value 2 tells this row from the page's 1.
  auto written = conn->execute_batch("INSERT INTO e2e VALUES (2)");
  return written ? "ok" : written.error().text();
}

// Before any page script: the class a stale theme would leave, so the check sees the theme
// script's own work.
class ThemeProbe final : public Plugin {
 public:
  std::string_view name() const override { return "e2e-theme-probe"; }
  // Needs the "app" window and its web view to exist already. Without them it does nothing, and
  // the theme report then starts with "undefined->".
  void setup(AppHandle& app) override {
    auto w = std::dynamic_pointer_cast<zarn::shell::detail::WindowImpl>(app.get_window("app"));
    if (!w || !w->view()) return;
    // Sets the class and reads it straight back into a global, which kProbeApp later prints as
    // "before->after". Injection at document start puts it ahead of the page's own scripts.
    WebKitUserScript* script = webkit_user_script_new(
        "document.documentElement.className = 'light theme-sunset';"
        "window.__classBeforeTheme = document.documentElement.className;",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->view()), script);
    // The content manager keeps its own reference to the script, so ours is released here.
    webkit_user_script_unref(script);
  }
};

// The event is sent without awaiting it, then the page tries to leave. The half second gives a
// navigation time to take effect: had the page left, this timer would be gone and no "navigation"
// report would come. That report is also what makes the handler start the transaction probe.
const char* kProbeOverlayEmit = R"JS(
(() => {
  const z = window.__ZARN_INTERNALS__;
  z.invoke("plugin:event|emit_to",
    { target: { kind: "WebviewWindow", label: "caret" }, event: "e2e-ping", payload: "from-overlay" });
  // Navigating away from our own document is refused; the page stays and reports.
  location.href = "https://example.invalid/elsewhere";
  setTimeout(() => z.invoke("e2e_report", { name: "navigation", value: location.href }), 500);
})();
)JS";

// A small picture inside and one outside the asset protocol's scope.
void write_probe_pictures() {
  // Nothing is drawn, since only the size matters: the page reports naturalWidth, so a picture
  // that loads gives "loaded 7".
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 7, 5);
  auto temp = zarn::paths::temp_dir();
  auto home = zarn::paths::home_dir();
  // Cairo does not create folders, so "zarn" under the temporary folder must exist before this
  // call.
  if (temp) cairo_surface_write_to_png(s, (*temp / "zarn/probe.png").c_str());
  if (home) cairo_surface_write_to_png(s, (*home / "probe.png").c_str());
  cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
  auto context = generate_context_on_large_stack();
  if (!context) {
    std::cerr << "the generated application context failed during creation: " << context.error() << "\n";
    // Differs from the 1 returned when the build fails, so the exit code tells the two failures
    // apart.
    return 101;
  }

  // Sets of window labels, so a page that reports twice, as the overlay does after its reload,
  // still counts once towards the four.
  std::set<std::string> started, listening;
  // Null until setup runs; the handler dereferences it without a check, so setup must store it
  // before any page can call.
  AppHandle* handle = nullptr;
  // The first two make their steps run once: the counts stay at 4 afterwards, and without the
  // flags every later call would send the probes again.
  bool probes_sent = false, pinged = false, sql_reload_pending = false;

  // Returns true for the two commands it answers itself and false for others, such as the page's
  // "no_such_command". It captures main's locals by reference, which works because they outlive
  // run.
  auto handler = [&](Invoke& call) -> bool {
    auto args = nlohmann::json::parse(call.payload.data, nullptr, false);
    if (call.command == "log_from_frontend") {
      std::string level = args.value("level", ""), module = args.value("module", ""),
                  message = args.value("message", "");
      log_from_frontend(level, module, message);
      call.responder->resolve("null");
      // insert gives true only for a label not seen before, so further log lines from the same
      // page report nothing.
      if (started.insert(call.window_label).second) report("started", call.window_label);
      // The overlay's page starts again after its reload mid-transaction.
      if (sql_reload_pending && call.window_label == "overlay" && module == "bootstrap") {
        // Cleared first, so a second "bootstrap" line from the reloaded page does not repeat the
        // write.
        sql_reload_pending = false;
        // Must come before the page's probe below, whose SELECT is meant to find the row written
        // here.
        report("backend-write", backend_write());
        handle->get_window("overlay")->eval(kProbeSqlAfterReload);
      }
      // Waits until each of the four windows has logged something, so the listeners are installed
      // in pages whose scripts are running.
      if (started.size() == 4 && !probes_sent) {
        probes_sent = true;
        for (auto& w : handle->windows()) w->eval(kProbeListen);
      }
      return true;
    }
    if (call.command == "e2e_report") {
      std::string name = args.value("name", ""), value = args.value("value", "");
      call.responder->resolve("null");
      report(name, value);
      if (name == "listening") listening.insert(value);
      // The page awaits the answer to this report before it reloads, so the flag is set by the
      // time the new page logs.
      if (name == "sql-begun") sql_reload_pending = true;
      // The overlay's navigation probe has answered: now its transaction and reload.
      if (name == "navigation") handle->get_window("overlay")->eval(kProbeSqlBegin);
      // An event sent before a page has subscribed would be lost to it, so the ping waits for all
      // four listeners.
      if (listening.size() == 4 && !pinged) {
        pinged = true;
        handle->send(zarn::json::EventMessage::of(PingEvent{"from-backend"}));
        handle->get_window("overlay")->eval(kProbeOverlayEmit);
        handle->get_window("main")->eval(kProbeCursor);
        handle->get_window("app")->eval(kProbeCursor);
        handle->get_window("app")->eval(kProbeApp);
        // The two take different paths through the run callback: the close of "main" is prevented
        // there, that of "caret" is not. The delay of 1.5 seconds leaves them time to receive the
        // events first.
        for (const char* label : {"main", "caret"})
          handle->get_window(label)->eval(
              "setTimeout(() => window.__ZARN_INTERNALS__.invoke('plugin:window|close', {}).then("
              "() => window.__ZARN_INTERNALS__.invoke('e2e_report', {name: 'closed', value: '" +
              std::string(label) + "'})), 1500)");
        if (const char* shot = std::getenv("ZARN_E2E_SCREENSHOT")) {
          handle->get_window("app")->snapshot(
              shot, [](zarn::Result<void> r) { report("snapshot", r ? "ok" : r.error()); });
        }
      }
      return true;
    }
    return false;
  };

  zarn::logging::set_max_level(zarn::logging::LevelFilter::Info);
  if (auto file = zarn::logging::install_file_target(); !file)
    std::cerr << "no log file: " << file.error() << "\n";
  // Comes before write_probe_pictures, and the page's probe.bin goes into the same folder.
  if (auto temp = zarn::paths::temp_dir()) std::filesystem::create_directories(*temp / "zarn");
  write_probe_pictures();

  // The application's plugins, real ones where they exist.
  namespace plugins = zarn::shell::plugins;
  // One object handed to both the fs and the resources plugin, so they work on the same set of
  // handles.
  auto file_handles = plugins::file_handles();
  Builder builder;
  builder.plugin(plugins::single_instance([](AppHandle&, std::vector<std::string>, std::string) {}))
      .plugin(plugins::log())
      .plugin(plugins::opener())
      .plugin(plugins::fs(file_handles))
      .plugin(plugins::resources(file_handles))
      .plugin(plugins::clipboard())
      .plugin(plugins::dialog())
      .plugin(zarn::shell::deep_link::plugin(std::make_shared<zarn::shell::deep_link::DeepLinks>()))
      .plugin(plugins::autostart({"--hidden"}))
      .plugin(plugins::sentry({}))
      .plugin(plugins::permissions())
      .plugin(plugins::updater())
      .plugin(zarn::shell::sql::plugin(std::make_shared<zarn::sql_access::SqlPlugin>()))
      .plugin(std::make_unique<ThemeProbe>());
  builder.setup([&](AppHandle& app) {
    // Stored before any window is shown, since the command handler relies on it.
    handle = &app;
    // The floating windows go to the right edge, clear of the centred application window.
    const std::map<std::string, LogicalPosition> places{
        {"main", {1520, 20}}, {"overlay", {1530, 600}}, {"caret", {1840, 120}}};
    // The floating bar points with a hand; the overlay stays on its workspace (both before
    // the windows are mapped, as start-up does).
    (void)app.get_window("main")->set_cursor_icon(CursorIcon::Pointer);
    (void)app.get_window("overlay")->set_visible_on_all_workspaces(Workspaces::Current);
    // "app" has no entry in places and keeps the position it was given elsewhere.
    for (auto& w : app.windows()) {
      // A window that cannot be placed or shown says so; the test then fails on what it sees.
      if (auto p = places.find(w->label()); p != places.end())
        if (auto placed = w->set_position(p->second); !placed)
          std::fprintf(stderr, "placing %s failed: %s\n", w->label().c_str(), placed.error().c_str());
      if (auto shown = w->show(); !shown)
        std::fprintf(stderr, "showing %s failed: %s\n", w->label().c_str(), shown.error().c_str());
      // Gives the driver the native id for each label, even when placing or showing the window
      // failed.
      report("window", w->label() + " " + std::to_string(w->native_id()));
    }
  });
  builder.invoke_handler(handler);
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::cerr << "failed to build the application: " << app.error() << "\n";
    return 1;
  }
  // The test ends the run by closing our standard input.
  g_unix_fd_add(
      0, GIOCondition(G_IO_HUP | G_IO_IN | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer h) -> gboolean {
        char buf[64];
        // What arrives is thrown away, up to 64 bytes a call. Pending input is drained first even
        // after a hang-up; only end of file or an error goes on to the exit.
        if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
        // The 7 should show up again in the "exit-requested" report, which sets an exit asked for
        // here apart from others.
        static_cast<AppHandle*>(h)->exit(7);
        // A descriptor at end of file stays ready, so a source left in place would fire over and
        // over.
        return G_SOURCE_REMOVE;
      },
      &(*app)->handle());
  int code = (*app)->run([](AppHandle&, RunEvent& e) {
    switch (e.kind) {
      case RunEventKind::Ready:
        report("ready", "1");
        break;
      case RunEventKind::ExitRequested:
        // An exit requested without a code is reported as -1.
        report("run", "exit-requested " + std::to_string(e.exit_code.value_or(-1)));
        break;
      case RunEventKind::Exit:
        report("run", "exit " + std::to_string(e.exit_code.value_or(-1)));
        break;
      case RunEventKind::WindowCloseRequested:
        // As the application does: the application window and the floating bar only hide.
        report("run", "close-requested " + e.label);
        // Other windows, such as "caret", are not held back, so their close can go on to the
        // destroyed report.
        if (e.label == "app" || e.label == "main") e.prevent_close();
        break;
      case RunEventKind::WindowDestroyed:
        report("run", "destroyed " + e.label);
        break;
      case RunEventKind::Moved:
        report("run", "moved " + e.label);
        break;
      case RunEventKind::Resized:
        report("run", "resized " + e.label + " " + std::to_string(e.size.width) + "x" +
                          std::to_string(e.size.height));
        break;
      case RunEventKind::Focused:
        report("run", std::string(e.focused ? "focus " : "blur ") + e.label);
        break;
      default:
        break;
    }
  });
  return code;
}
