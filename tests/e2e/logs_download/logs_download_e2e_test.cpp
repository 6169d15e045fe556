// The logs page of the embedded front end in the real shell under a private desktop: signed in
// from stored state (the hosted backend out of reach), the main window opens the logs page, and
// its "Download runtime" button saves the masked tail into the Downloads folder under the page's
// name, then under the same name numbered " (2)".

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/context.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/sql.hpp"
#include "sql_access/sql_plugin.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"

namespace zarn::e2e {
namespace {

namespace fs = std::filesystem;

// A session token the authentication library keeps while the hosted backend cannot be reached:
// the account stays signed in from the stored state.
constexpr std::string_view kSessionKey = "__convexAuthJWT_zarndesktopauth";
constexpr std::string_view kSession =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1X2FkYSIsImV4cCI6NDEwMjQ0NDgwMH0.c2lnbmF0dXJl";
constexpr std::string_view kTail = "runtime line one\nGET /callback?token=abc&x=1\nruntime line three\n";
constexpr std::string_view kMaskedTail =
    "runtime line one\nGET /callback?token=[redacted]&x=1\nruntime line three\n";
constexpr std::string_view kSavedAt = "2026-01-02T03:04:05.006Z";

// The stored account of a signed-in user who has been through onboarding, then a reload so the
// stores start from it.
const char* kSeed = R"JS(
(() => {
  const entry = (state) => JSON.stringify({ state, version: 0 });
  const owner = { id: "u_ada", name: "Ada", email: "ada@example.com", avatarUrl: null };
  const workspace = { id: "w_ada", name: "Ada's workspace", type: "PERSONAL", owner, _count: { members: 1 } };
  localStorage.setItem("zarn-auth", entry({ isAuthenticated: true, user: { id: "u_ada", name: "Ada" }, isWorkspaceOwner: true, workspaceName: workspace.name }));
  localStorage.setItem("zarn-permissions", entry({ hasCompletedOnboarding: true, permissionsGranted: { accessibility: true, microphone: true, screenRecording: false } }));
  localStorage.setItem("zarn-workspace", entry({ currentWorkspace: workspace, personalWorkspaceId: "w_ada" }));
  location.reload();
})();
)JS";

// To the logs page of the workspace; "Download runtime" pressed twice at one page time,
// so both saves carry the same name.
const char* kDrive = R"JS(
(async (savedAt) => {
  const z = window.__ZARN_INTERNALS__;
  const until = async (what, f) => {
    for (let i = 0; i < 600; ++i) {
      const v = f();
      if (v) return v;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("no " + what + " at " + location.pathname + ": " + document.body.innerHTML.slice(0, 600));
  };
  const heard = [];
  window.addEventListener("zarn-download", (e) => {
    heard.push(e.detail);
    z.invoke("download_heard", e.detail);
  });
  history.pushState(null, "", "/w_ada/logs");
  dispatchEvent(new PopStateEvent("popstate"));
  const button = await until("enabled Download runtime", () =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Download runtime" && !b.disabled));
  const iso = Date.prototype.toISOString;
  Date.prototype.toISOString = function () { return savedAt; };
  try {
    button.click();
  } finally {
    Date.prototype.toISOString = iso;
  }
  await until("first download outcome", () => heard.length === 1);
  Date.prototype.toISOString = function () { return savedAt; };
  try {
    button.click();
  } finally {
    Date.prototype.toISOString = iso;
  }
  await until("second download outcome", () => heard.length === 2);
  await until("toast for the second save", () => document.body.innerText.includes(" (2).txt to Downloads"));
  await z.invoke("e2e_step", { name: "toast", value: [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.innerText).join("|") });
})
)JS";

const char* kReportFailure = R"JS(.catch((e) =>
  window.__ZARN_INTERNALS__.invoke("e2e_step", { name: "failed", value: String(e) }));
)JS";

// What a healthy back end answers for the main window's start-up work.
const std::map<std::string, std::string> kStartUp{
    {"show_app_window", "null"},
    {"initialize_backend", "null"},
    {"prewarm_realtime_transcription", "null"},
    {"get_debug_mode", "false"},
    {"set_debug_mode", "null"},
    {"get_caret_dot_enabled", "false"},
    {"get_floating_bar_style", R"("compact")"},
    {"ax_set_context_capture_enabled", "null"},
    {"set_worker_token", "null"},
    {"check_for_update_on_channel", "null"},
    {"auth_storage_seed_if_empty", "null"},
    {"get_meeting_recovery_state", R"("complete")"},
    {"list_meeting_jobs", "[]"},
};

