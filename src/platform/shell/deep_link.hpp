#pragma once

// Deep links of the application's URL scheme. Here a link arrives as a command-line argument:
// of the first launch (kept for "plugin:deep-link|get_current") or of a second launch, handed
// over by the single-instance socket. Each batch of links raises the application-wide event
// "deep-link://new-url" with the JSON text of the URL list.

#include <functional>
#include <memory>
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

// Main thread. The handler gets the event's payload: the URL list as JSON text.
using Listener = std::function<void(AppHandle&, const std::string& payload)>;
void listen(Listener listener);
// Raises "deep-link://new-url" for `urls` (nothing when empty).
void dispatch(AppHandle& app, const std::vector<std::string>& urls);

// The links the process was started with.
void set_current(std::vector<std::string> urls);

// The plugin "deep-link": "get_current" answers the links of the first launch, or null.
std::unique_ptr<Plugin> plugin();

}  // namespace zarn::shell::deep_link
