/*
 * Plays one scripted slice per run_slice call, passing its steps to the handler in order and
 * moving only the manual clock, then leaves the enabled and secure-input state for the caller to
 * read.
 */
#include "platform/event_tap/simulated_event_source.hpp"

#include <utility>

namespace zarn::platform::event_tap {

SimulatedEventSource::SimulatedEventSource(runtime::ManualClock& clock, std::vector<SimulatedSlice> script,
                                           SimulatedRefusal refusal, bool secure_at_start)
    : clock_(clock), script_(std::move(script)), refusal_(refusal), secure_(secure_at_start) {}

Result<void> SimulatedEventSource::create_tap() {
  if (refusal_ == SimulatedRefusal::Tap) return std::unexpected(std::string("the script refused the stream"));
  return {};
}

Result<void> SimulatedEventSource::create_loop_source() {
  if (refusal_ == SimulatedRefusal::LoopSource) {
    return std::unexpected(std::string("the script refused the loop source"));
  }
  return {};
}

void SimulatedEventSource::enable() {
  ++enable_calls_;
  enabled_ = true;
}

SliceOutcome SimulatedEventSource::run_slice(std::chrono::milliseconds budget, SourceHandler& handler) {
  if (next_ >= script_.size()) return SliceOutcome::Closed;
  SimulatedSlice& slice = script_[next_++];
  auto left = budget;
  for (auto& step : slice.steps) {
    if (auto* raw = std::get_if<RawEvent>(&step)) {
      handler.on_raw(*raw);
    } else if (auto* reason = std::get_if<DisableReason>(&step)) {
      enabled_ = false;
      handler.on_disabled(*reason);
    } else {
      const auto d = std::get<std::chrono::milliseconds>(step);
      clock_.advance(d);
      // Clamped at zero, so steps longer than the budget overrun it.
      left = d < left ? left - d : std::chrono::milliseconds(0);
    }
  }
  // Tops the slice up to its budget: with 500 ms and moves of 200 and 100, the last 200 pass here.
  if (slice.outcome == SliceOutcome::Served) clock_.advance(left);
  // Set after the steps, so it outlasts an enable() made by the handler during them.
  if (slice.found_disabled) enabled_ = false;
  // An unset value keeps the state from earlier slices.
  if (slice.secure_input) secure_ = *slice.secure_input;
  return slice.outcome;
}

}  // namespace zarn::platform::event_tap
