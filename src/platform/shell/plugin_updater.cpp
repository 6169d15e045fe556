// "plugin:updater|…": each command handed to the update module, its answer passed on when it comes.

#include "platform/shell/plugins.hpp"

namespace zarn::shell::plugins {

namespace {

// Maps each command to one operation of the update backend and starts it. The callback holds its
// own share of the responder, so the page can be answered after handle has returned. A successful
// answer is passed on as it stands, so the backend must supply text the page can read as JSON.
class Updater final : public Plugin {
 public:
  explicit Updater(std::shared_ptr<UpdaterBackend> backend) : backend_(std::move(backend)) {}
  std::string_view name() const override { return "updater"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    void (UpdaterBackend::*op)(UpdaterBackend::Done) = nullptr;
    if (command == "check") {
      op = &UpdaterBackend::check;
    } else if (command == "download") {
      op = &UpdaterBackend::download;
    } else if (command == "install" || command == "download_and_install") {
      op = &UpdaterBackend::install;
    } else {
      return false;
    }
    // Tested after the name, so an unknown command returns false whether or not there is a
    // backend.
    if (!backend_) return call.responder->reject("the updater is not available"), true;
    ((*backend_).*op)([responder = call.responder](Result<std::string> answer) {
      if (answer) {
        responder->resolve(std::move(*answer));
      } else {
        responder->reject(std::move(answer.error()));
      }
    });
    return true;
  }

 private:
  std::shared_ptr<UpdaterBackend> backend_;
};

}  // namespace

std::unique_ptr<Plugin> updater(std::shared_ptr<UpdaterBackend> backend) {
  return std::make_unique<Updater>(std::move(backend));
}

}  // namespace zarn::shell::plugins
