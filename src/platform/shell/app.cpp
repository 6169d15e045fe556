#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/crypto/base64.hpp"
#include "base/crypto/random.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/net/url.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/asset_server.hpp"
#include "platform/shell/core_plugins.hpp"
#include "platform/shell/library_logs.hpp"
#include "platform/shell/shell_internal.hpp"
#include "platform/shell/test_network.hpp"
#include "platform/shell/view_settings.hpp"
#include "platform/shell/x11_window.hpp"

namespace zarn::shell {

namespace detail {

namespace {

std::string random_key() { return crypto::random_hex_id(24).value_or(""); }

}  // namespace

AppImpl::AppImpl(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                 std::vector<SetupHook> hooks, CommandHandler handler)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      hooks_(std::move(hooks)),
      handler_(std::move(handler)),
      ipc_key_(random_key()) {}

AppImpl::~AppImpl() {
  if (loop_installed_) runtime::set_main_loop(nullptr);
  for (auto& [label, w] : windows_) w->destroy();
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

Result<void> AppImpl::start() {
  if (ipc_key_.empty()) return std::unexpected("no random source for the page bridge");
  if (!context_.assets) return std::unexpected("the application context has no embedded assets");

  auto data_dir = paths::app_data_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    std::string base = (*data_dir / "webview").string();
    std::string cache = (*data_dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = new_web_context(data);
  runtime::set_main_loop(&loop_);
  loop_installed_ = true;
  use_test_network(data);
  g_object_unref(data);

  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web_context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->serve(request); },
      this, nullptr);

  if (context_.asset_protocol.enabled) {
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
    webkit_web_context_register_uri_scheme(
        web_context_, "asset",
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<AppImpl*>(self)->serve_file(request);
        },
        this, nullptr);
  }

  g_signal_connect(web_context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<AppImpl*>(self)->download_started(download);
                   }),
                   this);

  WebKitWebView* first = nullptr;
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    auto w = std::make_shared<WindowImpl>(*this, config);
    w->create(web_context_, first, bridge_script(config.label, ipc_key_, context_.platform));
    if (!first) first = w->view();
    windows_.emplace(config.label, w);
    order_.push_back(config.label);
  }
  unmanaged_.watch();
  for (auto& p : plugins_) p->setup(*this);
  for (const auto& label : order_) windows_[label]->load();
  return {};
}

void AppImpl::use_test_network(WebKitWebsiteDataManager* data) {
  namespace log = logging;
  auto network = web_test_network_from_environment();
  if (!network) {
    log::warn(log::targets::kApp, "{} Test network not used: {}", log::kShellPrefix, network.error());
    return;
  }
  if (!*network) return;
  // Loopback addresses stay direct: only the named hosts are the proxy's to lead on.
  const char* direct[] = {"localhost", "127.0.0.1", "::1", nullptr};
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new((*network)->proxy_uri.c_str(), direct);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  for (const auto& host : (*network)->hosts)
    webkit_web_context_allow_tls_certificate_for_host(web_context_, (*network)->certificate.get(),
                                                      host.c_str());
  log::info(log::targets::kApp, "{} Test network: web views through {}", log::kShellPrefix,
            (*network)->proxy_uri);
}

std::vector<GdkWindow*> AppImpl::visible_unmanaged() const {
  std::vector<GdkWindow*> out;
  for (const auto& label : order_) {
    const auto& w = windows_.at(label);
    if (w->unmanaged() && w->is_visible())
      if (GdkWindow* g = w->gdk_window()) out.push_back(g);
  }
  return out;
}

namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(g_quark_from_static_string("zarn-app"), 404, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void AppImpl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<AssetResponse> r = std::unexpected(std::string("not an address of this application"));
  if (uri && origin_of(uri) == kAppOrigin) r = serve_asset(*context_.assets, context_.csp, path ? path : "");
  if (!r) return fail_request(request, r.error());
  const gsize size = r->body.size();
  GBytes* bytes = g_bytes_new(r->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, r->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r->content_type.c_str());
  if (r->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", r->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// "asset://localhost/<path>": a local file inside the asset scope, streamed from disk.
void AppImpl::serve_file(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (!uri || origin_of(uri) != "asset://localhost" || !raw)
    return fail_request(request, "not an asset address");
  auto decoded = net::decode_component(raw);
  if (!decoded) return fail_request(request, "malformed asset address");
  const std::string path = std::move(*decoded);
  auto data = paths::app_data_dir();
  auto temp = paths::temp_dir();
  if (!data || !temp) return fail_request(request, "the asset folders cannot be resolved");
  auto admitted = scope_from_entries(context_.asset_protocol.scope, *data, *temp).admit(path, ScopeUse::Read);
  if (!admitted) return fail_request(request, admitted.error());
  // The last part was checked to be no link; opening refuses one planted since.
  const int fd = ::open(admitted->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return fail_request(request, "cannot read " + path);
  }
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(st.st_size));
  webkit_uri_scheme_response_set_content_type(response, content_type_for(admitted->string()).c_str());
  // Our pages read a prepared recording's bytes to play them; only their origin may.
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void AppImpl::open_external(const std::string& url) { (void)opener::open(url); }

int AppImpl::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  running_ = true;
  for (auto& hook : hooks_) hook(*this);
  RunEvent ready{RunEventKind::Ready};
  raise(ready);
  if (!exiting_) gtk_main();
  RunEvent last{RunEventKind::Exit};
  last.exit_code = exit_code_;
  raise(last);
  running_ = false;
  return exit_code_;
}

void AppImpl::raise(RunEvent& event) {
  if (on_event_) on_event_(*this, event);
}

void AppImpl::request_exit(std::optional<int> code) {
  if (exiting_) return;
  RunEvent e{RunEventKind::ExitRequested};
  e.exit_code = code;
  raise(e);
  if (e.prevented()) return;
  exit_code_ = code.value_or(0);
  exiting_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void AppImpl::exit(int code) {
  loop_.post([this, code] { request_exit(code); });
}

void AppImpl::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto keep = it->second;
  windows_.erase(it);
  std::erase(order_, label);
  document_ended(label, keep->document());
  RunEvent e{RunEventKind::WindowDestroyed, label};
  raise(e);
  if (windows_.empty()) request_exit(std::nullopt);
}

std::shared_ptr<WindowImpl> AppImpl::window_impl(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> AppImpl::get_window(std::string_view label) const { return window_impl(label); }

std::vector<std::shared_ptr<Window>> AppImpl::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& label : order_) out.push_back(windows_.at(label));
  return out;
}

std::vector<Monitor> AppImpl::available_monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
    out.push_back(monitor_info(gdk_display_get_monitor(d, i)));
  return out;
}

std::optional<Monitor> AppImpl::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

namespace {

// The GDK signals of one observer; disconnected when the last handle goes.
struct MonitorObserver {
  std::function<void()> changed;
  GdkDisplay* display = nullptr;
  GdkScreen* screen = nullptr;

  static void on_monitor(GdkDisplay*, GdkMonitor*, gpointer self) {
    static_cast<MonitorObserver*>(self)->changed();
  }
  static void on_screen(GdkScreen*, gpointer self) { static_cast<MonitorObserver*>(self)->changed(); }
  ~MonitorObserver() {
    if (display) g_signal_handlers_disconnect_by_data(display, this);
    if (screen) g_signal_handlers_disconnect_by_data(screen, this);
  }
};

}  // namespace

Result<std::shared_ptr<void>> AppImpl::observe_monitors(std::function<void()> changed) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::unexpected(std::string("no display is open"));
  // Without RandR the X server sends no display changes: GDK would never report one.
  if (!detail::x11_has_randr(d)) return std::unexpected(std::string("the X server has no RandR extension"));
  auto observer = std::make_shared<MonitorObserver>();
  observer->changed = std::move(changed);
  observer->display = d;
  observer->screen = gdk_display_get_default_screen(d);
  g_signal_connect(d, "monitor-added", G_CALLBACK(MonitorObserver::on_monitor), observer.get());
  g_signal_connect(d, "monitor-removed", G_CALLBACK(MonitorObserver::on_monitor), observer.get());
  // Geometry and scale changes of an existing display come as the screen's "monitors-changed".
  g_signal_connect(observer->screen, "monitors-changed", G_CALLBACK(MonitorObserver::on_screen),
                   observer.get());
  return std::shared_ptr<void>(std::move(observer));
}

std::optional<PhysicalPosition> AppImpl::cursor_position() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return PhysicalPosition{x * s, y * s};
}

