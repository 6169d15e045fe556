#pragma once

// The tap's sink: gates every event on the recording block, reloads the shortcut when the shared
// configuration's version moved, runs the matcher and sends one fire per match. Once per slice it
// reports the flag repairs, sweeps keys that look stuck after five seconds of silence, and warns
// while the shortcut stays blocked for a minute or more. Lives on the event-tap thread alone.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/runtime/clock.hpp"
#include "keyboard_monitor/fire_channel.hpp"
#include "keyboard_monitor/shortcut_matcher.hpp"
#include "platform/event_tap/tap_types.hpp"
#include "settings/shortcut.hpp"
#include "state/recording_block.hpp"

namespace zarn::keyboard_monitor {

class MatcherSink final : public tap::TapSink {
 public:
  MatcherSink(FireSender sender, std::shared_ptr<settings::SharedShortcutConfig> shared_config,
              std::shared_ptr<state::RecordingBlock> recording_block, runtime::Clock& clock);

  void on_event(const tap::TapEvent& event, const tap::ModifierList& modifiers) override;
  void on_tick(std::chrono::steady_clock::duration silence) override;
  void on_desync(std::string_view reason) override;

  const ShortcutMatcher& matcher() const { return matcher_; }

 private:
  void fire();
  void watch_long_block();

  FireSender sender_;
  settings::ShortcutConfig config_;
  std::uint64_t config_version_ = 0;
  ShortcutMatcher matcher_;
  std::shared_ptr<settings::SharedShortcutConfig> shared_config_;
  std::shared_ptr<state::RecordingBlock> recording_block_;
  runtime::Clock& clock_;
  std::uint32_t repair_count_ = 0;
  std::optional<runtime::Clock::Steady::time_point> last_block_log_;
};

// "5.25s": seconds with their fraction, as the sweep's log line prints the silence.
std::string seconds_text(std::chrono::steady_clock::duration d);

}  // namespace zarn::keyboard_monitor
