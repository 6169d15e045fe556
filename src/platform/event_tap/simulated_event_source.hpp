#pragma once

// A scripted input stream for the faults the X server cannot be asked for: the stream turned off
// by time-out or user input, found off at a slice, secure input held by another application, a
// loop with no sources, creation refused. Each slice of the script is served once, on a manual
// clock that moves by the slice's time; after the last slice the stream closes.

#include <optional>
#include <variant>
#include <vector>

#include "base/runtime/clock.hpp"
#include "platform/event_tap/event_tap.hpp"

namespace zarn::platform::event_tap {

struct SimulatedSlice {
  // Delivered in order: events, "the desktop disabled the stream" notices, and clock moves.
  std::vector<std::variant<RawEvent, DisableReason, std::chrono::milliseconds>> steps;
  SliceOutcome outcome = SliceOutcome::Served;
  // The stream is off when the slice's check asks; it comes back on when enabled.
  bool found_disabled = false;
  // Secure input from this slice's check on.
  std::optional<bool> secure_input;
};

enum class SimulatedRefusal { None, Tap, LoopSource };

class SimulatedEventSource final : public EventSource {
 public:
  SimulatedEventSource(runtime::ManualClock& clock, std::vector<SimulatedSlice> script,
                       SimulatedRefusal refusal = SimulatedRefusal::None, bool secure_at_start = false);

  Result<void> create_tap() override;
  Result<void> create_loop_source() override;
  void enable() override;
  bool is_enabled() override { return enabled_; }
  bool secure_input_enabled() override { return secure_; }
  SliceOutcome run_slice(std::chrono::milliseconds budget, SourceHandler& handler) override;
  void pause(std::chrono::milliseconds d) override { clock_.advance(d); }
  std::string closed_reason() override { return "the scripted input stream ended"; }

  int enable_calls() const { return enable_calls_; }

 private:
  runtime::ManualClock& clock_;
  std::vector<SimulatedSlice> script_;
  std::size_t next_ = 0;
  SimulatedRefusal refusal_;
  bool secure_;
  bool enabled_ = false;
  int enable_calls_ = 0;
};

}  // namespace zarn::platform::event_tap
