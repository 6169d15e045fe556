// "plugin:window|…" and "plugin:webview|…": the windows' labels, the monitors, and what a page may
// ask of its own window or another by label.

#include "base/json/write.hpp"
#include "base/result/result.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/core_plugins.hpp"
#include "platform/shell/drawn_region.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

namespace {

// Answers the pages' questions about windows and monitors and carries out what they ask of a
// window. Commands that need no window, and the one tied to the caller's own, are tested first;
// the rest share one lookup by label. Results pass through the to_json overloads and go out as
// JSON text. As in the plugins, true means the call was answered, even by a rejection, and false
// that the command is unknown.
json::Value to_json(PhysicalPosition p) {
  json::Value v = json::Value::object();
  v.push("x", p.x);
  v.push("y", p.y);
  return v;
}
json::Value to_json(PhysicalSize s) {
  json::Value v = json::Value::object();
  v.push("width", s.width);
  v.push("height", s.height);
  return v;
}
// The work area is an object of its own with position and size, beside the monitor's full position
// and size.
json::Value to_json(const Monitor& m) {
  json::Value area = json::Value::object();
  area.push("position", to_json(m.work_area_position));
  area.push("size", to_json(m.work_area_size));
  json::Value v = json::Value::object();
  v.push("name", m.name);
  v.push("position", to_json(m.position));
  v.push("size", to_json(m.size));
  v.push("workArea", std::move(area));
  v.push("scaleFactor", m.scale_factor);
  return v;
}
// No monitor becomes JSON null, so the page gets an answer and not an error.
json::Value to_json(const std::optional<Monitor>& m) { return m ? to_json(*m) : json::Value(); }

// Sends a window call's result to the page: the error as a rejection, null for a call that returns
// nothing, otherwise the value as JSON. A new result type needs a to_json overload declared above
// this template.
template <class T>
void answer(Invoke& call, const Result<T>& r) {
  if (!r) return call.responder->reject(r.error());
  if constexpr (std::is_void_v<T>)
    call.responder->resolve("null");
  else
    call.responder->resolve(json::dump(to_json(*r)));
}

}  // namespace

bool window_plugin(AppImpl& app, std::string_view command, Invoke& call) {
  const Args args = Args::of(call);
  auto ok_null = [&] { call.responder->resolve("null"); };
  auto ok = [&](const json::Value& v) { call.responder->resolve(json::dump(v)); };
  if (command == "get_all_windows" || command == "get_all_webviews") {
    json::Value labels = json::Value::array();
    // Only the labels go out; a page uses one as the "label" argument to address that window.
    for (const auto& w : app.windows()) labels.push_back(w->label());
    return ok(labels), true;
  }
  if (command == "available_monitors") {
    json::Value list = json::Value::array();
    for (const auto& m : app.available_monitors()) list.push_back(to_json(m));
    return ok(list), true;
  }
  if (command == "primary_monitor") return ok(to_json(app.primary_monitor())), true;
  if (command == "cursor_position") {
    auto p = app.cursor_position();
    // An unknown cursor position is answered with null, not rejected.
    return ok(p ? to_json(*p) : json::Value()), true;
  }
  // Stands before the label lookup on purpose: the window comes from the call itself, so a "label"
  // argument has no effect here.
  if (command == "set_drawn_region") {
    // A page shapes its own window only.
    auto w = app.window_impl(call.window_label);
    if (!w) return call.responder->reject("window not found"), true;
    const json::Value* shapes = args.get("shapes");
    // Missing shapes are passed on as null, which leaves it to the parser to accept or refuse
    // them. The window is touched only after parsing succeeds.
    auto parsed = drawn_shapes_of(shapes ? *shapes : json::Value());
    if (!parsed) return call.responder->reject(parsed.error()), true;
    return answer(call, w->set_drawn_region(std::move(*parsed))), true;
  }
  // Without a label the call is about the window it came from. From here on the window must exist,
  // so even an unknown command is rejected when the label matches none.
  const std::string label = args.string("label").value_or(call.window_label);
  auto w = app.window_impl(label);
  if (!w) return call.responder->reject("window not found"), true;
  const WindowConfig& c = w->config();
  if (command == "show") return answer(call, w->show()), true;
  if (command == "hide") return answer(call, w->hide()), true;
  if (command == "set_focus") return answer(call, w->set_focus()), true;
  if (command == "minimize") return answer(call, w->minimize()), true;
  if (command == "close") return answer(call, w->close()), true;
  if (command == "toggle_maximize" || command == "internal_toggle_maximize")
    return answer(call, w->toggle_maximize()), true;
  if (command == "start_dragging") return answer(call, w->start_dragging()), true;
  // The webview names share the window's inner position, and below its inner size, so a page gets
  // the same numbers by either name.
  if (command == "inner_position" || command == "webview_position")
    return answer(call, w->inner_position()), true;
  if (command == "outer_position") return answer(call, w->outer_position()), true;
  if (command == "inner_size" || command == "webview_size") return answer(call, w->inner_size()), true;
  if (command == "outer_size") return answer(call, w->outer_size()), true;
  if (command == "scale_factor") return ok(w->scale_factor()), true;
  if (command == "current_monitor") return ok(to_json(w->current_monitor())), true;
  if (command == "monitor_from_point") return ok(to_json(w->current_monitor())), true;
  if (command == "is_visible") return ok(w->is_visible()), true;
  if (command == "is_focused") return ok(w->is_focused()), true;
  if (command == "is_minimized") return ok(w->is_minimized()), true;
  if (command == "is_maximized") return ok(w->is_maximized()), true;
  if (command == "is_fullscreen") return ok(false), true;
  // From here the traits come from the window's config, not from a question to the window as in
  // the lines above.
  if (command == "is_decorated") return ok(c.decorations), true;
  if (command == "is_resizable") return ok(c.resizable), true;
  if (command == "is_maximizable") return ok(c.maximizable), true;
  if (command == "is_minimizable") return ok(c.minimizable), true;
  if (command == "is_closable") return ok(c.closable), true;
  if (command == "is_enabled") return ok(true), true;
  if (command == "is_always_on_top") return ok(c.always_on_top), true;
  if (command == "title") return ok(c.title), true;
  // Null tells the page that the config names no theme.
  if (command == "theme") return ok(c.theme ? json::Value(*c.theme) : json::Value()), true;
  if (command == "activity_name" || command == "scene_identifier") return ok(nullptr), true;
  if (command == "internal_toggle_devtools") return ok_null(), true;
  return false;
}

}  // namespace zarn::shell::detail
