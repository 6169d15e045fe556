#pragma once

// The element layer as the accessibility readers use it: an owning element with typed readers
// and one writer, every element with the 0.5-second messaging time-out, and the failures of the
// readers as kinds with fixed texts. Everything here runs on the accessibility thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility/element.hpp"

namespace zarn::accessibility {

namespace ax = platform::accessibility;

// A target application that does not answer within this makes a call fail with CannotComplete.
inline constexpr std::chrono::milliseconds kMessagingTimeout{500};

// The failure of a typed reader.
class AXErrorKind {
 public:
  enum class Kind : std::uint8_t {
    ApiDisabled,
    InvalidElement,
    AttributeUnsupported,
    NoValue,
    TypeMismatch,
    CannotComplete,
    Other,  // carries the code
  };

  constexpr AXErrorKind(Kind kind) : kind_(kind) {}
  static constexpr AXErrorKind other(std::int32_t code) { return AXErrorKind(Kind::Other, code); }
  // The kind of a failed call's code.
  static AXErrorKind from_code(ax::AXError code);

  Kind kind() const { return kind_; }
  std::int32_t code() const { return code_; }
  // The text the front end is given.
  std::string text() const;

  friend bool operator==(const AXErrorKind&, const AXErrorKind&) = default;

 private:
  constexpr AXErrorKind(Kind kind, std::int32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::int32_t code_ = 0;
};

// The failure of the geometry readers: the element cannot be asked anything now, or it is alive
// but does not offer this value, so another way may be tried.
enum class AXGeometryError { ElementUnavailable, ValueUnavailable };

template <class T>
using AxResult = std::expected<T, AXErrorKind>;

class AXElement {
 public:
  // Takes the reference and gives it the messaging time-out.
  AXElement(ax::AccessibilityApi& api, ax::ElementRef element);
  static AXElement system_wide(ax::AccessibilityApi& api);
  static AXElement application(ax::AccessibilityApi& api, std::int32_t pid);

  AXElement(AXElement&&) noexcept = default;
  AXElement& operator=(AXElement&&) noexcept = default;
  AXElement(const AXElement&) = delete;
  AXElement& operator=(const AXElement&) = delete;

  AxResult<std::string> string_attr(std::string_view name) const;
  AxResult<std::int64_t> int_attr(std::string_view name) const;
  AxResult<ax::Range> range_attr(std::string_view name) const;
  AxResult<AXElement> element_attr(std::string_view name) const;
  AxResult<std::vector<AXElement>> children() const;
  // The children whose "AXRole" is `role` byte for byte; children whose role cannot be read are
  // left out.
  AxResult<std::vector<AXElement>> children_with_role(std::string_view role) const;
  AxResult<std::string> string_for_range(std::int64_t location, std::int64_t length) const;
  AxResult<void> set_bool_attr(std::string_view name, bool value) const;

  std::expected<ax::Rect, AXGeometryError> bounds_for_range(std::int64_t location, std::int64_t length) const;
  std::expected<ax::Opaque, AXGeometryError> selected_text_marker_range() const;
  std::expected<ax::Rect, AXGeometryError> bounds_for_text_marker_range(const ax::Opaque& marker_range) const;
  std::expected<ax::Rect, AXGeometryError> rect_attr(std::string_view name) const;

  // The process of the element's application.
  AxResult<std::int32_t> pid() const;
  // A second owner of the same element.
  AXElement retained() const { return AXElement(*api_, element_->retain()); }
  // Equal for two elements that are the same element.
  std::string identity() const { return element_->identity(); }

 private:
  ax::AccessibilityApi* api_;
  ax::ElementRef element_;
};

}  // namespace zarn::accessibility
