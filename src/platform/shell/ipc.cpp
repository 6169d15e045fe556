// Calls from the pages: the bridge script each page gets before its own scripts run, the
// message handler that takes its calls, and the responder that answers each call once.

#include <atomic>
#include <utility>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

namespace {

// Holds one reference each on the WebKit reply and its script context until an answer is sent.
// answered_ settles which answer wins and may be raced from several threads; the reply itself is
// used on the main loop's thread, directly or through a posted closure.
class ReplyResponder final : public InvokeResponder, public std::enable_shared_from_this<ReplyResponder> {
 public:
  ReplyResponder(runtime::MainLoop& loop, std::weak_ptr<WindowImpl> window, std::uint64_t document,
                 std::string command, WebKitScriptMessageReply* reply, JSCContext* context)
      : loop_(loop),
        window_(std::move(window)),
        document_(document),
        command_(std::move(command)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~ReplyResponder() override {
    if (!reply_) return;
    // Never answered: the page must not wait forever on a call the back end dropped.
    WebKitScriptMessageReply* reply = reply_;
    // The closure takes over both references as plain pointers: shared_from_this no longer works
    // in a destructor, and the members are gone by the time a posted send runs.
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
    // The text is spliced into the answer unchanged, so it has to be valid JSON on its own;
    // otherwise the page gets an error it can read.
    if (!json::parse_payload(json_text)) {
      answer(false, "Command " + command_ + " answered with invalid JSON");
      return;
    }
    answer(true, std::move(json_text));
  }
  void reject(std::string message) override { answer(false, std::move(message)); }

 private:
  // A resolve of null gives {"ok":true,"value":null}. An error is free text, so it goes through
  // the JSON writer, which escapes its quotes and control characters.
  static std::string answer_text(bool ok, const std::string& body) {
    if (ok) return "{\"ok\":true,\"value\":" + body + "}";
    json::Value answer = json::Value::object();
    answer.push("ok", false);
    answer.push("error", body);
    return json::dump(answer);
  }

  void answer(bool ok, std::string body) {
    // The first answer wins, and later ones are dropped without a word.
    if (answered_.exchange(true)) return;
    // Keeps the responder alive until a posted send has run, so its destructor cannot answer
    // first.
    auto self = shared_from_this();
    auto send = [self, text = answer_text(ok, body)] { self->send(text); };
    if (loop_.is_main_thread())
      send();
    else
      loop_.post(send);
  }

  void send(const std::string& text) {
    if (!reply_) return;
    // Emptying the members first tells the destructor that the reply is spent and its references
    // are no longer its to release.
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    // Answers go only to the document that asked, while it is still loaded.
    auto window = window_.lock();
    // If document 3 asked and the window now shows document 4, the value is withheld, yet the
    // reply is still completed with an error.
    const bool deliver = window && !window->is_destroyed() && window->document() == document_;
    JSCValue* v = jsc_value_new_string(
        context, deliver ? text.c_str() : answer_text(false, "the page changed before the answer").c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  runtime::MainLoop& loop_;
  std::weak_ptr<WindowImpl> window_;
  std::uint64_t document_;
  std::string command_;
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

std::string bridge_script(const std::string& label, const std::string& key, const PlatformFacts& platform) {
  // Appends a call to the script text, passing key, label and platform facts. Writing them as JSON
  // keeps a quote in a label from ending the string early.
  return std::string(bridge::ipc_script()) + "(" + json::dump(json::Value(key)) + "," +
         json::dump(json::Value(label)) + "," + json::write_text(platform) + ");";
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
  auto parsed = json::parse_payload(message);
  // A message that does not parse becomes a null value with an empty command.
  json::Value call = parsed ? std::move(*parsed) : json::Value();
  const json::Value* cmd = call.find("cmd");
  std::string command = cmd && cmd->is_string() ? cmd->as_string() : "";
  // It must be owned by a shared_ptr, since answer calls shared_from_this. If the call is dropped
  // unanswered, releasing the last pointer sends the error from the destructor.
  auto responder = std::make_shared<ReplyResponder>(w->app_.main_loop(), w->weak_from_this(), w->document(),
                                                    command, reply, jsc_value_get_context(value));
  w->app_.on_invoke(*w, call, responder);
  return TRUE;
}

}  // namespace zarn::shell::detail
