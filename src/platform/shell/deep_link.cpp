#include "platform/shell/deep_link.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

namespace zarn::shell::deep_link {
namespace {

std::mutex g_mutex;
std::vector<Listener> g_listeners;
std::vector<std::string> g_current;

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "get_current") return false;
    std::lock_guard lock(g_mutex);
    call.responder->resolve(g_current.empty() ? "null" : nlohmann::json(g_current).dump());
    return true;
  }
};

}  // namespace

std::vector<std::string> links_in(std::span<const std::string> args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a.size() > kScheme.size() + 1 && a.starts_with(kScheme) && a[kScheme.size()] == ':') out.push_back(a);
  }
  return out;
}

void listen(Listener listener) {
  std::lock_guard lock(g_mutex);
  g_listeners.push_back(std::move(listener));
}

void dispatch(AppHandle& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const std::string payload =
      nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(g_mutex);
    listeners = g_listeners;
  }
  for (auto& l : listeners) l(app, payload);
}

void set_current(std::vector<std::string> urls) {
  std::lock_guard lock(g_mutex);
  g_current = std::move(urls);
}

std::unique_ptr<Plugin> plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace zarn::shell::deep_link
