#pragma once

// The element layer over the desktop's accessibility bus (AT-SPI). Elements, attributes and
// notifications are mapped onto AT-SPI objects, their interfaces and events: roles and states to
// role texts, the text interface (whose offsets count code points) to ranges in UTF-16 units,
// the frontmost application from the workspace to its accessible application by pid. Geometry is
// in screen pixels: an application that scales its windows by a whole factor reports its own
// unscaled pixels, and the factor is the one its top-level windows on the bus show against the
// same windows in the workspace. The
// per-element messaging time-out is the bus's call time-out, set before every call on the one
// thread that makes them; a call to an application that does not answer fails after one to two
// time-outs, as the bus library waits.

#include <memory>

#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/accessibility/element.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn::platform::accessibility {

class AtspiAccessibility final : public AccessibilityApi {
 public:
  // Connects on `thread`. Build it before any other thread runs the default GLib context (the
  // windows' loop), because the bus connection starts there before it moves to `thread`. Without
  // an accessibility bus every call answers APIDisabled.
  AtspiAccessibility(AccessibilityThread& thread, workspace::Workspace& workspace);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  runtime::MainLoop& main_loop() override { return thread_; }
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  ElementRef create_system_wide() override;
  ElementRef create_application(std::int32_t pid) override;
  AXError set_messaging_timeout(Element& element, std::chrono::milliseconds timeout) override;
  Copied copy_attribute_value(const Element& element, std::string_view attribute) override;
  Copied copy_parameterized_attribute_value(const Element& element, std::string_view attribute,
                                            const Value& parameter) override;
  AXError set_attribute_value(const Element& element, std::string_view attribute,
                              const Value& value) override;
  std::expected<std::int32_t, AXError> pid(const Element& element) override;
  bool is_process_trusted(Prompt prompt) override;
  std::expected<std::unique_ptr<Observer>, AXError> create_observer(std::int32_t pid,
                                                                    ObserverCallback callback) override;

  struct State;

 private:
  AccessibilityThread& thread_;
  workspace::Workspace& workspace_;
  std::unique_ptr<State> state_;
};

}  // namespace zarn::platform::accessibility
