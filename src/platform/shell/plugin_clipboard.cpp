// "plugin:clipboard-manager|write_text": the pages copy text through the same pasteboard the
// paste flow uses, so a copy from a page is what the next snapshot sees.

#include "platform/pasteboard/pasteboard.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

class Clipboard final : public Plugin {
 public:
  explicit Clipboard(platform::pasteboard::Pasteboard& pasteboard) : pasteboard_(pasteboard) {}
  std::string_view name() const override { return "clipboard-manager"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "write_text") return false;
    auto text = Args::of(call).string("text");
    if (!text) {
      call.responder->reject("invalid args `text` for command `write_text`: a text is required");
      return true;
    }
    if (auto written = pasteboard_.write_text(*text); !written) {
      call.responder->reject(written.error());
    } else {
      call.responder->resolve("null");
    }
    return true;
  }

 private:
  platform::pasteboard::Pasteboard& pasteboard_;
};

}  // namespace

std::unique_ptr<Plugin> clipboard() { return placeholder("clipboard-manager"); }
std::unique_ptr<Plugin> clipboard(platform::pasteboard::Pasteboard& pasteboard) {
  return std::make_unique<Clipboard>(pasteboard);
}

}  // namespace zarn::shell::plugins
