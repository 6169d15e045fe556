#include "settings/shortcut.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace zarn::settings {

namespace {
constexpr std::array<std::string_view, 5> kModifierNames{"control", "option", "command", "shift", "hyper"};

bool contains(const std::vector<ModifierKey>& list, ModifierKey key) {
  return std::ranges::find(list, key) != list.end();
}
}  // namespace

std::string_view modifier_name(ModifierKey key) { return kModifierNames[static_cast<std::size_t>(key)]; }

std::optional<ModifierKey> modifier_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kModifierNames.size(); ++i) {
    if (kModifierNames[i] == name) return static_cast<ModifierKey>(i);
  }
  return std::nullopt;
}

std::string describe(const ShortcutConfig& config) {
  std::string out = "ShortcutConfig { modifiers: [";
  for (std::size_t i = 0; i < config.modifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += modifier_name(config.modifiers[i]);
  }
  out += "], key: ";
  out += config.key ? "Some(\"" + *config.key + "\")" : std::string("None");
  out += " }";
  return out;
}

std::expected<void, std::string> validate(const ShortcutConfig& config) {
  const auto& mods = config.modifiers;
  const bool has_hyper = contains(mods, ModifierKey::hyper);
  if (!has_hyper) {
    if (!config.key && mods.size() < 2) {
      return std::unexpected("Modifier-only shortcut must include at least 2 modifiers");
    }
    if (config.key && mods.empty()) {
      return std::unexpected("Shortcut with a key must include at least 1 modifier");
    }
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (std::count(mods.begin() + static_cast<std::ptrdiff_t>(i) + 1, mods.end(), mods[i]) > 0) {
      return std::unexpected("Shortcut cannot have duplicate modifiers");
    }
  }
  if (has_hyper && mods.size() > 1) {
    return std::unexpected("Hyper cannot be combined with other modifiers");
  }
  if (!contains(mods, ModifierKey::control) && !contains(mods, ModifierKey::command) && !has_hyper) {
    return std::unexpected("Shortcut must include Control, Command, or Hyper");
  }
  return {};
}

std::expected<void, std::string> SharedShortcutConfig::store(ShortcutConfig config) {
  std::unique_lock guard(lock_);
  config_ = std::move(config);
  version_.fetch_add(1, std::memory_order_seq_cst);
  return {};
}

std::pair<ShortcutConfig, std::uint64_t> SharedShortcutConfig::snapshot() const {
  const std::uint64_t seen = version_.load(std::memory_order_acquire);
  std::shared_lock guard(lock_);
  return {config_, seen};
}

}  // namespace zarn::settings

namespace zarn::settings {

json::Value write_json(ModifierKey key) { return json::Value(modifier_name(key)); }

json::Result<ModifierKey> read_json(const json::Value& v, json::Tag<ModifierKey>) {
  auto index = json::read_variant_index(v, kModifierNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ModifierKey>(*index);
}

}  // namespace zarn::settings