TEST(LogsDownload, download_runtime_lands_in_downloads_under_its_name_and_the_same_name_again_is_numbered) {
  PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(::testing::TempDir()) / ("zarn-e2e-logs-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  for (const auto& kv : desktop.env()) {
    const auto eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  const fs::path downloads = desktop.base() / "home" / "Downloads";
  fs::create_directories(downloads);
  zarn::testing::write_file(desktop.base() / "config" / "user-dirs.dirs",
                            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  auto context = shell::generate_context_on_large_stack();
  ASSERT_TRUE(context) << context.error();
  shell::AppHandle* handle = nullptr;
  int boots = 0;
  std::vector<nlohmann::json> heard;
  std::vector<std::string> steps;
  std::vector<std::string> tail_reads;

  shell::Builder builder;
  builder.plugin(shell::plugins::log())
      .plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::permissions())
      .plugin(shell::sql::plugin(std::make_shared<zarn::sql_access::SqlPlugin>()));
  builder.setup([&](shell::AppHandle& app) {
    handle = &app;
    if (auto shown = app.get_window("app")->show(); !shown) steps.push_back("show failed: " + shown.error());
  });
  builder.invoke_handler([&](shell::Invoke& call) -> bool {
    auto args = nlohmann::json::parse(call.payload.data, nullptr, false);
    if (call.command == "log_from_frontend") {
      call.responder->resolve("null");
      if (getenv("ZARN_E2E_VERBOSE"))
        fprintf(stderr, "%s %s\n", call.window_label.c_str(), args.dump().c_str());
      // The main window's first start seeds the stored account; its second drives the page.
      if (call.window_label == "app" && args.value("module", "") == "bootstrap") {
        if (++boots == 1)
          handle->get_window("app")->eval(kSeed);
        else if (boots == 2)
          handle->get_window("app")->eval(std::string(kDrive) + "(" + nlohmann::json(kSavedAt).dump() + ")" +
                                          kReportFailure);
      }
      return true;
    }
    if (auto answer = kStartUp.find(call.command); answer != kStartUp.end())
      return call.responder->resolve(answer->second), true;
    if (call.command == "auth_storage_get") {
      const bool session = args.value("key", "") == kSessionKey;
      call.responder->resolve(session ? nlohmann::json(kSession).dump() : "null");
      return true;
    }
    if (call.command == "auth_storage_set" || call.command == "auth_storage_remove")
      return call.responder->resolve("null"), true;
    if (call.command == "get_log_file_path")
      return call.responder->resolve(nlohmann::json((desktop.base() / "state" / "zarn.log").string()).dump()),
             true;
    if (call.command == "read_log_file") {
      tail_reads.push_back(args.dump());
      return call.responder->resolve(nlohmann::json(kTail).dump()), true;
    }
    if (call.command == "download_heard") {
      heard.push_back(args);
      return call.responder->resolve("null"), true;
    }
    if (call.command == "e2e_step") {
      steps.push_back(args.value("name", "") + " " + args.value("value", ""));
      call.responder->resolve("null");
      if (args.value("name", "") == "toast") handle->exit(0);
      if (args.value("name", "") == "failed") handle->exit(2);
      return true;
    }
    if (getenv("ZARN_E2E_VERBOSE"))
      fprintf(stderr, "unanswered %s %s\n", call.window_label.c_str(), call.command.c_str());
    return false;
  });
  auto app = builder.build(std::move(*context));
  ASSERT_TRUE(app) << app.error();
  g_timeout_add_seconds(
      120,
      [](gpointer h) -> gboolean {
        static_cast<shell::AppHandle*>(h)->exit(1);
        return G_SOURCE_REMOVE;
      },
      &(*app)->handle());
  const int code = (*app)->run([](shell::AppHandle&, shell::RunEvent&) {});
  ASSERT_EQ(code, 0) << "starts " << boots << ", downloads heard " << heard.size()
                     << ", steps: " << ::testing::PrintToString(steps);

  // WebKit's suggested name has the time's colons as underscores; the shell keeps the rest.
  const std::string name = "zarn-runtime-log-2026-01-02T03_04_05.006Z";
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], nlohmann::json({{"ok", true}, {"name", name + ".txt"}}));
  EXPECT_EQ(heard[1], nlohmann::json({{"ok", true}, {"name", name + " (2).txt"}}));
  EXPECT_EQ(zarn::testing::read_file(downloads / (name + ".txt")), kMaskedTail);
  EXPECT_EQ(zarn::testing::read_file(downloads / (name + " (2).txt")), kMaskedTail);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(downloads)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_NE(tail_reads.front().find("400"), std::string::npos) << tail_reads.front();
  // The page says where each save went.
  EXPECT_NE(steps.back().find("Saved " + name + ".txt to Downloads"), std::string::npos) << steps.back();
  EXPECT_NE(steps.back().find("Saved " + name + " (2).txt to Downloads"), std::string::npos) << steps.back();
}

}  // namespace
}  // namespace zarn::e2e
