#include "setup/menu.hpp"

#include <mutex>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "setup/startup.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
std::mutex g_mutex;
std::vector<Submenu> g_installed;

MenuItem predefined(std::string action) { return {MenuItemKind::Predefined, std::move(action), {}}; }
MenuItem separator() { return {}; }

}  // namespace

std::vector<Submenu> app_menu_model() {
  return {
      {"Zarn",
       {predefined("about"), separator(), MenuItem{MenuItemKind::Custom, "open_app", "Open Zarn"},
        separator(), predefined("services"), separator(), predefined("hide"), predefined("hide_others"),
        predefined("show_all"), separator(), predefined("quit")}},
      {"Edit",
       {predefined("undo"), predefined("redo"), separator(), predefined("cut"), predefined("copy"),
        predefined("paste"), predefined("select_all")}},
      {"Window", {predefined("minimize"), predefined("close_window")}},
  };
}

void on_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == "open_app") {
    spawn_show_app_window(app);
    return;
  }
  if (id.starts_with("style_")) {
    std::string persona(id.substr(6));
    log::info(log::targets::kApp, "{} Context menu style selected persona id: {}", log::kShellPrefix,
              persona);
    json::Value payload = json::Value::object();
    payload.push("personaId", std::string(persona));
    app.emit_to("app", "select-persona-style", std::move(payload));
  }
}

std::expected<void, std::string> setup_app_menu(shell::AppHandle&) {
  auto model = app_menu_model();
  std::lock_guard lock(g_mutex);
  g_installed = std::move(model);
  return {};
}

std::vector<Submenu> installed_app_menu() {
  std::lock_guard lock(g_mutex);
  return g_installed;
}

}  // namespace zarn::setup
