#pragma once

// Internal pieces of the GTK shell shared by its translation units.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/events.hpp"
#include "platform/shell/gtk_main_loop.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/unmanaged_stack.hpp"

namespace zarn::shell::detail {

class AppImpl;

// The DOM event a page's window hears when a download it started has ended; its detail is
// {ok, name?, error?}, the name being the file's in the Downloads folder.
inline constexpr std::string_view kDownloadEvent = "zarn-download";

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
 public:
  WindowImpl(AppImpl& app, WindowConfig config);
  ~WindowImpl() override;
  // Creates the GTK window and its web view; `related` shares its web process.
  void create(WebKitWebContext* web_context, WebKitWebView* related, const std::string& init_script);
  void load();

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> close() override;
  Result<void> start_dragging();
  Result<void> set_position(LogicalPosition p) override;
  Result<void> set_physical_position(PhysicalPosition p) override;
  Result<void> set_size(LogicalSize s) override;
  Result<void> set_physical_size(PhysicalSize s) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_cursor_icon(CursorIcon icon) override;
  Result<void> raise_window() override;
  Result<void> set_frame(PhysicalPosition position, PhysicalSize size) override;
  Result<void> set_input_shape(std::optional<std::vector<LogicalRect>> rects) override;
  Result<void> set_visible_on_all_workspaces(Workspaces workspaces) override;
  Result<void> set_drawn_region(std::vector<RoundedRect> shapes) override;
  Result<void> set_modal(bool modal) override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<GdkRectangle> physical_frame() const;
  Result<PhysicalSize> inner_size() const override;
  double scale_factor() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_destroyed() const override { return window_ == nullptr; }
  bool unmanaged() const { return config_.kind != WindowKind::Managed; }
  // The realised GDK window, or null.
  GdkWindow* gdk_window() const { return window_ ? gtk_widget_get_window(window_) : nullptr; }
  std::optional<Monitor> current_monitor() const override;
  unsigned long native_id() const override;
  void eval(std::string script) override;
  void evaluate(std::string script, std::function<void(Result<std::string>)> done) override;
  void snapshot(std::string path, std::function<void(Result<void>)> done) override;
  Result<void> terminate_web_process() override;
  // The page again from the address it showed, after its web process died.
  void reload();

  WebKitWebView* view() const { return view_; }
  // The origin of the document the view shows now.
  std::string current_origin() const;
  // The document the view shows now; a new one on every committed load.
  std::uint64_t document() const { return document_; }
  // Delivers to one of this page's listeners.
  void dispatch_event(std::uint64_t handler, std::uint64_t listener, std::string_view event,
                      const json::Value& payload);
  // Raises a DOM CustomEvent with `detail` on the page's window, if the page is one of ours.
  void notify_page(std::string_view event, const json::Value& detail);
  void destroy();

 private:
  Result<void> alive() const;
  // Whether the window's screen has a compositing manager now.
  bool composited() const;
  // The bounding shape for the compositing there is now: the drawn region without a manager,
  // the whole window with one.
  void apply_drawn_shape();
  // Takes or ends the pointer grab of a modal window as its visibility and the compositing ask.
  void update_pointer_grab();
  // A modal window's press outside what it draws: the grab ends and the focus goes back.
  void dismiss();
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer self);

  AppImpl& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitUserStyleSheet* cursor_style_ = nullptr;
  PhysicalPosition last_position_{-1, -1};
  PhysicalSize last_size_{-1, -1};
  int last_scale_ = 0;
  bool focused_ = false;
  // The X window that had the keyboard focus before this unmanaged one took it; 0 for none.
  unsigned long focus_before_ = 0;
  // What the page draws, in the window's logical pixels; empty until it reports.
  std::vector<LogicalRect> drawn_;
  GdkScreen* screen_ = nullptr;
  bool modal_ = false;
  // The seat grabbed for a modal window, or null.
  GdkSeat* grabbed_ = nullptr;
  // The last move of an unmanaged window while it was hidden, applied again once it is shown.
  std::optional<GdkPoint> hidden_move_;
  GdkWindowState state_ = GdkWindowState(0);
  std::uint64_t document_ = 0;
};

class AppImpl final : public App, public AppHandle {
 public:
  AppImpl(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, std::vector<SetupHook> hooks,
          CommandHandler handler);
  ~AppImpl() override;
  Result<void> start();

  // App
  AppHandle& handle() override { return *this; }
  int run(RunEventHandler on_event) override;

  // AppHandle
  const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::vector<Monitor> available_monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  Result<std::shared_ptr<void>> observe_monitors(std::function<void()> changed) override;
  std::optional<PhysicalPosition> cursor_position() const override;
  void send(json::EventMessage event) override;
  void exit(int code) override;
  runtime::MainLoop& main_loop() override { return loop_; }

  // From the windows.
  void raise(RunEvent& event);
  void window_destroyed(const std::string& label);
  void on_invoke(WindowImpl& window, const json::Value& message, std::shared_ptr<InvokeResponder> responder);
  // A fresh document id, and the end of one: the listeners and plugin state of a document that
  // went away go with it.
  std::uint64_t next_document() { return ++last_document_; }
  void document_ended(const std::string& label, std::uint64_t document);
  // The page of `window` died with its web process: the application hears it, then the page
  // loads again.
  void web_process_terminated(WindowImpl& window);
  EventRegistry& events() { return events_; }
  // An event to the listeners of every window, or of the window labelled `to`.
  void deliver(std::string_view event, const json::Value& payload, const std::optional<std::string>& to);
  const std::string& ipc_key() const { return ipc_key_; }
  std::shared_ptr<WindowImpl> window_impl(std::string_view label) const;
  void serve(WebKitURISchemeRequest* request);
  void serve_file(WebKitURISchemeRequest* request);
  // Hands an address the pages may not show to the desktop's opener.
  void open_external(const std::string& url);
  // A page's download: saved to the Downloads folder when one of our pages made it.
  void download_started(WebKitDownload* download);
  // Raises the visible unmanaged windows above the rest, in creation order.
  void raise_unmanaged() { unmanaged_.raise_all(); }

 private:
  void request_exit(std::optional<int> code);
  // Test builds: the web views reach the fake hosted backend as the tests set it up.
  void use_test_network(WebKitWebsiteDataManager* data);
  void dispatch(Invoke& call);

  AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<SetupHook> hooks_;
  CommandHandler handler_;
  RunEventHandler on_event_;
  GtkMainLoop loop_;
  EventRegistry events_;
  std::string ipc_key_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  std::vector<std::string> order_;
  std::uint64_t last_document_ = 0;
  int exit_code_ = 0;
  bool running_ = false;
  bool exiting_ = false;
  bool loop_installed_ = false;
  UnmanagedStack unmanaged_{[this] { return visible_unmanaged(); }};
  std::vector<GdkWindow*> visible_unmanaged() const;
};

// The script that connects a page of `label` to the back end and hands it the platform facts.
std::string bridge_script(const std::string& label, const std::string& key, const PlatformFacts& platform);

// Monitors in physical pixels, from GDK's logical geometry and scale.
Monitor monitor_info(GdkMonitor* monitor);

}  // namespace zarn::shell::detail
