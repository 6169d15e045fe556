// "autostart": registered under its name with the arguments a login start passes; it answers no
// command, as launch at login is the settings module's.

#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

class Autostart final : public Plugin {
 public:
  explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "autostart"; }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Plugin> autostart(std::vector<std::string> args) {
  return std::make_unique<Autostart>(std::move(args));
}

}  // namespace zarn::shell::plugins
