// The application as a person leaves it after using its pages, for the memory bench
// (bench/frontend_memory.py): "bench_frontend_memory_signed_in <zarn>" starts the binary (a test
// build: it drives it through the end-to-end command channel) in the environment it was given,
// signed in as the fake hosted backend's Ada, visits every route of her workspace once through
// the page's own router, and opens a new note in the editor. Then it prints "ready <pid>", the
// binary's process, and keeps everything running until its standard input closes. Anything that
// fails is said on standard error, with a non-zero exit.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_page.hpp"
#include "support/app_window.hpp"
#include "support/control_client.hpp"
#include "support/hosted_backend.hpp"
#include "support/note_editor_page.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Every page of the workspace, in the sidebar's order; the note editor comes last.
constexpr const char* kRoutes[] = {"home",    "notes", "stats", "snippets", "vocabulary",
                                   "members", "logs",  "admin", "settings"};

// The router follows the history as it does for the back button: the document stays, as it does
// when the person clicks through.
std::string go_to(const std::string& path) {
  return "history.pushState(null, '', " + json(path).dump() +
         "); dispatchEvent(new PopStateEvent('popstate')); true";
}

int fail(const std::string& why) {
  std::cerr << "bench_frontend_memory_signed_in: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: bench_frontend_memory_signed_in ZARN_BINARY");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr) return fail("XDG_RUNTIME_DIR is not set");
  const fs::path control = fs::path(runtime_dir) / "control.sock";

  zarn::testing::HostedBackend hosted;
  if (auto failed = hosted.start()) return fail(*failed);
  std::vector<std::string> env{"ZARN_TEST_CONTROL_SOCKET=" + control.string()};
  for (auto& v : hosted.env()) env.push_back(std::move(v));

  zarn::e2e::Child app;
  if (!app.start({argv[1]}, env, false)) return fail(std::string("could not start ") + argv[1]);
  // Its output is read as it comes, so that it never waits on a full pipe.
  std::atomic<bool> draining{true};
  std::thread drain([&] {
    while (draining)
      if (!app.read_line(200ms)) std::this_thread::sleep_for(50ms);
  });
  auto finish = [&](int code) {
    draining = false;
    drain.join();
    app.stop();
    hosted.stop();
    return code;
  };

  zarn::testing::ControlClient client;
  if (!client.connect(control, 60s)) return finish(fail("no command channel"));
  const auto session = hosted.session("u_ada");
  if (!session) return finish(fail("the hosted backend handed out no session"));
  zarn::testing::AppPage page(client);
  if (!page.until(zarn::testing::kSignInShown)) return finish(fail("the sign-in page never showed"));
  // The sign-in reloads the pages: not while they first migrate "zarn.db", whose transaction the
  // reloaded document's migration would undo.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const fs::path data_dir = fs::path(data_home ? data_home : "") / "ai.zarn.desktop";
  if (!zarn::testing::eventually([&] { return zarn::testing::pages_schema_complete(data_dir); }, 60s))
    return finish(fail("the pages never migrated zarn.db"));
  if (!zarn::testing::open_signed_in(client, *session))
    return finish(fail("no workspace home after signing in, at " +
                       page.value("location.pathname").value_or("no page").dump()));

  for (const char* route : kRoutes) {
    const std::string path = std::string("/w_ada/") + route;
    if (page.value(go_to(path)) != json(true)) return finish(fail("could not go to " + path));
    // A route the workspace may not show leads elsewhere: it was still loaded on the way.
    if (!page.until("location.pathname === " + json(path).dump(), 10s))
      std::cerr << path << " led to " << page.value("location.pathname").value_or("no page").dump() << "\n";
    // Its data in and drawn; its heading said, for the reader to see each page was shown.
    std::this_thread::sleep_for(1500ms);
    std::cerr << "visited " << path << ": "
              << page.value(R"(document.querySelector("main h1, h1")?.textContent ?? null)")
                     .value_or(nullptr)
                     .dump()
              << "\n";
  }
  if (auto where = zarn::testing::open_new_note(page))
    return finish(fail("no note open in the editor, at " + *where));

  std::printf("ready %d\n", static_cast<int>(app.pid()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return finish(0);
}
