// Calls from the pages: the bridge script each page gets before its own scripts run, the
// message handler that takes its calls, and the responder that answers each call once.

#include <atomic>

#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

namespace {

class ReplyResponder final : public InvokeResponder, public std::enable_shared_from_this<ReplyResponder> {
 public:
  ReplyResponder(runtime::MainLoop& loop, std::weak_ptr<WindowImpl> window, std::string origin,
                 std::string command, WebKitScriptMessageReply* reply, JSCContext* context)
      : loop_(loop),
        window_(std::move(window)),
        origin_(std::move(origin)),
        command_(std::move(command)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyResponder() override {
    if (!reply_) return;
    // Never answered: the page must not wait forever on a call the back end dropped.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    std::string text = answer_text(false, "Command " + command_ + " ended without an answer");
    auto send = [reply, context, text] {
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (loop_.is_main_thread())
      send();
    else
      loop_.post(send);
  }

  void resolve(std::string json_text) override {
    if (!nlohmann::json::accept(json_text)) {
      answer(false, "Command " + command_ + " answered with invalid JSON");
      return;
    }
    answer(true, std::move(json_text));
  }
  void reject(std::string message) override { answer(false, std::move(message)); }

 private:
  static std::string answer_text(bool ok, const std::string& body) {
    return ok ? "{\"ok\":true,\"value\":" + body + "}"
              : nlohmann::json{{"ok", false}, {"error", body}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace);
  }

  void answer(bool ok, std::string body) {
    if (answered_.exchange(true)) return;
    auto self = shared_from_this();
    auto send = [self, text = answer_text(ok, body)] { self->send(text); };
    if (loop_.is_main_thread())
      send();
    else
      loop_.post(send);
  }

  void send(const std::string& text) {
    if (!reply_) return;
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    // Answers go only to the document that asked, while it is still our own.
    auto window = window_.lock();
    const bool deliver = window && !window->is_destroyed() && window->current_origin() == origin_;
    JSCValue* v = jsc_value_new_string(
        context, deliver ? text.c_str() : answer_text(false, "the page changed before the answer").c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  runtime::MainLoop& loop_;
  std::weak_ptr<WindowImpl> window_;
  std::string origin_;
  std::string command_;
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// The bridge: the key stays in this closure, so frames without it cannot call the back end.
std::string bridge_script(const std::string& label, const std::string& key) {
  static constexpr std::string_view k_template = R"JS((function () {
  if (window.__ZARN_INTERNALS__) return;
  var key = __KEY__;
  var label = __LABEL__;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zarn;
  var callbacks = new Map();
  var next = 1;
  function transformCallback(cb, once) {
    var id = next++;
    callbacks.set(id, { cb: cb, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function dispatch(id, value) {
    var c = callbacks.get(id);
    if (!c) return;
    if (c.once) callbacks.delete(id);
    c.cb(value);
  }
  function isBytes(v) { return v instanceof ArrayBuffer || ArrayBuffer.isView(v); }
  function toBase64(v) {
    var bytes = v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { __zarnBytesB64: btoa(text) };
  }
  function revive(v) {
    if (v && typeof v === "object" && typeof v.__zarnBytesB64 === "string") {
      var text = atob(v.__zarnBytesB64);
      var out = new Uint8Array(text.length);
      for (var i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
      return out;
    }
    return v;
  }
  function invoke(cmd, args) {
    var payload = args === undefined ? {} : args;
    if (isBytes(payload)) {
      payload = { __zarnBytes: Array.prototype.slice.call(new Uint8Array(payload instanceof ArrayBuffer ? payload : payload.buffer)) };
    } else if (payload && typeof payload === "object" && !Array.isArray(payload)) {
      var copy = {};
      Object.keys(payload).forEach(function (k) { copy[k] = isBytes(payload[k]) ? toBase64(payload[k]) : payload[k]; });
      payload = copy;
    }
    var message;
    try {
      message = JSON.stringify({ key: key, cmd: String(cmd), payload: payload });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then(function (text) {
      var r = JSON.parse(text);
      if (r.ok) return revive(r.value);
      throw r.error;
    });
  }
  Object.defineProperty(window, "__ZARN_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback,
                           unregisterCallback: unregisterCallback, dispatch: dispatch, label: label }),
    writable: false, configurable: false });
})();)JS";
  std::string out(k_template);
  auto put = [&](std::string_view name, const std::string& value) {
    out.replace(out.find(name), name.size(), nlohmann::json(value).dump());
  };
  put("__KEY__", key);
  put("__LABEL__", label);
  return out;
}

gboolean WindowImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid call");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  std::string command;
  try {
    auto j = nlohmann::json::parse(message);
    if (j.contains("cmd") && j["cmd"].is_string()) command = j["cmd"].get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  auto responder =
      std::make_shared<ReplyResponder>(w->app_.main_loop(), w->weak_from_this(), w->current_origin(), command,
                                       reply, jsc_value_get_context(value));
  w->app_.on_invoke(*w, message, responder);
  return TRUE;
}

}  // namespace zarn::shell::detail
