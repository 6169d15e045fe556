#pragma once

// The accessibility element layer: other applications' user interface as a tree of elements
// with named attributes, read and written by name, and observers that report changes. Every call
// is made on the layer's own thread (`main_loop()`), which is where the readers above it run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/runtime/main_loop.hpp"

namespace zarn::platform::accessibility {

// What an element call answers, by the platform's own codes. Codes outside the named ones are
// passed on as they come.
enum class AXError : std::int32_t {
  Success = 0,
  Failure = -25200,
  IllegalArgument = -25201,
  InvalidUIElement = -25202,
  InvalidUIElementObserver = -25203,
  CannotComplete = -25204,
  AttributeUnsupported = -25205,
  ActionUnsupported = -25206,
  NotificationUnsupported = -25207,
  NotImplemented = -25208,
  NotificationAlreadyRegistered = -25209,
  NotificationNotRegistered = -25210,
  APIDisabled = -25211,
  NoValue = -25212,
  ParameterizedAttributeUnsupported = -25213,
  NotEnoughPrecision = -25214,
};

// A range of an element's text, in UTF-16 code units.
struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Screen coordinates.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Element {
 public:
  virtual ~Element() = default;
  // Equal for two references to the same element of the same application.
  virtual std::string identity() const = 0;
  // A second reference to the same element.
  virtual std::unique_ptr<Element> retain() const = 0;
};

using ElementRef = std::unique_ptr<Element>;

struct ElementList {
  std::vector<ElementRef> items;
};

// A value the caller passes on without looking inside (a text marker range).
struct Opaque {
  std::shared_ptr<const void> handle;
};

// An attribute's value as the element hands it out. Which alternative an attribute gives is the
// element's business; readers check it.
using Value =
    std::variant<std::string, std::int64_t, double, bool, Range, Rect, ElementRef, ElementList, Opaque>;

// A copy call's answer: the code, and the value when the call gave one (a call may succeed
// without a value).
struct Copied {
  AXError error = AXError::Success;
  std::optional<Value> value;
};

enum class Prompt { No, Yes };

using ObserverCallback = std::function<void(std::string_view notification)>;

// Reports the notifications added to it, for one application, on the layer's thread, once it is
// scheduled there. Dropping it stops the reports.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual AXError add_notification(const Element& element, std::string_view notification) = 0;
  // Starts the reports; false when the observer has nothing to schedule.
  virtual bool schedule_on_main_loop() = 0;
};

class AccessibilityApi {
 public:
  virtual ~AccessibilityApi() = default;

  // The thread every call below is made on.
  virtual runtime::MainLoop& main_loop() = 0;
  // Runs `fn` on that thread after `delay`.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  virtual ElementRef create_system_wide() = 0;
  virtual ElementRef create_application(std::int32_t pid) = 0;
  // How long a call on this element may wait for its application before it fails with
  // CannotComplete.
  virtual AXError set_messaging_timeout(Element& element, std::chrono::milliseconds timeout) = 0;
  virtual Copied copy_attribute_value(const Element& element, std::string_view attribute) = 0;
  virtual Copied copy_parameterized_attribute_value(const Element& element, std::string_view attribute,
                                                    const Value& parameter) = 0;
  virtual AXError set_attribute_value(const Element& element, std::string_view attribute,
                                      const Value& value) = 0;
  virtual std::expected<std::int32_t, AXError> pid(const Element& element) = 0;
  // Whether this process may read and drive other applications; with Prompt::Yes the desktop is
  // asked to allow it where it can be.
  virtual bool is_process_trusted(Prompt prompt) = 0;
  virtual std::expected<std::unique_ptr<Observer>, AXError> create_observer(std::int32_t pid,
                                                                            ObserverCallback callback) = 0;
};

}  // namespace zarn::platform::accessibility
