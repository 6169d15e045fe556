// "plugin:opener|…": addresses inside the opener scope and files to reveal, handed to the desktop.

#include <filesystem>

#include "platform/opener/opener.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

namespace stdfs = std::filesystem;

// Hands web addresses and files to the desktop for the pages. An address must pass the
// capability's check before it is opened; a path to reveal must be absolute and exist. A desktop
// call that fails rejects the command with its own error.
class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    const Args args = Args::of(call);
    if (command == "open_url") {
      auto url = args.string("url");
      if (!url) return call.responder->reject("missing url"), true;
      if (!app.context().capability.url_allowed(*url))
        return call.responder->reject("Not allowed to open url " + *url), true;
      if (auto r = opener::open(*url); !r) return call.responder->reject(r.error()), true;
      return call.responder->resolve("null"), true;
    }
    if (command == "reveal_item_in_dir") {
      std::vector<std::string> items;
      // Both forms may come in one call; the single path is then revealed first.
      if (auto one = args.string("path")) items.push_back(*one);
      if (auto many = args.strings("paths")) items.insert(items.end(), many->begin(), many->end());
      if (items.empty()) return call.responder->reject("missing path"), true;
      // Each item is checked just before it is revealed, so a bad second path rejects the call
      // after the first has been shown. With the error code, a failed lookup reads as missing
      // instead of throwing.
      for (const auto& item : items) {
        std::error_code ec;
        if (!stdfs::path(item).is_absolute() || !stdfs::exists(item, ec))
          return call.responder->reject("path does not exist: " + item), true;
        if (auto r = opener::reveal(item); !r) return call.responder->reject(r.error()), true;
      }
      return call.responder->resolve("null"), true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }

}  // namespace zarn::shell::plugins
