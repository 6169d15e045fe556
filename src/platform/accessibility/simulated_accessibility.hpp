#pragma once

// An element layer whose applications, elements and answers a test writes down: for what a real
// desktop cannot be asked for on demand (an exact error code, an element that is its own child,
// an application that sleeps through its time-out, a value of the wrong type, a refused trust).
// Calls run on the given thread like the real layer's; the script may be changed from any thread.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/accessibility/element.hpp"

namespace zarn::platform::accessibility {

class SimulatedAccessibility final : public AccessibilityApi {
 public:
  using NodeId = int;
  struct NodeRef {
    NodeId id = 0;
  };
  struct NodeRefs {
    std::vector<NodeId> ids;
  };
  // A value as the script states it; node references become elements when handed out.
  using ScriptValue =
      std::variant<std::string, std::int64_t, double, bool, Range, Rect, NodeRef, NodeRefs, Opaque>;
  struct Answer {
    AXError error = AXError::Success;
    std::optional<ScriptValue> value;
  };
  static Answer ok(ScriptValue v) { return {AXError::Success, std::move(v)}; }
  static Answer error(AXError e) { return {e, std::nullopt}; }

  explicit SimulatedAccessibility(AccessibilityThread& thread);

  // The application element of `pid` (one per pid) and other elements of that application.
  NodeId application(std::int32_t pid);
  NodeId add_element(std::int32_t pid);
  // An element that is gone: every call on it answers InvalidUIElement.
  void remove(NodeId node);

  void set(NodeId node, std::string attribute, Answer answer);
  void set(NodeId node, std::string attribute, std::function<Answer()> answer);
  void set_parameterized(NodeId node, std::string attribute, std::function<Answer(const Value&)> answer);
  void set_children(NodeId node, std::vector<NodeId> children);
  // What `pid` answers for the element (Success: the element's application's pid again).
  void set_pid_error(NodeId node, AXError error);
  // A text element: value, selection in UTF-16 units, count, selected text, string and bounds
  // for ranges, all computed from the current text.
  void set_text(NodeId node, std::string utf8, Range selection);

  // The system-wide element: NodeId 0 takes `set` too, whose answers come before these.
  static constexpr NodeId kSystemWide = 0;
  // The system-wide element's focused application; 0 for none.
  void set_focused_application(std::int32_t pid);
  // Every call on an element of `pid` takes this long (up to the element's time-out, when it
  // fails with CannotComplete).
  void set_response_delay(std::int32_t pid, std::chrono::milliseconds delay);
  void set_trusted(bool trusted);
  // Faults of observer creation, of one notification's registration, of scheduling; Success
  // clears a fault.
  void set_observer_error(std::int32_t pid, AXError error);
  void set_notification_error(std::string notification, AXError error);
  void set_observer_unschedulable(bool unschedulable);

  // Posts `notification` to the scheduled observers of `pid` that registered it.
  void notify(std::int32_t pid, const std::string& notification);
  // Pids with a scheduled observer, in creation order (one entry per live observer).
  std::vector<std::int32_t> observed_pids() const;
  // Attribute writes, in order: element, attribute, value.
  struct Write {
    NodeId node;
    std::string attribute;
    bool value;
  };
  std::vector<Write> writes() const;
  std::vector<bool> trust_prompts() const;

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

  class SimObserver;

 private:
  struct Node {
    std::int32_t pid = 0;
    bool removed = false;
    std::optional<AXError> pid_error;
    std::map<std::string, std::function<Answer()>, std::less<>> attributes;
    std::map<std::string, std::function<Answer(const Value&)>, std::less<>> parameterized;
  };

  // Waits out the application's delay; CannotComplete when it reaches the element's time-out.
  AXError respond(std::int32_t pid, std::chrono::milliseconds timeout);
  Value to_value(const ScriptValue& v, std::chrono::milliseconds timeout);

  AccessibilityThread& thread_;
  mutable std::mutex mu_;
  std::map<NodeId, Node> nodes_;
  std::map<std::int32_t, NodeId> applications_;
  NodeId next_ = 1;
  std::int32_t focused_application_ = 0;
  std::map<std::int32_t, std::chrono::milliseconds> delays_;
  bool trusted_ = true;
  std::map<std::int32_t, AXError> observer_errors_;
  std::map<std::string, AXError> notification_errors_;
  bool unschedulable_ = false;
  std::vector<SimObserver*> observers_;
  std::vector<Write> writes_;
  std::vector<bool> prompts_;
};

}  // namespace zarn::platform::accessibility
