/*
 * Runs one GTK window with one WebKit view inside it: builds the pair, changes it on request and
 * turns toolkit signals into RunEvents for the application. create() has to come first, as load()
 * and the operations work on what it made; once destroy() has run they return an error or do
 * nothing. Sizes and positions are kept by GTK in logical pixels and reported in physical ones,
 * multiplied by the window's integer scale. Without a compositor, a transparent window is cut to
 * the rectangles its page says it draws, and a modal one grabs the pointer.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/result/result.hpp"
#include "platform/shell/capability.hpp"
#include "platform/shell/drawn_region.hpp"
#include "platform/shell/shell_internal.hpp"
#include "platform/shell/view_settings.hpp"
#include "platform/shell/x11_window.hpp"

namespace zarn::shell::detail {

namespace {

const std::string kDestroyed = "window destroyed";

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated by the shell";
  }
  // Reached for a reason outside the three above; the text completes the log line in
  // on_web_process_terminated.
  return "ended";
}

// The union of the rectangles; the caller destroys it.
cairo_region_t* region_of(const std::vector<LogicalRect>& rects) {
  // Overlapping rectangles count once. An empty list gives an empty region, which hides or blocks
  // everything, whereas the null region passed elsewhere in this code removes the shape.
  cairo_region_t* region = cairo_region_create();
  for (const auto& r : rects) {
    const cairo_rectangle_int_t c{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &c);
  }
  return region;
}

// Reads the colour as red, green, blue, alpha from the highest byte down: 0xff800040 gives red
// 1.0, green 128/255 (about 0.5), blue 0 and alpha 64/255 (about 0.25).
GdkRGBA rgba_of(std::uint32_t v) {
  return GdkRGBA{((v >> 24) & 0xff) / 255.0, ((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0,
                 (v & 0xff) / 255.0};
}

}  // namespace

// GDK gives the geometry and the work area in logical pixels, so both are multiplied by the scale:
// 1920 by 1080 at scale 2 becomes 3840 by 2160. A monitor without a model name gets an empty one.
Monitor monitor_info(GdkMonitor* monitor) {
  GdkRectangle g{}, w{};
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &w);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{
      model ? model : "",         {g.x * scale, g.y * scale},          {g.width * scale, g.height * scale},
      {w.x * scale, w.y * scale}, {w.width * scale, w.height * scale}, static_cast<double>(scale)};
}

WindowImpl::WindowImpl(AppImpl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

// destroy() returns at once when it has already run, so a window closed earlier goes through here
// without a second teardown.
WindowImpl::~WindowImpl() { destroy(); }

void WindowImpl::create(WebKitWebContext* web_context, WebKitWebView* related,
                        const std::string& init_script) {
  // This number stands for the still empty view. The first committed load replaces it and reports
  // it as ended, like any later document.
  document_ = app_.next_document();
  // An unmanaged window is a pop-up: GDK makes it override-redirect.
  window_ = gtk_window_new(config_.kind == WindowKind::Managed ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config_.title.c_str());
  // An unmanaged window has no frame to resize it by; resizable only so that GTK keeps the size
  // it is given instead of the page's natural one.
  gtk_window_set_resizable(w, config_.resizable || config_.kind != WindowKind::Managed);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_deletable(w, config_.closable);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_keep_below(w, config_.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config_.skip_taskbar);
  gtk_window_set_accept_focus(w, config_.focusable);
  gtk_window_set_focus_on_map(w, config_.focus);
  if (config_.visible_on_all_workspaces) gtk_window_stick(w);
  if (config_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  const int width = static_cast<int>(std::lround(config_.size.width));
  const int height = static_cast<int>(std::lround(config_.size.height));
  gtk_window_set_default_size(w, width, height);
  // This is a hint to the window manager; set_size() applies the same rounded minimum itself.
  if (config_.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config_.min_size->width));
    hints.min_height = static_cast<int>(std::lround(config_.min_size->height));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual has to be chosen before the window is realised. Without an RGBA visual the window
    // keeps the default one, and being app-paintable keeps GTK from filling the background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  const WindowIcon& icon = app_.context().default_window_icon;
  // The pixels must fill width times height times four bytes exactly, 4096 for a 32 by 32 icon;
  // with any other length no icon is set here. The cast makes the product a size_t from the first
  // factor on.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // This reference is ours and is released in destroy(). The script goes in before the view
  // exists, so it runs ahead of the page's own scripts in every document of the top frame.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // Connected before the name is registered, so that no message can arrive while nobody listens.
  g_signal_connect(content_, "script-message-with-reply-received::zarn", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "zarn", nullptr);

  // Related views share one web process; each keeps its own content manager for its label.
  if (related) {
    // The content manager and the related view can only be given at construction, hence
    // g_object_new. The settings object is the related view's own, not a copy: a change to it
    // reaches both views.
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                     content_, "settings", webkit_web_view_get_settings(related), nullptr));
  } else {
    WebKitSettings* settings = new_view_settings();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content_, "settings", settings, nullptr));
    // The view holds its own reference by now.
    g_object_unref(settings);
  }
  // Transparency wins: a configured background colour is not looked at for a transparent window.
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (config_.background_rgba) {
    GdkRGBA bg = rgba_of(*config_.background_rgba);
    webkit_web_view_set_background_color(view_, &bg);
  }
  // GTK sizes a window that cannot be resized by what its content requests, not by the default
  // size, so the size is requested on the view. set_size() has to keep this request up to date.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  if (config_.kind != WindowKind::Managed) {
    // The window type is read by compositors when the window is realised, before it is mapped.
    const GdkWindowTypeHint hint = config_.kind == WindowKind::Tooltip ? GDK_WINDOW_TYPE_HINT_TOOLTIP
                                                                       : GDK_WINDOW_TYPE_HINT_NOTIFICATION;
    gtk_window_set_type_hint(w, hint);
    gtk_widget_realize(window_);
    if (GdkWindow* g = gtk_widget_get_window(window_)) {
      // Realising has created the GDK window without mapping it. The X server looks at
      // override-redirect when a window is mapped, so it has to be set by then.
      gdk_window_set_override_redirect(g, TRUE);
      gdk_window_set_type_hint(g, hint);
    }
  }
  // Each handler gets this object as its data, which lets destroy() disconnect them with one call
  // per emitter. A signal connected to another object needs its own disconnect there.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  gtk_widget_show(GTK_WIDGET(view_));
  // Realised but not mapped: the X window exists (and has an id) while hidden.
  gtk_widget_realize(window_);
  // The starting value on_scale() compares with, so that only a real change raises an event.
  last_scale_ = gtk_widget_get_scale_factor(window_);
  if (config_.transparent) {
    // The screen outlives the window, so its handler would be called on a dead object if destroy()
    // did not disconnect it. screen_ is set for transparent windows only; composited() allows for
    // that.
    screen_ = gtk_widget_get_screen(window_);
    g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
    apply_drawn_shape();
  }
}

// The slash is added here, so config_.url is relative to the origin: "index.html" becomes the
// origin followed by "/index.html".
void WindowImpl::load() {
  if (!view_) return;
  std::string uri = std::string(kAppOrigin) + "/" + config_.url;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WindowImpl::reload() {
  if (view_) webkit_web_view_reload(view_);
}

// Ends the pages of the related views as well, since they run in the same process. The end is
// reported through on_web_process_terminated, with the reason "was terminated by the shell".
Result<void> WindowImpl::terminate_web_process() {
  TRY(alive());
  webkit_web_view_terminate_web_process(view_);
  return {};
}

void WindowImpl::destroy() {
  if (!window_) return;
  GtkWidget* w = window_;
  // Cleared before anything else, so that a call arriving during the teardown finds the window
  // gone and a nested destroy() returns at once.
  window_ = nullptr;
  if (grabbed_) gdk_seat_ungrab(std::exchange(grabbed_, nullptr));
  if (screen_) g_signal_handlers_disconnect_by_data(std::exchange(screen_, nullptr), this);
  // The handlers go before the widget does: gtk_widget_destroy emits signals of its own, which
  // must not reach this object any more.
  g_signal_handlers_disconnect_by_data(w, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (cursor_style_) webkit_user_style_sheet_unref(std::exchange(cursor_style_, nullptr));
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  // Only forgotten here: the view belongs to the window's container and goes with it in the next
  // step.
  view_ = nullptr;
  gtk_widget_destroy(w);
}

Result<void> WindowImpl::alive() const {
  if (!window_) return std::unexpected(kDestroyed);
  return {};
}

Result<void> WindowImpl::show() {
  TRY(alive());
  // Read before the show, which makes it true. Only a window that was hidden has its stored move
  // applied again.
  const bool was_visible = gtk_widget_get_visible(window_);
  gtk_widget_show(window_);
  if (unmanaged()) {
    // GTK maps a pop-up shown again where it was last mapped: a move made while it was hidden is
    // applied now that it is mapped.
    if (!was_visible && hidden_move_) gtk_window_move(GTK_WINDOW(window_), hidden_move_->x, hidden_move_->y);
    app_.raise_unmanaged();
  }
  hidden_move_.reset();
  // The grab needs a visible window, so a set_modal() made while it was hidden takes effect here.
  update_pointer_grab();
  return {};
}

Result<void> WindowImpl::hide() {
  TRY(alive());
  // Taken out whatever happens next, so the focus is handed back once at most; a later hide
  // without a set_focus() in between returns nothing.
  const unsigned long before = std::exchange(focus_before_, 0);
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The focus this window took goes back to the window that had it, if this one still holds it.
  const bool holds_focus = before != 0 && unmanaged() && gtk_widget_get_visible(window_) &&
                           detail::x11_is_inside(display, detail::x11_input_focus(display), native_id());
  // Hiding ends the modal state: a window shown again is not modal until set_modal() is called
  // again. Updating the grab with it frees the pointer before the window goes.
  modal_ = false;
  update_pointer_grab();
  // Handed back before the unmap: an unmapped focus window reverts the focus to the root, and the
  // window manager may then give it to a window of its choice after ours.
  if (holds_focus) (void)detail::x11_set_input_focus(display, before);
  gtk_widget_hide(window_);
  return {};
}

Result<void> WindowImpl::set_focus() {
  TRY(alive());
  if (unmanaged()) {
    // No window manager focuses an unmanaged window: the shell takes the focus itself, and keeps
    // the window that had it for the hide.
    GdkDisplay* display = gtk_widget_get_display(window_);
    const unsigned long own = native_id();
    const unsigned long current = detail::x11_input_focus(display);
    // Only a focus outside this window is remembered. A second set_focus(), with the focus already
    // inside, therefore keeps the window noted by the first instead of noting itself.
    if (current != 0 && !detail::x11_is_inside(display, current, own)) focus_before_ = current;
    // X gives the focus only to a window that is viewable, so a hidden one is turned down before
    // asking.
    if (!gtk_widget_get_visible(window_)) return std::unexpected(std::string("window is not shown"));
    if (!detail::x11_set_input_focus(display, own))
      return std::unexpected(std::string("the focus was refused"));
    // The X focus brings the keys to the window; GTK still has to be told that the view gets them.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  // Presenting also shows a managed window that is hidden or minimised, where an unmanaged one
  // returns an error instead.
  gtk_window_present(GTK_WINDOW(window_));
  if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_window_focus(g, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Result<void> WindowImpl::minimize() {
  TRY(alive());
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Result<void> WindowImpl::unminimize() {
  TRY(alive());
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> WindowImpl::toggle_maximize() {
  TRY(alive());
  // Not an error: the caller sees success and the window stays as it is.
  if (!config_.maximizable) return {};
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Result<void> WindowImpl::close() {
  TRY(alive());
  // The same path as the window manager's close button, so the request can be prevented.
  auto self = shared_from_this();
  RunEvent e{RunEventKind::WindowCloseRequested, config_.label};
  // The answer is read right after this call, so a handler has to prevent the close while the
  // event is being raised; later is too late.
  app_.raise(e);
  if (!e.prevented()) {
    // Later, from the loop: the request may come from inside this window's own web view.
    app_.main_loop().post([self] {
      // Several requests can be queued before the loop gets to them. The first destroys the window
      // and reports it; the others stop here. The captured pointer keeps the object alive until
      // then.
      if (self->is_destroyed()) return;
      self->destroy();
      self->app_.window_destroyed(self->config_.label);
    });
  }
  return {};
}

Result<void> WindowImpl::start_dragging() {
  TRY(alive());
  // Moves the window with the pointer button that is down, as a title bar would.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  if (!pointer) return std::unexpected("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Begun as a drag of button 1 from the pointer's present place in root coordinates. The call
  // returns at once, and the moves that follow are reported by on_configure.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> WindowImpl::set_position(LogicalPosition p) {
  TRY(alive());
  const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
  gtk_window_move(GTK_WINDOW(window_), x, y);
  // Only the last move made while hidden is kept, for show() to repeat.
  if (unmanaged() && !gtk_widget_get_visible(window_)) hidden_move_ = GdkPoint{x, y};
  return {};
}

// Physical pixels are divided by the scale and then rounded to whole logical ones, so odd values
// can shift: at scale 2, x = 301 becomes 150.5, is rounded to 151 and lands on 302.
Result<void> WindowImpl::set_physical_position(PhysicalPosition p) {
  double s = scale_factor();
  return set_position({p.x / s, p.y / s});
}

Result<void> WindowImpl::set_size(LogicalSize s) {
  TRY(alive());
  int w = static_cast<int>(std::lround(s.width)), h = static_cast<int>(std::lround(s.height));
  // Each side is raised to the minimum by itself: 200 by 500 with a minimum of 320 by 240 becomes
  // 320 by 500.
  if (config_.min_size) {
    w = std::max(w, static_cast<int>(std::lround(config_.min_size->width)));
    h = std::max(h, static_cast<int>(std::lround(config_.min_size->height)));
  }
  // Such a window follows the view's request, so the resize alone would not change it.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  return {};
}

Result<void> WindowImpl::set_physical_size(PhysicalSize s) {
  double f = scale_factor();
  return set_size({s.width / f, s.height / f});
}

Result<void> WindowImpl::set_always_on_top(bool on) {
  TRY(alive());
  gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  return {};
}

// An empty input region lets the pointer through to whatever lies beneath, and a null one makes
// the whole window take input again. This acts on the same window shape as set_input_shape(), so
// the later of the two calls holds.
Result<void> WindowImpl::set_ignore_cursor_events(bool ignore) {
  TRY(alive());
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::unexpected("window not realised");
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(g, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(g, nullptr, 0, 0);
  }
  return {};
}

Result<void> WindowImpl::set_cursor_icon(CursorIcon icon) {
  TRY(alive());
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::unexpected("window not realised");
  GdkCursor* cursor = nullptr;
  if (icon == CursorIcon::Pointer) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    cursor = gdk_cursor_new_from_name(display, "pointer");
    // The named cursor comes from the cursor theme and may be missing there; the built-in hand
    // stands in for it. For any icon but Pointer the cursor stays null, which gives the window the
    // inherited one.
    if (!cursor) cursor = gdk_cursor_new_for_display(display, GDK_HAND2);
  }
  gdk_window_set_cursor(g, cursor);
  if (cursor) g_object_unref(cursor);
  // The page sets the pointer over its own content, so it gets the same shape as its default.
  if (cursor_style_) {
    // The previous sheet goes first, so repeated calls do not pile up sheets. Our reference to it
    // is kept for this removal.
    webkit_user_content_manager_remove_style_sheet(content_, cursor_style_);
    webkit_user_style_sheet_unref(std::exchange(cursor_style_, nullptr));
  }
  if (icon == CursorIcon::Pointer) {
    cursor_style_ =
        webkit_user_style_sheet_new("html, body { cursor: pointer; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, cursor_style_);
  }
  return {};
}

Result<void> WindowImpl::raise_window() {
  TRY(alive());
  // Raised as a group, because lifting one window alone could put it above another that belongs
  // over it.
  if (unmanaged()) {
    app_.raise_unmanaged();
  } else if (GdkWindow* g = gtk_widget_get_window(window_)) {
    gdk_window_raise(g);
  }
  return {};
}

Result<void> WindowImpl::set_frame(PhysicalPosition position, PhysicalSize size) {
  TRY(alive());
  // Read once, so that the size and the position are converted with the same factor.
  const double s = scale_factor();
  // Both land in the window's next size allocation: one configure request.
  TRY(set_size({size.width / s, size.height / s}));
  TRY(set_position({position.x / s, position.y / s}));
  // A hidden window needs no raise now; show() does it.
  if (unmanaged() && is_visible()) app_.raise_unmanaged();
  return {};
}

Result<void> WindowImpl::set_input_shape(std::optional<std::vector<LogicalRect>> rects) {
  TRY(alive());
  // No list and an empty list mean opposite things: without one the whole window takes input, with
  // an empty one no part of it does.
  if (!rects) {
    gtk_widget_input_shape_combine_region(window_, nullptr);
    return {};
  }
  cairo_region_t* region = region_of(*rects);
  // Kept by the widget, so a window realised again gets the same shape.
  gtk_widget_input_shape_combine_region(window_, region);
  cairo_region_destroy(region);
  return {};
}

Result<void> WindowImpl::set_drawn_region(std::vector<RoundedRect> shapes) {
  TRY(alive());
  if (!config_.transparent) return std::unexpected(std::string("an opaque window is always shown whole"));
  // Stored even while a compositor runs and no shape is applied, because on_composited_changed
  // needs it should the compositor go away. on_button_press tests presses against the same
  // rectangles.
  drawn_ = drawn_pixels(shapes);
  apply_drawn_shape();
  return {};
}

Result<void> WindowImpl::set_modal(bool modal) {
  TRY(alive());
  // Only remembered if the window is hidden or a compositor runs; the grab then follows once
  // show() or on_composited_changed finds the conditions met.
  modal_ = modal;
  update_pointer_grab();
  return {};
}

bool WindowImpl::composited() const {
  // Without screen_ the widget is asked, so window_ must be alive; both callers check it first.
  GdkScreen* screen = screen_ ? screen_ : gtk_widget_get_screen(window_);
  return gdk_screen_is_composited(screen);
}

void WindowImpl::apply_drawn_shape() {
  if (!window_ || !config_.transparent) return;
  // With a compositor the page's own transparency does the work, so a shape set earlier is
  // removed.
  if (composited()) {
    gtk_widget_shape_combine_region(window_, nullptr);
    return;
  }
  // Kept by the widget like the input shape. An empty region shows nothing at all: better than
  // a black box while the page has not said what it draws.
  cairo_region_t* region = region_of(drawn_);
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
}

void WindowImpl::update_pointer_grab() {
  // The one place that decides on the grab. Whatever changes one of these conditions has to call
  // this afterwards, as show(), hide(), set_modal(), dismiss() and on_composited_changed do. The
  // window is tested first because composited() relies on it.
  const bool wanted = window_ && view_ && modal_ && gtk_widget_get_visible(window_) && !composited();
  // Already as wanted: calling this again neither grabs twice nor releases a grab that is not
  // held.
  if (wanted == (grabbed_ != nullptr)) return;
  if (!wanted) {
    gdk_seat_ungrab(std::exchange(grabbed_, nullptr));
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkWindow* page = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!seat || !page) return;
  // Without owner events every press is reported to the page's window, wherever it was: the
  // ones inside what it draws reach the page, the others end the grab (on_button_press).
  const GdkGrabStatus status =
      gdk_seat_grab(seat, page, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
  // After a refusal grabbed_ stays null, so the next update tries again.
  if (status == GDK_GRAB_SUCCESS) {
    grabbed_ = seat;
  } else {
    // Another client holds the pointer: a press elsewhere then reaches it, and moves the focus
    // away by itself where that window takes it.
    logging::debug(logging::targets::kApp, "{} the {} window could not take the pointer (status {})",
                   logging::kShellPrefix, config_.label, static_cast<int>(status));
  }
}

// Ends the modal state but leaves the window shown. The focus goes back to the window remembered
// by set_focus(); if there is none, or it can no longer take the focus, x11_focus_pointer_root is
// used instead. The remembered window is forgotten either way, so a following hide() does not move
// the focus again.
void WindowImpl::dismiss() {
  modal_ = false;
  update_pointer_grab();
  GdkDisplay* display = gtk_widget_get_display(window_);
  const unsigned long before = std::exchange(focus_before_, 0);
  if (before == 0 || !detail::x11_set_input_focus(display, before)) detail::x11_focus_pointer_root(display);
}

Result<void> WindowImpl::set_visible_on_all_workspaces(Workspaces workspaces) {
  TRY(alive());
  // Before mapping GDK writes the sticky state and desktop 0xFFFFFFFF into the first hints;
  // afterwards it asks the window manager for both.
  if (workspaces == Workspaces::All)
    gtk_window_stick(GTK_WINDOW(window_));
  else
    gtk_window_unstick(GTK_WINDOW(window_));
  return {};
}

// The window with its frame, in physical pixels.
Result<GdkRectangle> WindowImpl::physical_frame() const {
  if (!window_) return std::unexpected(kDestroyed);
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::unexpected("window not realised");
  GdkRectangle r{};
  // The extents include the window manager's title bar and borders, unlike inner_position() and
  // inner_size(). With a title bar 30 high at scale 2, an outer y of 200 goes with an inner y of
  // 260.
  gdk_window_get_frame_extents(g, &r);
  const int s = gtk_widget_get_scale_factor(window_);
  return GdkRectangle{r.x * s, r.y * s, r.width * s, r.height * s};
}

Result<PhysicalPosition> WindowImpl::outer_position() const {
  const GdkRectangle r = TRY(physical_frame());
  return PhysicalPosition{r.x, r.y};
}

Result<PhysicalPosition> WindowImpl::inner_position() const {
  if (!window_) return std::unexpected(kDestroyed);
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::unexpected("window not realised");
  int x = 0, y = 0;
  gdk_window_get_origin(g, &x, &y);
  int s = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{x * s, y * s};
}

Result<PhysicalSize> WindowImpl::outer_size() const {
  const GdkRectangle r = TRY(physical_frame());
  return PhysicalSize{r.width, r.height};
}

Result<PhysicalSize> WindowImpl::inner_size() const {
  if (!window_) return std::unexpected(kDestroyed);
  int w = 0, h = 0;
  // The size without the frame, in the same units gtk_window_resize takes, so it can be compared
  // with what set_size() asked for.
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  int s = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{w * s, h * s};
}

// A destroyed window answers 1.0, which keeps the divisions in the physical setters defined; they
// then fail in alive().
double WindowImpl::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
bool WindowImpl::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
// Follows the focus events instead of asking GTK, so it agrees with the last Focused event raised.
bool WindowImpl::is_focused() const { return window_ && focused_; }
// Taken from the last window-state event, so it changes only when the window manager has reported
// the new state.
bool WindowImpl::is_minimized() const { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
bool WindowImpl::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

std::optional<Monitor> WindowImpl::current_monitor() const {
  if (!window_) return std::nullopt;
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), g);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

unsigned long WindowImpl::native_id() const {
  if (!window_) return 0;
  return x11_window_id(gtk_widget_get_window(window_));
}

std::string WindowImpl::current_origin() const {
  if (!view_) return "";
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? origin_of(uri) : "";
}

void WindowImpl::dispatch_event(std::uint64_t handler, std::uint64_t listener, std::string_view event,
                                const json::Value& payload) {
  // Only our own documents hear events.
  if (!view_ || !app_.context().capability.origin_granted(current_origin())) return;
  json::Value e = json::Value::object();
  e.push("event", event);
  e.push("id", listener);
  e.push("payload", payload);
  // The first half of the expression skips a document where the init script's object is not there.
  // JSON is a valid script literal, so the payload goes in as it is: handler 7 gives dispatch(7,
  // ...) with the event object as second argument.
  eval("window.__ZARN_INTERNALS__&&window.__ZARN_INTERNALS__.dispatch(" + std::to_string(handler) + "," +
       json::dump(e) + ")");
}

void WindowImpl::notify_page(std::string_view event, const json::Value& detail) {
  if (!view_ || !app_.context().capability.origin_granted(current_origin())) return;
  json::Value init = json::Value::object();
  init.push("detail", detail);
  // Dumping the name as JSON gives it its quotes and escapes. The page hears an ordinary DOM event
  // on its window, with the value under "detail".
  eval("window.dispatchEvent(new CustomEvent(" + json::dump(json::Value(std::string(event))) + "," +
       json::dump(init) + "))");
}

// Nothing is reported back: the result and any exception of the script are dropped. evaluate() is
// the variant that tells.
void WindowImpl::eval(std::string script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WindowImpl::evaluate(std::string script, std::function<void(Result<std::string>)> done) {
  // Here the callback runs before this function returns; in the other case it runs later, from the
  // main loop. Callers have to cope with both.
  if (!view_) return done(std::unexpected(kDestroyed));
  using Done = std::function<void(Result<std::string>)>;
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the copy allocated for this call, so it is freed on every way out.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string why = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          return (*done)(std::unexpected(std::move(why)));
        }
        // Undefined has no JSON form. It is reported as "null", and so is a value that cannot be
        // converted.
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string json = text ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*done)(std::move(json));
      },
      new Done(std::move(done)));
}

void WindowImpl::snapshot(std::string path, std::function<void(Result<void>)> done) {
  if (!view_) {
    done(std::unexpected(kDestroyed));
    return;
  }
  struct Job {
    std::string path;
    std::function<void(Result<void>)> done;
  };
  // Takes only the part of the page in view, not its full length. The copied path and callback
  // travel in the Job, as the caller's arguments are gone by the time the picture is ready.
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string why = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          job->done(std::unexpected(why));
          return;
        }
        // Written here on the main loop before done is called, so on success the file is complete
        // when the caller hears of it.
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS)
          job->done(std::unexpected(cairo_status_to_string(st)));
        else
          job->done({});
      },
      new Job{std::move(path), std::move(done)});
}

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  (void)w->close();
  return TRUE;  // we destroy the window ourselves when the close is not prevented
}

gboolean WindowImpl::on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  int s = gtk_widget_get_scale_factor(widget);
  PhysicalPosition pos{ev->x * s, ev->y * s};
  PhysicalSize size{ev->width * s, ev->height * s};
  // One configure event carries both position and size, so each is compared by itself and a plain
  // move raises no Resized. The new value is stored before the event is raised, so a handler that
  // moves the window again is compared with the current place.
  if (pos.x != w->last_position_.x || pos.y != w->last_position_.y) {
    w->last_position_ = pos;
    RunEvent e{RunEventKind::Moved, w->config_.label};
    e.position = pos;
    w->app_.raise(e);
  }
  if (size.width != w->last_size_.width || size.height != w->last_size_.height) {
    w->last_size_ = size;
    RunEvent e{RunEventKind::Resized, w->config_.label};
    e.size = size;
    w->app_.raise(e);
  }
  // GTK needs the event too, for its own layout.
  return FALSE;
}

gboolean WindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // Repeated focus signals without a change between them raise one event only; on_focus_out does
  // the same the other way round.
  if (!w->focused_) {
    w->focused_ = true;
    RunEvent e{RunEventKind::Focused, w->config_.label};
    e.focused = true;
    w->app_.raise(e);
  }
  return FALSE;
}

gboolean WindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (w->focused_) {
    w->focused_ = false;
    RunEvent e{RunEventKind::Focused, w->config_.label};
    e.focused = false;
    w->app_.raise(e);
  }
  return FALSE;
}

void WindowImpl::on_scale(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (!w->window_) return;
  int s = gtk_widget_get_scale_factor(w->window_);
  if (s == w->last_scale_) return;
  w->last_scale_ = s;
  RunEvent e{RunEventKind::ScaleFactorChanged, w->config_.label};
  e.scale_factor = s;
  // The physical size at the new scale: 800 by 600 logical is reported as 1600 by 1200 at scale 2,
  // although the logical size did not change.
  if (auto size = w->inner_size()) e.size = *size;
  w->app_.raise(e);
}

// When the compositor goes, the window is cut to its drawn rectangles and a visible modal one
// grabs the pointer; when it returns, both are undone.
void WindowImpl::on_composited_changed(GdkScreen*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->apply_drawn_shape();
  w->update_pointer_grab();
}

gboolean WindowImpl::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // Without a grab the press is an ordinary one and goes on to the page.
  if (!w->grabbed_ || !w->window_) return FALSE;
  // The press's place in the window, wherever it was on the display.
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(w->window_), &ox, &oy);
  const int x = static_cast<int>(std::floor(ev->x_root)) - ox,
            y = static_cast<int>(std::floor(ev->y_root)) - oy;
  // The right and bottom edges are outside. With the window at (100, 50), a press at (130.6, 70.2)
  // on the display is (30, 20) here; a rectangle from x = 10 with width 20 ends at 29 and does not
  // contain it. With nothing drawn, each press counts as outside.
  const bool inside = std::ranges::any_of(w->drawn_, [&](const LogicalRect& r) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  });
  if (inside) return FALSE;
  w->dismiss();
  // Swallowed, because the grab would otherwise hand the page a press made somewhere else.
  return TRUE;
}

void WindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  static_cast<WindowImpl*>(self)->state_ = ev->new_window_state;
}

gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  // Decisions about responses are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  // One of our own addresses asked for in a new window passes both branches below: it is ignored,
  // and not opened outside either.
  const bool own = origin_of(target) == kAppOrigin;
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link to content the page made itself (a log, an image, an export) is saved, never shown
  // in place of our document; the shell decides where (AppImpl::download_started).
  if (target.starts_with("blob:") || target.starts_with("data:")) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Anything else never replaces our document; a link the user followed opens outside.
  webkit_policy_decision_ignore(decision);
  // A navigation the page's script starts by itself, without a gesture or a link click, is dropped
  // silently.
  const bool by_user =
      webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!own && by_user && w->app_.context().capability.url_allowed(target)) w->app_.open_external(target);
  return TRUE;
}

void WindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without the old one's listeners, connections and handles.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WindowImpl*>(self);
  // Nor has it drawn anything yet; it says what it draws once it runs.
  if (!w->drawn_.empty()) {
    // Without a compositor this hides the whole window until the page calls for set_drawn_region()
    // again.
    w->drawn_.clear();
    w->apply_drawn_shape();
  }
  // The new number is in place before the end of the old one is announced, so whoever compares
  // document() then already sees a mismatch. A reload commits as well and counts as a new
  // document.
  const std::uint64_t ended = std::exchange(w->document_, w->app_.next_document());
  w->app_.document_ended(w->config_.label, ended);
}

void WindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  logging::error(logging::targets::kApp, "{} The web process of the {} window {}: its page loads again",
                 logging::kShellPrefix, w->config_.label, termination_text(reason));
  // The window and its view outlast the process; what happens to them next is up to the
  // application. Views sharing the process each get this signal, so one crash can run this for
  // several windows.
  w->app_.web_process_terminated(*w);
}

}  // namespace zarn::shell::detail