void AppImpl::deliver(std::string_view event, const json::Value& payload,
                      const std::optional<std::string>& to) {
  for (const auto& l : events_.recipients(event, to))
    if (auto w = window_impl(l.window)) w->dispatch_event(l.handler, l.id, event, payload);
}

void AppImpl::send(json::EventMessage event) {
  std::optional<std::string> to;
  if (!event.to_label().empty()) to = std::string(event.to_label());
  if (loop_.is_main_thread()) return deliver(event.name(), event.payload(), to);
  loop_.post([this, e = std::move(event), to = std::move(to)] { deliver(e.name(), e.payload(), to); });
}

void AppImpl::on_invoke(WindowImpl& window, const json::Value& message,
                        std::shared_ptr<InvokeResponder> responder) {
  const json::Value* key = message.find("key");
  const json::Value* cmd = message.find("cmd");
  if (!key || !key->is_string() || key->as_string() != ipc_key_ || !cmd || !cmd->is_string())
    return responder->reject("invalid call");

  Invoke call{.command = cmd->as_string(),
              .payload = {},
              .window_label = window.label(),
              .document = window.document(),
              .origin = window.current_origin(),
              .responder = std::move(responder)};
  const json::Value* payload = message.find("payload");
  const json::Value* bytes = payload ? payload->find("__zarnBytesB64") : nullptr;
  if (bytes && bytes->is_string() && payload->as_object().size() == 1) {
    auto decoded = crypto::decode_base64(bytes->as_string());
    if (!decoded) return call.responder->reject("invalid call");
    call.payload = {.kind = InvokePayload::Kind::Bytes, .data = std::move(*decoded)};
  } else {
    call.payload.data = payload ? json::dump(*payload) : "{}";
  }

  // Arguments of the wrong type must answer the page, never unwind into the GLib loop.
  auto answer_to = call.responder;
  try {
    dispatch(call);
  } catch (const std::exception& e) {
    answer_to->reject("Command " + call.command + " failed: " + e.what());
  }
}

void AppImpl::document_ended(const std::string& label, std::uint64_t document) {
  events_.forget_window(label);
  for (auto& p : plugins_) p->document_ended(label, document);
}

void AppImpl::web_process_terminated(WindowImpl& window) {
  RunEvent e{RunEventKind::WebProcessTerminated, window.label()};
  raise(e);
  // From the loop, once every view of the shared process has heard of its end.
  loop_.post([self = window.shared_from_this()] {
    if (!self->is_destroyed()) self->reload();
  });
}

CoreHandler core_plugin(std::string_view name) {
  static constexpr std::pair<std::string_view, CoreHandler> kCorePlugins[] = {
      {"app", app_plugin},       {"event", event_plugin},    {"path", path_plugin},
      {"window", window_plugin}, {"webview", window_plugin},
  };
  for (const auto& [plugin, handler] : kCorePlugins)
    if (plugin == name) return handler;
  return nullptr;
}

void AppImpl::dispatch(Invoke& call) {
  if (call.command.starts_with("plugin:")) {
    if (auto ok = context_.capability.check(call.window_label, call.origin, call.command); !ok)
      return call.responder->reject(ok.error());
    std::string_view rest = std::string_view(call.command).substr(7);
    std::size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    if (CoreHandler core = core_plugin(plugin); core && core(*this, command, call)) return;
    for (auto& p : plugins_)
      if (p->name() == plugin && p->handle(command, call, *this)) return;
    return call.responder->reject("Command " + call.command + " not found");
  }
  // The application's own commands answer only our own documents too.
  if (!context_.capability.origin_granted(call.origin))
    return call.responder->reject(call.command + " not allowed for origin " + call.origin);
  if (handler_ && handler_(call)) return;
  call.responder->reject("Command " + call.command + " not found");
}

}  // namespace detail

struct Builder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<SetupHook> hooks;
  CommandHandler handler;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  state_->hooks.push_back(std::move(hook));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> out;
  for (const auto& p : state_->plugins) out.emplace_back(p->name());
  return out;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
  // Before GTK starts, so its own first messages reach the log too.
  route_library_logs();
  // The shell is written for X11; Wayland sessions run it through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the X display");
  auto app = std::make_unique<detail::AppImpl>(std::move(context), std::move(state_->plugins),
                                               std::move(state_->hooks), std::move(state_->handler));
  TRY(app->start());
  return app;
}

}  // namespace zarn::shell
