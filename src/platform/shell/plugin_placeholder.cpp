// A plugin registered under its name that answers no command.

#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

class Placeholder final : public Plugin {
 public:
  explicit Placeholder(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Plugin> placeholder(std::string name) {
  return std::make_unique<Placeholder>(std::move(name));
}

}  // namespace zarn::shell::plugins
