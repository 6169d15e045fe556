/*
 * Keeps the table of page listeners and picks out those an event reaches. Registrations, removals
 * and lookups share one list behind one mutex, and a lookup hands back copies, so the caller can
 * deliver to pages after the lock is released.
 */
#include "platform/shell/events.hpp"

#include <algorithm>

namespace zarn::shell {

std::optional<ListenTarget> ListenTarget::from_json(const json::Value& j) {
  // An empty ListenTarget means any target, while nullopt means the form was not understood;
  // callers must keep the two apart.
  if (j.is_null()) return ListenTarget{};
  if (j.is_string()) return ListenTarget{j.as_string()};
  const json::Value* kind = j.find("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  if (kind->as_string() == "Any" || kind->as_string() == "App") return ListenTarget{};
  const json::Value* label = j.find("label");
  if (!label || !label->is_string()) return std::nullopt;
  // The kind itself is dropped: the plain string "main" and an object of another kind with label
  // "main" give the same target.
  return ListenTarget{label->as_string()};
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t EventRegistry::listen(std::string window, std::string event, ListenTarget target,
                                    std::uint64_t handler) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  listeners_.push_back({id, std::move(window), std::move(event), std::move(target), handler});
  return id;
}

void EventRegistry::unlisten(std::string_view window, std::uint64_t id) {
  std::lock_guard lock(mu_);
  // The window must match as well as the id, so one page cannot remove another window's listener.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.window == window; });
}

void EventRegistry::forget_window(std::string_view window) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<Listener> EventRegistry::recipients(std::string_view event,
                                                const std::optional<std::string>& to_label) const {
  std::lock_guard lock(mu_);
  std::vector<Listener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // Skipped only when both sides carry a label and the labels differ.
    if (to_label && l.target.label && *l.target.label != *to_label) continue;
    out.push_back(l);
  }
  return out;
}

}  // namespace zarn::shell
