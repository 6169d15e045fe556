#pragma once

// Deep links of the application's URL scheme. Here a link arrives as a command-line argument:
// of the first launch (kept for "plugin:deep-link|get_current" and handed to the listener once
// it registers) or of a second launch, handed over by the single-instance socket. Each batch of
// links raises the application-wide event "deep-link://new-url" with the JSON text of the URL
// list.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace zarn::shell::deep_link {

inline constexpr std::string_view kScheme = "zarn";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The arguments that are links of the scheme, in order.
std::vector<std::string> links_in(std::span<const std::string> args);

// The handler gets the event's payload: the URL list as JSON text.
using Listener = std::function<void(AppHandle&, const std::string& payload)>;

// One per application, built by the composition root with the links the process was started
// with and passed to the plugin and to whoever listens.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> startup_links = {});

  // The links the process was started with.
  std::vector<std::string> current() const;

  // Main thread. Registers the handler of "deep-link://new-url". The links the process was
  // started with reach the first handler too, from the loop right after it registered, as a
  // link forwarded by a second launch would.
  void listen(AppHandle& app, Listener listener);

  // Raises "deep-link://new-url" for `urls` (nothing when empty).
  void dispatch(AppHandle& app, const std::vector<std::string>& urls);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> startup_;
  bool startup_delivered_ = false;
  std::vector<Listener> listeners_;
};

// The plugin "deep-link": "get_current" answers the links of the first launch, or null.
std::unique_ptr<Plugin> plugin(std::shared_ptr<DeepLinks> links);

// The URL list as the event's payload text.
std::string payload_of(const std::vector<std::string>& urls);

}  // namespace zarn::shell::deep_link
