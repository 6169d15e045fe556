/*
 * Picks deep links out of command-line arguments and hands them to registered listeners as JSON
 * text. `DeepLinks` keeps the startup links for the life of the object: the plugin reads them on
 * request, and `listen` schedules one delivery of them through `dispatch`. A mutex guards the
 * stored links and the listener list.
 */
#include "platform/shell/deep_link.hpp"

#include <utility>

#include "base/json/write.hpp"

namespace zarn::shell::deep_link {
namespace {

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(std::shared_ptr<DeepLinks> links) : links_(std::move(links)) {}
  std::string_view name() const override { return "deep-link"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "get_current") return false;
    auto current = links_->current();
    call.responder->resolve(current.empty() ? "null" : payload_of(current));
    return true;
  }

 private:
  std::shared_ptr<DeepLinks> links_;
};

}  // namespace

std::vector<std::string> links_in(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    // Needs at least one character after the colon: "zarn:x" passes, while "zarn:" and "zarnish:x"
    // do not.
    if (a.size() > kScheme.size() + 1 && a.starts_with(kScheme) && a[kScheme.size()] == ':') out.push_back(a);
  }
  return out;
}

std::string payload_of(const std::vector<std::string>& urls) {
  json::Value list = json::Value::array();
  for (const auto& u : urls) list.push_back(u);
  return json::dump(list);
}

DeepLinks::DeepLinks(std::vector<std::string> startup_links) : startup_(std::move(startup_links)) {}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return startup_;
}

void DeepLinks::listen(AppHandle& app, Listener listener) {
  bool deliver_startup = false;
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
    // The flag is set only when there are startup links, and under the lock, so just one
    // registration schedules their delivery.
    deliver_startup = !startup_.empty() && !std::exchange(startup_delivered_, true);
  }
  // From the loop, so the registering code has finished before the first link arrives.
  if (deliver_startup) app.main_loop().post([this, &app] { dispatch(app, current()); });
}

void DeepLinks::dispatch(AppHandle& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const std::string payload = payload_of(urls);
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Listeners are called on a copy with the lock released, so one of them may call `listen` or
    // `current` without deadlocking.
    listeners = listeners_;
  }
  for (auto& l : listeners) l(app, payload);
}

std::unique_ptr<Plugin> plugin(std::shared_ptr<DeepLinks> links) {
  return std::make_unique<DeepLinkPlugin>(std::move(links));
}

}  // namespace zarn::shell::deep_link
