// "plugin:macos-permissions|check_…_permission" and "request_…": answered by the probe the assembly hands in.

#include "platform/shell/args.hpp"
#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

// Answers the pages' permission questions through the probe given at construction. A check passes
// on the page's prompt flag and returns the probe's answer; a request makes the probe prompt and
// returns null whatever it says.
class Permissions final : public Plugin {
 public:
  explicit Permissions(PermissionProbe probe) : probe_(std::move(probe)) {}
  std::string_view name() const override { return "macos-permissions"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    const bool check = command.starts_with("check_"), request = command.starts_with("request_");
    if ((!check && !request) || !command.ends_with("_permission")) return false;
    std::string_view permission = command.substr(check ? 6 : 8);
    permission.remove_suffix(11);
    if (check) {
      const bool prompt = Args::of(call).flag("prompt");
      // Without a probe each permission counts as granted, so a page that waits for one can go on.
      call.responder->resolve(probe_ ? (probe_(permission, prompt) ? "true" : "false") : "true");
    } else {
      // The result is dropped; a page learns the outcome by a later check.
      if (probe_) probe_(permission, true);
      call.responder->resolve("null");
    }
    return true;
  }

 private:
  PermissionProbe probe_;
};

}  // namespace

std::unique_ptr<Plugin> permissions(PermissionProbe probe) {
  return std::make_unique<Permissions>(std::move(probe));
}

}  // namespace zarn::shell::plugins
