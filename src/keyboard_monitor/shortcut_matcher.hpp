#pragma once

// The held-key state machine that decides when the recording shortcut was pressed. A key shortcut
// fires on a fresh press of its key while exactly its modifier families are held; a modifier-only
// shortcut arms when exactly its modifiers are held and fires when the last of them is released,
// unless another key, a button, a scroll or an extra family was used in between.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/event_tap/tap_types.hpp"
#include "settings/shortcut.hpp"

namespace zarn::keyboard_monitor {

namespace tap = platform::event_tap;

inline constexpr std::string_view kLogTarget = "zarn_lib::keyboard_monitor";

// The key a stored shortcut key name stands for, after lower-casing; none for any other name.
std::optional<tap::TapKey> shortcut_key_from_name(std::string_view name);

// The eight tracked modifier keys, and with caps lock the nine modifier-like ones.
bool is_tracked_modifier(tap::TapKey key);
bool is_modifier_like(tap::TapKey key);

// What one event did.
enum class Outcome { None, Fire };

class ShortcutMatcher {
 public:
  // Applies one event under `config` (the steps after the block gate and the reload). `repaired`
  // is set when the flags corrected the held modifiers.
  Outcome on_event(const settings::ShortcutConfig& config, const tap::TapEvent& event,
                   const tap::ModifierList& modifiers, bool& repaired);

  // Drops every held-key and held-button assumption.
  void clear();

  // The stuck-input sweep: drops the ordinary keys and every button; modifier-like keys stay for
  // the next event's flags to repair. Returns the dropped keys and the number of buttons.
  struct Dropped {
    std::vector<tap::TapKey> keys;
    std::size_t buttons = 0;
  };
  std::optional<Dropped> clear_stuck_input();

  bool any_modifier_down() const;
  bool has_extra_modifier(const std::vector<settings::ModifierKey>& modifiers) const;
  bool any_required_modifier_down(const std::vector<settings::ModifierKey>& modifiers) const;
  bool all_required_modifiers_down(const std::vector<settings::ModifierKey>& modifiers) const;
  bool has_other_non_modifier(tap::TapKey key) const;

  bool armed() const { return armed_; }
  bool spoiled() const { return spoiled_; }
  const std::unordered_set<tap::TapKey, tap::TapKeyHash>& held_keys() const { return held_keys_; }

 private:
  bool any_ordinary_held() const;
  void reconcile_modifiers(const tap::ModifierList& modifiers, std::optional<tap::TapKey> event_key,
                           bool modifier_release, bool& repaired, bool& disarm);
  Outcome key_shortcut(const settings::ShortcutConfig& config, bool down, bool fresh, tap::TapKey key);
  Outcome modifier_only(const settings::ShortcutConfig& config, const tap::TapEvent& event);

  std::optional<settings::ShortcutConfig> active_config_;
  std::unordered_set<tap::TapKey, tap::TapKeyHash> held_keys_;
  std::unordered_set<int> held_buttons_;
  bool armed_ = false;
  bool spoiled_ = false;
};

}  // namespace zarn::keyboard_monitor
