/*
 * Keeps the application menu as plain data and turns a chosen item's id into an action. The model
 * is built anew on each call, and its custom items are picked out for the tray, which puts them at
 * the head of its own menu. A chosen id comes back as text to the event handler, so an id renamed
 * in the model must be renamed there too.
 */
#include "setup/menu.hpp"

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "setup/events.hpp"
#include "setup/startup.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;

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

std::vector<MenuItem> custom_menu_items() {
  std::vector<MenuItem> out;
  for (auto& sub : app_menu_model()) {
    for (auto& item : sub.items) {
      // The model is a temporary that lives until the outer loop ends, so its items can be moved
      // out. With the present model only "open_app" passes the filter.
      if (item.kind == MenuItemKind::Custom) out.push_back(std::move(item));
    }
  }
  return out;
}

void on_menu_event(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show) {
  if (id == "open_app") {
    spawn_show_app_window(app, show);
    return;
  }
  if (id.starts_with("style_")) {
    // The prefix is six characters, so "style_calm" yields "calm"; a bare "style_" still sends an
    // event, with an empty id.
    std::string persona(id.substr(6));
    log::info(log::targets::kApp, "{} Context menu style selected persona id: {}", log::kShellPrefix,
              persona);
    app.send(json::EventMessage::of(PersonaStyleEvent{std::move(persona)}));
  }
}

Result<void> setup_app_menu(shell::AppHandle&) {
  // The model is fixed; building it cannot fail here.
  (void)app_menu_model();
  return {};
}

}  // namespace zarn::setup
