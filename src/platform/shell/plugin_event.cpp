// "plugin:event|…": the pages' listeners and the events they send each other.

#include "base/json/write.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/core_plugins.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

// Serves listen, unlisten, emit and emit_to. The event name is checked before the command, so
// unlisten needs a valid one too, and an unknown command with a bad name is rejected instead of
// returning false.
bool event_plugin(AppImpl& app, std::string_view command, Invoke& call) {
  const Args args = Args::of(call);
  auto ok_null = [&] { call.responder->resolve("null"); };
  auto event = args.string("event");
  if (!event || !valid_event_name(*event)) return call.responder->reject("invalid event name"), true;
  const json::Value* target_arg = args.get("target");
  // A missing target reads as null, meaning any. A malformed one is refused only by listen and
  // emit_to.
  auto target = ListenTarget::from_json(target_arg ? *target_arg : json::Value());
  if (command == "listen") {
    auto handler = args.unsigned_integer("handler");
    if (!target || !handler) return call.responder->reject("invalid listen arguments"), true;
    // The listener is filed under the calling window, and the page hands the returned id back as
    // `eventId` to remove it.
    const auto id = app.events().listen(call.window_label, *event, *target, *handler);
    return call.responder->resolve(json::dump(json::Value(id))), true;
  }
  if (command == "unlisten") {
    auto id = args.unsigned_integer("eventId");
    if (!id) return call.responder->reject("invalid event id"), true;
    app.events().unlisten(call.window_label, *id);
    return ok_null(), true;
  }
  const json::Value* payload_arg = args.get("payload");
  const json::Value payload = payload_arg ? *payload_arg : json::Value();
  // A target passed to emit is ignored.
  if (command == "emit") return app.deliver(*event, payload, std::nullopt), ok_null(), true;
  if (command == "emit_to") {
    if (!target) return call.responder->reject("invalid event target"), true;
    // A target without a label passes nullopt, which makes this the same as emit.
    return app.deliver(*event, payload, target->label), ok_null(), true;
  }
  return false;
}

}  // namespace zarn::shell::detail
