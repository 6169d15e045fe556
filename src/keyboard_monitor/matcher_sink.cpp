/*
 * Decides for each tap event whether the shortcut fired, and clears held-key state that can no
 * longer be relied on. on_event tests the recording block first, then refreshes its cached
 * configuration, then asks the matcher, and a match goes to the relay through fire. on_tick does
 * the periodic work: it reports repairs, sweeps stuck input and watches for long blocks.
 */
#include "keyboard_monitor/matcher_sink.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/logging/log.hpp"

namespace zarn::keyboard_monitor {

namespace log = logging;

namespace {

constexpr auto kStuckAfterWholeSeconds = 4;  // more than 4 whole seconds: at least 5 s of silence
constexpr auto kLongBlock = std::chrono::seconds(60);

std::string key_list(const std::vector<tap::TapKey>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += tap::key_name(keys[i]);
  }
  return out + "]";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

std::string seconds_text(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::string out = std::to_string(ns / 1'000'000'000);
  if (const auto frac = ns % 1'000'000'000; frac != 0) {
    // Padding to nine digits keeps the leading zeros: 5.05 s leaves 50000000 ns, which unpadded
    // would print as "5.5s". The fraction is not zero here, so a digit remains after the trailing
    // zeros are cut.
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

MatcherSink::MatcherSink(FireSender sender, std::shared_ptr<settings::SharedShortcutConfig> shared_config,
                         std::shared_ptr<state::RecordingBlock> recording_block, runtime::Clock& clock)
    : sender_(std::move(sender)),
      shared_config_(std::move(shared_config)),
      recording_block_(std::move(recording_block)),
      clock_(clock) {
  // Configuration and version come from one snapshot, so the version describes exactly the cached
  // copy.
  std::tie(config_, config_version_) = shared_config_->snapshot();
}

void MatcherSink::on_event(const tap::TapEvent& event, const tap::ModifierList& modifiers) {
  // While recording is blocked nothing fires, and nothing held survives the block.
  if (recording_block_->is_blocked()) {
    matcher_.clear();
    return;
  }
  // Comparing versions spares a copy of the configuration on each event. The matcher is not
  // cleared on a reload.
  if (shared_config_->version() != config_version_) {
    std::tie(config_, config_version_) = shared_config_->snapshot();
  }
  bool repaired = false;
  const Outcome outcome = matcher_.on_event(config_, event, modifiers, repaired);
  // Stops at the maximum instead of wrapping to 0, which on_tick would read as no repairs.
  if (repaired && repair_count_ < std::numeric_limits<std::uint32_t>::max()) ++repair_count_;
  if (outcome == Outcome::Fire) fire();
}

void MatcherSink::fire() {
  log::info(kLogTarget, "[keyboard-monitor] shortcut toggle triggered");
  // A relay that is gone is not the tap's concern.
  (void)sender_.send();
}

void MatcherSink::on_tick(std::chrono::steady_clock::duration silence) {
  // Repairs are counted per event but logged per tick, so a burst gives one line.
  if (repair_count_ != 0) {
    log::warn(
        kLogTarget,
        "[keyboard-monitor] repaired held-modifier state from event flags {} time(s) since the last tick",
        repair_count_);
    repair_count_ = 0;
  }
  // The cast cuts the fraction off: 4.9 s counts as 4 and is left alone, 5.0 s counts as 5 and
  // sweeps.
  if (std::chrono::duration_cast<std::chrono::seconds>(silence).count() > kStuckAfterWholeSeconds) {
    if (auto dropped = matcher_.clear_stuck_input()) {
      log::warn(
          kLogTarget,
          "[keyboard-monitor] dropped {} key(s) and {} button(s) still marked held after {} of silence: {}",
          dropped->keys.size(), dropped->buttons, seconds_text(silence), key_list(dropped->keys));
    }
  }
  watch_long_block();
}

void MatcherSink::watch_long_block() {
  const auto since = recording_block_->blocked_since();
  // The block's start is a wall-clock time, so its length is measured with the system clock. The
  // gap between warnings uses the steady clock, which clock changes do not move.
  const auto blocked_for =
      since ? std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now() - *since)
            : std::chrono::seconds(0);
  if (!since || blocked_for < kLongBlock) {
    // Forgetting the last warning lets the next long block warn as soon as it reaches 60 s.
    last_block_log_.reset();
    return;
  }
  const auto now = clock_.now();
  // Ticks come more often than warnings should: after one at 60 s of blocking, the next comes at
  // about 120 s.
  if (last_block_log_ &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *last_block_log_) < kLongBlock)
    return;
  last_block_log_ = now;
  log::warn(kLogTarget, "[keyboard-monitor] shortcut has been blocked for {}s; reasons={}",
            blocked_for.count(), quoted_list(recording_block_->reasons()));
}

// `reason` only goes to the log; whatever it says, all held state is dropped.
void MatcherSink::on_desync(std::string_view reason) {
  log::warn(kLogTarget, "[keyboard-monitor] clearing held-key state: {}", reason);
  matcher_.clear();
}

}  // namespace zarn::keyboard_monitor
