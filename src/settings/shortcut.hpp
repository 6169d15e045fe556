#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/result/result.hpp"

namespace zarn::settings {

enum class ModifierKey { Control, Option, Command, Shift, Hyper };

// JSON texts "control", "option", "command", "shift", "hyper", exactly; json::enum_name and
// json::enum_from_name give the same names.
constexpr auto describe(json::Tag<ModifierKey>) {
  return json::enumeration<ModifierKey>("ModifierKey", {{"control", ModifierKey::Control},
                                                        {"option", ModifierKey::Option},
                                                        {"command", ModifierKey::Command},
                                                        {"shift", ModifierKey::Shift},
                                                        {"hyper", ModifierKey::Hyper}});
}

struct ShortcutConfig {
  std::vector<ModifierKey> modifiers{ModifierKey::Control, ModifierKey::Option};
  // Stored exactly as given; the matcher owns the vocabulary of key names.
  std::optional<std::string> key;

  friend bool operator==(const ShortcutConfig&, const ShortcutConfig&) = default;
};

// Diagnostic form for log lines.
std::string describe(const ShortcutConfig& config);

// Nothing, or the first failing rule's message.
Result<void> validate(const ShortcutConfig& config);

// The live shortcut that the keyboard matcher reads. The matcher polls `version()` on every
// keyboard event without locking and takes a `snapshot()` only when the number moved.
class SharedShortcutConfig {
 public:
  explicit SharedShortcutConfig(ShortcutConfig initial) : config_(std::move(initial)) {}

  // Our lock cannot be left broken (replacing the value cannot fail halfway), so this always
  // succeeds; the error side stays so callers handle "shortcut config lock poisoned" as a result.
  Result<void> store(ShortcutConfig config);

  // The version is read before the copy: a reader may pair a newer shortcut with an older number
  // and then take one extra snapshot, but never misses a change.
  std::pair<ShortcutConfig, std::uint64_t> snapshot() const;

  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex lock_;
  ShortcutConfig config_;
  std::atomic<std::uint64_t> version_{0};
};

// {"modifiers": [...], "key": ...}, "key" only when there is one. Reading needs "modifiers";
// a missing or null "key" is no key.
constexpr auto describe(json::Tag<ShortcutConfig>) {
  return json::record<ShortcutConfig>("ShortcutConfig", json::field("modifiers", &ShortcutConfig::modifiers),
                                      json::field("key", &ShortcutConfig::key).omit_when_none());
}

}  // namespace zarn::settings
