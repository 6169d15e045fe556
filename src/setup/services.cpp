#include "setup/services.hpp"

#include "base/db/db.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "meeting_jobs/schema.hpp"
#include "setup/deep_links.hpp"
#include "setup/menu.hpp"
#include "setup/tray.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;

void open_database(const std::optional<std::filesystem::path>& dir) {
  if (!dir) {
    log::error(log::targets::kApp, "{} Failed to get app data directory", log::kShellPrefix);
    return;
  }
  auto conn = db::open_connection(*dir);
  if (!conn) {
    log::error(log::targets::kApp, "{} Failed to open database: {}", log::kShellPrefix, conn.error());
    return;
  }
  const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
  if (auto schema = db::migrate(*conn, steps); !schema) {
    log::error(log::targets::kApp, "{} Failed to initialize database schema: {}", log::kShellPrefix,
               schema.error());
    return;
  }
  log::info(log::targets::kApp, "{} Database initialized at {}", log::kShellPrefix,
            (*dir / db::kDatabaseFileName).string());
}

}  // namespace

Services default_services() {
  Services s;
  s.database_step = open_database;
  // The queue import and the resume scan are steps of the job store, which the assembly fills in.
  // Until the window subsystem restores saved bounds, showing the window is enough to use it.
  s.show_app_window = [](shell::AppHandle& app) -> boost::asio::awaitable<VoidResult> {
    app.main_loop().post([&app] {
      if (auto window = app.get_window("app")) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->set_focus();
      }
    });
    co_return VoidResult{};
  };
  s.setup_app_menu = setup_app_menu;
  s.setup_tray = setup_tray;
  s.setup_deep_link_listener = setup_listener;
  return s;
}

Services& services() {
  static Services s = default_services();
  return s;
}

}  // namespace zarn::setup
