#pragma once

// Which page listeners an event reaches. Pages register a listener for an event name and a
// target; an event sent to every window reaches all of them, and one sent to a label reaches
// the listeners of that label and those that take any target.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace zarn::shell {

struct ListenTarget {
  std::optional<std::string> label;  // nullopt: any target
  // From the pages' form: {"kind": "Any"} or {"kind": "...", "label": "app"}; null is any.
  static std::optional<ListenTarget> from_json(const json::Value& j);
};

struct Listener {
  std::uint64_t id;
  std::string window;  // the window whose page listens
  std::string event;
  ListenTarget target;
  std::uint64_t handler;  // the page's callback id
};

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

class EventRegistry {
 public:
  std::uint64_t listen(std::string window, std::string event, ListenTarget target, std::uint64_t handler);
  void unlisten(std::string_view window, std::uint64_t id);
  // A page went away or reloaded: its listeners go with it.
  void forget_window(std::string_view window);
  // The listeners an event reaches; `to_label` nullopt means every window.
  std::vector<Listener> recipients(std::string_view event, const std::optional<std::string>& to_label) const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace zarn::shell
