// "plugin:app|…": what the pages may ask about the application itself.

#include "base/json/write.hpp"
#include "platform/shell/core_plugins.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

// True means the call has been answered here; false leaves the responder untouched for the caller.
// Each return uses the comma operator to answer first and then yield true.
bool app_plugin(AppImpl& app, std::string_view command, Invoke& call) {
  auto ok = [&](const json::Value& v) { call.responder->resolve(json::dump(v)); };
  const auto& package = app.context().package;
  if (command == "version" || command == "shell_version") return ok(package.version), true;
  if (command == "name") return ok(package.product_name), true;
  if (command == "identifier") return ok(package.identifier), true;
  // Answered with null, so no bundle type is reported.
  if (command == "bundle_type") return ok(nullptr), true;
  if (command == "supports_multiple_windows") return ok(true), true;
  // Acknowledged only: nothing is registered or removed.
  if (command == "register_listener" || command == "remove_listener")
    return call.responder->resolve("null"), true;
  return false;
}

}  // namespace zarn::shell::detail
