// "plugin:log|log" from the pages into the log facade, and the facade's web target as "log://log".

#include "base/logging/log.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

// Carries log lines both ways: a page's "log" command goes into the log facade marked "webview",
// and what the facade gives its web sink goes out through the app as an event. The sink holds a
// reference to the app, so the app must outlive it; the destructor takes the sink out again.
class Log final : public Plugin {
 public:
  ~Log() override { logging::set_web_sink({}); }
  std::string_view name() const override { return "log"; }

  void setup(AppHandle& app) override {
    logging::set_web_sink([&app](std::string message, int level) {
      app.send(json::EventMessage::of(LogLineEvent{std::move(message), level}));
    });
  }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "log") return false;
    const Args args = Args::of(call);
    // The pages number levels 1 trace … 5 error.
    static constexpr logging::Level levels[] = {logging::Level::Trace, logging::Level::Debug,
                                                logging::Level::Info, logging::Level::Warn,
                                                logging::Level::Error};
    // A missing level counts as 3, info, while one that is no integer becomes 0 and is refused.
    // The range check also guards the table below, where level 5 reads index 4.
    const std::int64_t n = args.has("level") ? args.integer("level").value_or(0) : 3;
    if (n < 1 || n > 5) return call.responder->reject("invalid log level"), true;
    auto message = args.string("message");
    if (!message) return call.responder->reject("invalid log message"), true;
    logging::log_message(levels[n - 1], "webview", *message);
    call.responder->resolve("null");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> log() { return std::make_unique<Log>(); }

}  // namespace zarn::shell::plugins
