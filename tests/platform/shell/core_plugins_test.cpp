#include "platform/shell/core_plugins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json/write.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {
namespace {

class Answer final : public InvokeResponder {
 public:
  void resolve(std::string v) override { value = std::move(v); }
  void reject(std::string m) override { error = std::move(m); }
  std::optional<std::string> value, error;
};

struct Case {
  std::string_view plugin, command, payload;
  bool taken;
  // The resolved JSON text, or the rejection; neither when the command is not taken.
  std::optional<std::string> value, error;
};

// The shell's own plugins, looked up by name as a page's call names them, on an application
// that has not started: no windows, no display.
TEST(CorePlugins, each_name_reaches_its_handler_and_a_command_it_does_not_know_is_left_unanswered) {
  AppImpl app(generate_context().value(), {}, {}, {});
  const std::string version = json::dump(json::Value(app.context().package.version));
  const Case cases[] = {
      {"app", "version", "{}", true, version, {}},
      {"app", "supports_multiple_windows", "{}", true, "true", {}},
      {"app", "nothing", "{}", false, {}, {}},
      {"path", "join", R"({"paths":["/a","b"]})", true, R"("/a/b")", {}},
      {"path", "nothing", R"({"path":"/"})", false, {}, {}},
      {"event", "emit", R"({"event":"ping"})", true, "null", {}},
      {"event", "emit", "{}", true, {}, "invalid event name"},
      {"event", "nothing", R"({"event":"ping"})", false, {}, {}},
      {"window", "get_all_windows", "{}", true, "[]", {}},
      {"webview", "get_all_webviews", "{}", true, "[]", {}},
      {"window", "show", R"({"label":"app"})", true, {}, "window not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + "|" + std::string(c.command) + " " + std::string(c.payload));
    CoreHandler handler = core_plugin(c.plugin);
    ASSERT_NE(handler, nullptr);
    auto answer = std::make_shared<Answer>();
    Invoke call{.command = "plugin:" + std::string(c.plugin) + "|" + std::string(c.command),
                .payload = {InvokePayload::Kind::Json, std::string(c.payload)},
                .window_label = "app",
                .document = 1,
                .origin = "zarn-app://localhost",
                .responder = answer};
    EXPECT_EQ(handler(app, c.command, call), c.taken);
    EXPECT_EQ(answer->value, c.value);
    EXPECT_EQ(answer->error, c.error);
  }
  // Registered plugins and unknown names are not the shell's own.
  for (std::string_view name : {"fs", "log", "nothing", "", "App"})
    EXPECT_EQ(core_plugin(name), nullptr) << name;
}

}  // namespace
}  // namespace zarn::shell::detail
