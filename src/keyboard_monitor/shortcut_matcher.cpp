/*
 * Decides, one input event at a time, whether a configured shortcut has just been triggered.
 * on_event() first corrects the held modifiers from the list that comes with the event and resets
 * the state if the config differs from the last one, then applies the event to the held sets. Key
 * events go on to key_shortcut() when the config names a key and to modifier_only() when it does
 * not; both judge the held sets as they stand after the event. armed_ and spoiled_ carry a
 * modifier-only chord from one event to the next and are never both true. Events must be passed in
 * the order they happened, because each verdict depends on what earlier ones left behind.
 */
#include "keyboard_monitor/shortcut_matcher.hpp"

#include <algorithm>
#include <array>

#include "base/text/case.hpp"

namespace zarn::keyboard_monitor {

namespace {

using settings::ModifierKey;
using tap::KeyId;
using tap::TapKey;

// One modifier as settings know it, tied to the two physical keys that can satisfy it. Either side
// counts, and the matching code treats left and right as equal.
struct Family {
  ModifierKey modifier;
  TapKey left;
  TapKey right;
};

// The eight keys treated as tracked modifiers. Hyper has no row because it is not a family of its
// own: required() expands it to all four rows. Caps lock is absent too, which is why it can
// neither satisfy nor disturb a shortcut.
constexpr std::array<Family, 4> kFamilies{{
    {ModifierKey::Control, TapKey::named(KeyId::ControlLeft), TapKey::named(KeyId::ControlRight)},
    {ModifierKey::Option, TapKey::named(KeyId::Alt), TapKey::named(KeyId::AltGr)},
    {ModifierKey::Command, TapKey::named(KeyId::MetaLeft), TapKey::named(KeyId::MetaRight)},
    {ModifierKey::Shift, TapKey::named(KeyId::ShiftLeft), TapKey::named(KeyId::ShiftRight)},
}};

// A linear search; an empty list contains nothing, so a shortcut without modifiers requires no
// family.
bool has(const std::vector<ModifierKey>& list, ModifierKey m) {
  return std::ranges::find(list, m) != list.end();
}

// Hyper in the list makes this true for each family, whatever else is listed. With {Command} only
// the MetaLeft/MetaRight row is required; with {Hyper} all four rows are.
bool required(const std::vector<ModifierKey>& list, const Family& f) {
  return has(list, ModifierKey::Hyper) || has(list, f.modifier);
}

// Finds the row that holds the key on either side. The pointer refers into the constant table, so
// it stays valid for the whole run; null means the key is not a tracked modifier, as for letters
// and caps lock.
const Family* family_of(TapKey key) {
  for (const Family& f : kFamilies) {
    if (f.left == key || f.right == key) return &f;
  }
  return nullptr;
}

}  // namespace

// Letters and digits are computed from their offset, and other names come from a table. No name
// leads to a modifier key, so key_shortcut() can never have a modifier as its target. An empty
// name matches nothing and gives nullopt.
std::optional<TapKey> shortcut_key_from_name(std::string_view name) {
  const std::string lower = text::to_lower(name);
  // Only one-byte names can be a letter or digit. Single punctuation marks also enter here, fail
  // both range checks and fall through to the table.
  if (lower.size() == 1) {
    const char c = lower[0];
    // Relies on the enumerators from KeyA to KeyZ being consecutive and in alphabetical order: "C"
    // becomes "c", c - 'a' is 2, and the result is the second enumerator after KeyA.
    if (c >= 'a' && c <= 'z')
      return TapKey::named(static_cast<KeyId>(static_cast<int>(KeyId::KeyA) + (c - 'a')));
    // The same arithmetic for digits, which needs Num0 to Num9 to be consecutive: "7" gives Num0 +
    // 7.
    if (c >= '0' && c <= '9')
      return TapKey::named(static_cast<KeyId>(static_cast<int>(KeyId::Num0) + (c - '0')));
  }
  // Names must be written in lower case here, since they are compared with the lower-cased input;
  // an entry with a capital could never match.
  static constexpr std::pair<std::string_view, KeyId> kNames[] = {
      {" ", KeyId::Space},
      {"-", KeyId::Minus},
      {"=", KeyId::Equal},
      {"[", KeyId::LeftBracket},
      {"]", KeyId::RightBracket},
      {";", KeyId::SemiColon},
      {"'", KeyId::Quote},
      {"\\", KeyId::BackSlash},
      {",", KeyId::Comma},
      {".", KeyId::Dot},
      {"/", KeyId::Slash},
      {"`", KeyId::BackQuote},
      {"f1", KeyId::F1},
      {"f2", KeyId::F2},
      {"f3", KeyId::F3},
      {"f4", KeyId::F4},
      {"f5", KeyId::F5},
      {"f6", KeyId::F6},
      {"f7", KeyId::F7},
      {"f8", KeyId::F8},
      {"f9", KeyId::F9},
      {"f10", KeyId::F10},
      {"f11", KeyId::F11},
      {"f12", KeyId::F12},
      {"tab", KeyId::Tab},
      {"enter", KeyId::Return},
      {"delete", KeyId::Delete},
      {"backspace", KeyId::Backspace},
      {"arrowup", KeyId::UpArrow},
      {"arrowdown", KeyId::DownArrow},
      {"arrowleft", KeyId::LeftArrow},
      {"arrowright", KeyId::RightArrow},
  };
  // An exact comparison over the whole table, so near names do not match: "Enter" is found as
  // "enter", while "return" is not listed and ends in nullopt.
  for (auto [n, id] : kNames) {
    if (n == lower) return TapKey::named(id);
  }
  return std::nullopt;
}

// True for either side of the four families. Caps lock is excluded, so holding it does not keep a
// chord alive in any_modifier_down().
bool is_tracked_modifier(TapKey key) { return family_of(key) != nullptr; }
// Adds caps lock to the tracked modifiers. The checks for ordinary keys use this wider test, so a
// held caps lock does not block a key shortcut, spoil a modifier-only chord or get dropped by
// clear_stuck_input().
bool is_modifier_like(TapKey key) {
  return is_tracked_modifier(key) || key == TapKey::named(KeyId::CapsLock);
}

// active_config_ is left as it is, so the next event under the same config does not cause a second
// reset. Modifiers that are still physically down return through reconcile_modifiers() on the next
// event.
void ShortcutMatcher::clear() {
  held_keys_.clear();
  held_buttons_.clear();
  armed_ = false;
  spoiled_ = false;
}

// Marks the end of a chord: once this is false, armed_ and spoiled_ can be reset for the next one.
// It looks at all four families, not only those the shortcut requires.
bool ShortcutMatcher::any_modifier_down() const {
  return std::ranges::any_of(held_keys_, [](TapKey k) { return is_tracked_modifier(k); });
}

// Finds a held key that is neither a tracked modifier nor caps lock. Such a key keeps a
// modifier-only shortcut from arming and spoils one already begun.
bool ShortcutMatcher::any_ordinary_held() const {
  return std::ranges::any_of(held_keys_, [](TapKey k) { return !is_modifier_like(k); });
}

// True when a family outside the shortcut is held on either side. With {Control} required, holding
// ControlLeft and ShiftRight gives true; holding both Control keys gives false, because they
// belong to one required family.
bool ShortcutMatcher::has_extra_modifier(const std::vector<ModifierKey>& modifiers) const {
  // Hyper requires all four families, so no tracked modifier can be extra.
  if (has(modifiers, ModifierKey::Hyper)) return false;
  return std::ranges::any_of(kFamilies, [&](const Family& f) {
    return (held_keys_.contains(f.left) || held_keys_.contains(f.right)) && !required(modifiers, f);
  });
}

// True from the first required key pressed until the last one is released. modifier_only() uses it
// both to tell that a chord is in progress and, once it turns false on a release, that the chord
// has ended.
bool ShortcutMatcher::any_required_modifier_down(const std::vector<ModifierKey>& modifiers) const {
  return std::ranges::any_of(kFamilies, [&](const Family& f) {
    return required(modifiers, f) && (held_keys_.contains(f.left) || held_keys_.contains(f.right));
  });
}

// Each required family needs at least one side down; families not required are skipped. With an
// empty list the answer is true, which lets a key shortcut without modifiers pass this test on the
// bare key.
bool ShortcutMatcher::all_required_modifiers_down(const std::vector<ModifierKey>& modifiers) const {
  return std::ranges::all_of(kFamilies, [&](const Family& f) {
    return !required(modifiers, f) || held_keys_.contains(f.left) || held_keys_.contains(f.right);
  });
}

// The pressed key is already in held_keys_ when key_shortcut() asks, so it has to be left out or
// each press would count as its own obstacle.
bool ShortcutMatcher::has_other_non_modifier(TapKey key) const {
  return std::ranges::any_of(held_keys_, [&](TapKey k) { return k != key && !is_modifier_like(k); });
}

// Makes the tracked modifiers in held_keys_ agree with the list delivered with the event, which
// heals presses and releases that were never seen. A difference in the event's own key is expected
// and not reported; a difference in another key sets repaired. Both output flags are only ever
// raised here, so the caller must start them at false.
void ShortcutMatcher::reconcile_modifiers(const tap::ModifierList& modifiers, std::optional<TapKey> event_key,
                                          bool modifier_release, bool& repaired, bool& disarm) {
  for (auto it = held_keys_.begin(); it != held_keys_.end();) {
    if (is_tracked_modifier(*it) && !modifiers.contains(*it)) {
      // For a pointer event event_key is empty, and an empty optional differs from any key, so
      // each stale modifier then counts as a repair.
      if (*it != event_key) {
        repaired = true;
        // A stale modifier found during another modifier's release does not disarm, so the chord
        // can still finish. Suppose Control and Option are armed and the Control release was
        // missed: the Option release arrives with an empty list, both keys are dropped, armed_
        // stays true and modifier_only() can fire. On other events the chord's end went unseen,
        // and it must not fire late.
        if (!modifier_release) disarm = true;
      }
      // erase() returns the next valid iterator; advancing the erased one would be undefined
      // behaviour.
      it = held_keys_.erase(it);
    } else {
      ++it;
    }
  }
  for (TapKey k : modifiers) {
    // insert() reports true only for a key that was not yet held. A modifier found this way was
    // pressed unseen, so what happened since is unknown and the chord is disarmed. The event's own
    // key is added without a report, because this event is its press.
    if (held_keys_.insert(k).second && k != event_key) {
      repaired = true;
      disarm = true;
    }
  }
}

// The order of steps matters: modifiers are corrected first, then the config is compared, then the
// event is applied, and only then is the shortcut judged. repaired is set to true when needed but
// never to false, so the caller has to initialise it.
Outcome ShortcutMatcher::on_event(const settings::ShortcutConfig& config, const tap::TapEvent& event,
                                  const tap::ModifierList& modifiers, bool& repaired) {
  // Stays empty for button and scroll events, which have no key for reconcile_modifiers() to
  // exempt.
  std::optional<TapKey> key;
  if (auto* d = std::get_if<tap::KeyDown>(&event)) key = d->key;
  if (auto* u = std::get_if<tap::KeyUp>(&event)) key = u->key;
  // The dereference is valid because && evaluates it only for a KeyUp, and the line above has then
  // filled key.
  const bool modifier_release = std::holds_alternative<tap::KeyUp>(event) && is_tracked_modifier(*key);

  bool disarm = false;
  reconcile_modifiers(modifiers, key, modifier_release, repaired, disarm);
  if (disarm) armed_ = false;
  // With all tracked modifiers up the old chord is over, so its spoiled mark goes. armed_ must
  // survive this point: when the last modifier is released, reconcile_modifiers() may already have
  // removed it from held_keys_, and modifier_only() still has to read armed_ to fire.
  if (!any_modifier_down()) spoiled_ = false;

  // Held keys and chord progress gathered under one config must not complete a shortcut from
  // another, so a changed config, like the very first event, starts from empty sets. Modifiers
  // that are down at that moment are added again from the next event's list.
  if (!active_config_ || *active_config_ != config) {
    clear();
    active_config_ = config;
  }

  if (auto* d = std::get_if<tap::KeyDown>(&event)) {
    // Key repeat sends further KeyDown events for a key already in the set, so fresh is false and
    // a held key cannot fire again. For a modifier, fresh may be false even on the first press,
    // because reconcile_modifiers() may have added it; this is harmless, as a modifier is never
    // the target key.
    const bool fresh = held_keys_.insert(d->key).second;
    // The presence of a key in the config selects the mode; the modifier list has no say in it.
    if (config.key) return key_shortcut(config, true, fresh, d->key);
    return modifier_only(config, event);
  }
  if (auto* u = std::get_if<tap::KeyUp>(&event)) {
    // The key leaves the set before the shortcut is judged, so modifier_only() sees whether any
    // required modifier remains after this release.
    held_keys_.erase(u->key);
    if (config.key) return key_shortcut(config, false, false, u->key);
    return modifier_only(config, event);
  }
  if (auto* b = std::get_if<tap::ButtonUp>(&event)) {
    // Releasing a button neither arms nor clears anything. A chord that the press spoiled stays
    // spoiled until the modifiers are up.
    held_buttons_.erase(static_cast<int>(b->button));
    return Outcome::None;
  }
  // Buttons are remembered so that one pressed before the modifiers still counts: modifier_only()
  // finds it in held_buttons_ when the first required modifier goes down. A scroll leaves no such
  // trace and matters only during a chord.
  if (auto* b = std::get_if<tap::ButtonDown>(&event)) held_buttons_.insert(static_cast<int>(b->button));
  // A button press or a scroll: pointer activity spoils a modifier-only chord in progress.
  if (!config.key && any_required_modifier_down(config.modifiers)) {
    // Clearing armed_ is what stops the coming release from firing; spoiled_ stops the chord from
    // arming again while its modifiers are still down.
    armed_ = false;
    spoiled_ = true;
  }
  return Outcome::None;
}

// Fires only on the press of the target key, so the modifiers have to be down before it. With
// {Command} and "k", MetaLeft followed by KeyK fires. It does not fire if KeyK came first, if
// ShiftLeft is also held, or if KeyJ is still down.
Outcome ShortcutMatcher::key_shortcut(const settings::ShortcutConfig& config, bool down, bool fresh,
                                      TapKey key) {
  // A name that cannot be resolved gives nullopt, and the shortcut then never fires.
  const auto target = shortcut_key_from_name(*config.key);
  // Both flags belong to modifier-only chords. Clearing them here keeps leftovers out of a mode
  // that has no use for them.
  armed_ = false;
  spoiled_ = false;
  if (down && fresh && target && key == *target && all_required_modifiers_down(config.modifiers) &&
      !has_extra_modifier(config.modifiers) && !has_other_non_modifier(key)) {
    return Outcome::Fire;
  }
  return Outcome::None;
}

// Runs on each key event of a shortcut without a key, in three steps: spoil a chord that something
// else has disturbed, fire if this release ends an armed chord, and otherwise arm if exactly the
// required families are held. For {Control, Option}: Control down does nothing, Option down arms,
// the first release keeps armed_, and the second fires.
Outcome ShortcutMatcher::modifier_only(const settings::ShortcutConfig& config, const tap::TapEvent& event) {
  const auto& mods = config.modifiers;
  // These four values are taken after the event was applied and stay correct throughout, since
  // nothing below changes the held sets.
  const bool extra = has_extra_modifier(mods);
  const bool any_required = any_required_modifier_down(mods);
  const bool ordinary_held = any_ordinary_held();
  const bool buttons_held = !held_buttons_.empty();
  // Needs a required modifier to be down, so ordinary typing never spoils anything. It also covers
  // the reverse order: with KeyA already held, pressing Control spoils the chord at once, and
  // releasing KeyA does not rescue it.
  if (any_required && (extra || ordinary_held || buttons_held)) {
    armed_ = false;
    spoiled_ = true;
  }
  if (auto* up = std::get_if<tap::KeyUp>(&event)) {
    const Family* f = family_of(up->key);
    // Only the release of a required modifier can end the chord; releasing an ordinary key or a
    // modifier outside the shortcut cannot fire.
    if (f != nullptr && required(mods, *f)) {
      // The opposite side of the same family. With both Control keys down, releasing one leaves
      // the family held, so the chord goes on.
      const TapKey other = f->left == up->key ? f->right : f->left;
      // All required families must be up on both sides, which makes the last release the trigger.
      // Fewer modifiers than armed the chord are fine here, because armed_ remembers that the full
      // set was once held.
      if (!held_keys_.contains(other) && !any_required_modifier_down(mods) && armed_ && !spoiled_) {
        armed_ = false;
        // If some tracked modifier is still down after firing, this mark prevents a new chord from
        // arming until the modifiers are up. If none is down, the check below clears it at once,
        // and the next press starts afresh.
        spoiled_ = true;
        if (!any_modifier_down()) {
          armed_ = false;
          spoiled_ = false;
        }
        return Outcome::Fire;
      }
    }
  }
  // Arming asks for the complete set with nothing else held. It is not undone when a required
  // modifier is released, so the keys of a chord may be lifted one by one.
  if (!buttons_held && all_required_modifiers_down(mods) && !extra && !ordinary_held && !spoiled_)
    armed_ = true;
  // The chord ends when the last tracked modifier goes up, whether it fired or not, and this also
  // lifts the spoiled mark.
  if (!any_modifier_down()) {
    armed_ = false;
    spoiled_ = false;
  }
  return Outcome::None;
}

// Forgets keys and buttons whose release may have been missed; left in place, they would block
// both kinds of shortcut or keep spoiling chords. A key that is in fact still down counts as fresh
// again on its next KeyDown.
std::optional<ShortcutMatcher::Dropped> ShortcutMatcher::clear_stuck_input() {
  // Held modifiers or caps lock alone do not count as stuck, so the result is nullopt and the
  // chord state is untouched.
  if (!any_ordinary_held() && held_buttons_.empty()) return std::nullopt;
  Dropped dropped;
  for (auto it = held_keys_.begin(); it != held_keys_.end();) {
    if (!is_modifier_like(*it)) {
      dropped.keys.push_back(*it);
      // Continues from the iterator erase() returns, since the one passed in is no longer valid.
      it = held_keys_.erase(it);
    } else {
      ++it;
    }
  }
  // A stable order for the log line.
  std::ranges::sort(dropped.keys,
                    [](TapKey a, TapKey b) { return std::pair(a.id, a.code) < std::pair(b.id, b.code); });
  // The count has to be read before the set is emptied on the next line.
  dropped.buttons = held_buttons_.size();
  held_buttons_.clear();
  // With a modifier still down, armed_ and spoiled_ are kept, so a chord spoiled by a key dropped
  // here remains spoiled until its modifiers are released. Without one there is no chord left to
  // describe.
  if (!any_modifier_down()) {
    armed_ = false;
    spoiled_ = false;
  }
  return dropped;
}

}  // namespace zarn::keyboard_monitor
