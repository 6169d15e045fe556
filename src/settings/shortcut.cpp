/*
 * Checks and prints shortcut settings and guards the live copy shared between threads. Replacing
 * the shortcut takes the exclusive lock and raises the version; copying it takes the shared lock,
 * so readers do not block one another.
 */
#include "settings/shortcut.hpp"

#include <algorithm>
#include <mutex>

#include "base/result/result.hpp"

namespace zarn::settings {

namespace {
bool contains(const std::vector<ModifierKey>& list, ModifierKey key) {
  return std::ranges::find(list, key) != list.end();
}
}  // namespace

std::string describe(const ShortcutConfig& config) {
  std::string out = "ShortcutConfig { modifiers: [";
  for (std::size_t i = 0; i < config.modifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::enum_name(config.modifiers[i]);
  }
  out += "], key: ";
  out += config.key ? "Some(\"" + *config.key + "\")" : std::string("None");
  out += " }";
  return out;
}

Result<void> validate(const ShortcutConfig& config) {
  const auto& mods = config.modifiers;
  const bool has_hyper = contains(mods, ModifierKey::Hyper);
  if (!has_hyper) {
    // {Control} alone fails here and {Control, Shift} passes, while Hyper on its own skips both
    // size checks.
    if (!config.key && mods.size() < 2) {
      return std::unexpected("Modifier-only shortcut must include at least 2 modifiers");
    }
    if (config.key && mods.empty()) {
      return std::unexpected("Shortcut with a key must include at least 1 modifier");
    }
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // Counts from the next position on, so {Control, Shift, Control} fails at its first element.
    if (std::count(mods.begin() + static_cast<std::ptrdiff_t>(i) + 1, mods.end(), mods[i]) > 0) {
      return std::unexpected("Shortcut cannot have duplicate modifiers");
    }
  }
  if (has_hyper && mods.size() > 1) {
    return std::unexpected("Hyper cannot be combined with other modifiers");
  }
  // Catches {Option, Shift}, which meets the size rules above.
  if (!contains(mods, ModifierKey::Control) && !contains(mods, ModifierKey::Command) && !has_hyper) {
    return std::unexpected("Shortcut must include Control, Command, or Hyper");
  }
  return {};
}

Result<void> SharedShortcutConfig::store(ShortcutConfig config) {
  std::unique_lock guard(lock_);
  config_ = std::move(config);
  // Raised while the lock is still held: a reader that sees the new number then waits for the lock
  // and cannot copy the old shortcut.
  version_.fetch_add(1, std::memory_order_seq_cst);
  return {};
}

std::pair<ShortcutConfig, std::uint64_t> SharedShortcutConfig::snapshot() const {
  const std::uint64_t seen = version_.load(std::memory_order_acquire);
  std::shared_lock guard(lock_);
  return {config_, seen};
}

}  // namespace zarn::settings
