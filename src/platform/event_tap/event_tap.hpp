#pragma once

// The keyboard event tap: creates the desktop's listen-only input stream on the calling thread and
// serves it in half-second slices for as long as the process lives, handing every converted event
// to the sink, re-enabling a stream the desktop turned off, and publishing its health.
//
// An EventSource is one desktop's stream. The product's is XInput2 raw events on the X server
// (x11_event_source.hpp); a scripted one (simulated_event_source.hpp) stands in for the faults the
// X server cannot produce on demand: a stream turned off by time-out, secure input, a loop with no
// sources.

#include <chrono>
#include <string_view>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "platform/event_tap/conversions.hpp"
#include "platform/event_tap/tap_types.hpp"

namespace zarn::platform::event_tap {

enum class DisableReason { Timeout, UserInput };
std::string_view reason_text(DisableReason reason);

// How a slice ended: it ran its time (events delivered or not), the loop had nothing to serve, or
// the stream is gone for good (the desktop's connection closed).
enum class SliceOutcome { Served, NoSources, Closed };

// Receives what a source delivers during a slice.
class SourceHandler {
 public:
  virtual ~SourceHandler() = default;
  virtual void on_raw(const RawEvent& event) = 0;
  virtual void on_disabled(DisableReason reason) = 0;
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The listen-only stream; an error when the desktop refuses it (the detail is the source's).
  virtual Result<void> create_tap() = 0;
  // Attaches the stream to this thread's loop.
  virtual Result<void> create_loop_source() = 0;
  virtual void enable() = 0;
  virtual bool is_enabled() = 0;
  // Whether another application holds secure input, so that no key events arrive.
  virtual bool secure_input_enabled() = 0;
  // Delivers what arrives within `budget`, then returns.
  virtual SliceOutcome run_slice(std::chrono::milliseconds budget, SourceHandler& handler) = 0;
  // The pause after a slice that found no sources, which returns at once.
  virtual void pause(std::chrono::milliseconds d) = 0;
  // Why the last slice reported Closed.
  virtual std::string closed_reason() { return "the input stream closed"; }
};

inline constexpr auto kSlice = std::chrono::milliseconds(500);
inline constexpr std::string_view kCreateFailed =
    "Failed to create the keyboard event tap. Accessibility permission is required.";
inline constexpr std::string_view kLoopSourceFailed =
    "Failed to create the keyboard event tap run loop source";

// Serves the source until it closes; returns only with an error text: creation refused, the loop
// source refused, or the stream closed. `clock` gives the silence and the event time stamps.
Result<void> run(EventSource& source, TapSink& sink, TapHealth& health, runtime::Clock& clock);

}  // namespace zarn::platform::event_tap
