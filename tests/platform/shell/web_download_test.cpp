// A real WebKit download from one of our pages: a private X server and session bus, the shell
// with the embedded front end, and a page that saves blob and data links as the logs page does.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"

namespace zarn::shell {
namespace {

namespace fs = std::filesystem;

// Saves one link and reports what the shell told the page, as the page's own command.
const char* kSaveScript = R"JS(
((href, name) => {
  const z = window.__ZARN_INTERNALS__;
  window.addEventListener("zarn-download", (e) => z.invoke("download_heard", e.detail), { once: true });
  const a = document.createElement("a");
  a.href = href === "blob" ? URL.createObjectURL(new Blob(["runtime log\n"], { type: "text/plain" })) : href;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  // As the logs page does: the link's address goes at once, the save must not need it.
  if (href === "blob") URL.revokeObjectURL(a.href);
})
)JS";

struct Save {
  std::string href;  // "blob" for a blob of "runtime log\n"
  std::string name;
  std::string user_dirs;  // written to user-dirs.dirs before the save, when not empty
};

TEST(WebDownload, a_pages_blob_lands_in_the_downloads_folder_numbered_and_the_page_hears_how_it_ended) {
  e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(::testing::TempDir()) / ("shell-web-download-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  for (const auto& kv : desktop.env()) {
    const auto eq = kv.find('=');
    ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  const fs::path home = desktop.base() / "home";
  const fs::path config = desktop.base() / "config";
  zarn::testing::write_file(home / "not-a-folder", "a file");

  // The Downloads folder as xdg-user-dir names it; the last save finds it unusable.
  const std::vector<Save> saves{
      {"blob", "zarn-log.txt", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"},
      {"blob", "zarn-log.txt", ""},
      // WebKit drops the folders of a suggested name itself; the shell cleans what is left.
      {"data:text/plain,stats", "../stats.txt", ""},
      {"blob", "zarn-log.txt", "XDG_DOWNLOAD_DIR=\"$HOME/not-a-folder\"\n"},
  };
  std::vector<nlohmann::json> heard;

  auto context = generate_context_on_large_stack();
  ASSERT_TRUE(context) << context.error();
  AppHandle* handle = nullptr;
  bool started = false;
  auto save_next = [&] {
    const Save& s = saves[heard.size()];
    if (!s.user_dirs.empty()) zarn::testing::write_file(config / "user-dirs.dirs", s.user_dirs);
    handle->get_window("app")->eval(std::string(kSaveScript) + "(" + nlohmann::json(s.href).dump() + "," +
                                    nlohmann::json(s.name).dump() + ")");
  };
  Builder builder;
  builder.setup([&](AppHandle& app) { handle = &app; });
  builder.invoke_handler([&](Invoke& call) -> bool {
    if (call.command == "download_heard") {
      heard.push_back(nlohmann::json::parse(call.payload.data, nullptr, false));
      call.responder->resolve("null");
      if (heard.size() < saves.size())
        save_next();
      else
        handle->exit(0);
      return true;
    }
    // The page has started once it logs; anything else it asks for gets nothing.
    if (call.command == "log_from_frontend" && call.window_label == "app" && !started) {
      started = true;
      save_next();
    }
    call.responder->resolve("null");
    return true;
  });
  auto app = builder.build(std::move(*context));
  ASSERT_TRUE(app) << app.error();
  // Bounded: the run ends by itself after the last save, or here.
  g_timeout_add_seconds(
      60,
      [](gpointer h) -> gboolean {
        static_cast<AppHandle*>(h)->exit(1);
        return G_SOURCE_REMOVE;
      },
      &(*app)->handle());
  const int code = (*app)->run([](AppHandle&, RunEvent&) {});
  ASSERT_EQ(code, 0) << "only " << heard.size() << " of " << saves.size() << " saves were heard";

  const fs::path fetched = home / "Fetched";
  EXPECT_EQ(heard[0], nlohmann::json({{"ok", true}, {"name", "zarn-log.txt"}}));
  EXPECT_EQ(heard[1], nlohmann::json({{"ok", true}, {"name", "zarn-log (2).txt"}}));
  EXPECT_EQ(heard[2], nlohmann::json({{"ok", true}, {"name", "stats.txt"}}));
  EXPECT_EQ(zarn::testing::read_file(fetched / "zarn-log.txt"), "runtime log\n");
  EXPECT_EQ(zarn::testing::read_file(fetched / "zarn-log (2).txt"), "runtime log\n");
  EXPECT_EQ(zarn::testing::read_file(fetched / "stats.txt"), "stats");
  EXPECT_FALSE(fs::exists(home / "stats.txt"));
  EXPECT_FALSE(fs::exists(home / "Downloads"));
  EXPECT_EQ(heard[3].value("ok", true), false);
  EXPECT_NE(heard[3].value("error", "").find("not-a-folder"), std::string::npos) << heard[3].dump();
  EXPECT_EQ(zarn::testing::read_file(home / "not-a-folder"), "a file");
}

}  // namespace
}  // namespace zarn::shell
