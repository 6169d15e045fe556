/*
 * Turns raw accessibility calls into typed results. Each attribute reader copies one value, passes
 * it through `take` or `take_geometry` so that a failed call or an absent value becomes an error,
 * and then picks the variant alternative it expects. Geometry readers fail with the coarser
 * AXGeometryError, which tells a caller whether the same element is still worth asking; the others
 * fail with an AXErrorKind. Elements handed out here, children included, go through the one
 * constructor, so they carry the time-out before their first read. Nothing is cached, so repeated
 * reads ask the API again.
 */
#include "accessibility/ax_element.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/result/result.hpp"

namespace zarn::accessibility {

using ax::AXError;

// Meant for failures only: Success has no case and would come out as Other, so the callers here
// test for it first.
AXErrorKind AXErrorKind::from_code(AXError code) {
  switch (code) {
    case AXError::APIDisabled:
      return Kind::ApiDisabled;
    case AXError::InvalidUIElement:
      return Kind::InvalidElement;
    case AXError::AttributeUnsupported:
      return Kind::AttributeUnsupported;
    case AXError::NoValue:
      return Kind::NoValue;
    case AXError::CannotComplete:
      return Kind::CannotComplete;
    default:
      return other(static_cast<std::int32_t>(code));
  }
}

std::string AXErrorKind::text() const {
  switch (kind_) {
    case Kind::ApiDisabled:
      return "Accessibility API disabled - grant permission in System Settings";
    case Kind::InvalidElement:
      return "UI element no longer exists";
    case Kind::AttributeUnsupported:
      return "Attribute not supported by this element";
    case Kind::NoValue:
      return "Attribute has no value";
    case Kind::TypeMismatch:
      return "Unexpected type returned";
    case Kind::CannotComplete:
      return "System cannot complete request";
    case Kind::Other:
      break;
  }
  return fmt::format("AXError code {}", code_);
}

namespace {

// A copied value, or the failure of the call that was to give it.
AxResult<ax::Value> take(ax::Copied copied) {
  // The error is tested before the value, so a failed call keeps its own kind; only a successful
  // call without a value becomes NoValue.
  if (copied.error != AXError::Success) return std::unexpected(AXErrorKind::from_code(copied.error));
  if (!copied.value) return std::unexpected(AXErrorKind(AXErrorKind::Kind::NoValue));
  return std::move(*copied.value);
}

// Splits failures by what the caller may do next. The three codes listed mean that another
// question to this element would fail too; any other code concerns this value alone.
// AttributeUnsupported, for example, gives ValueUnavailable, and the caret search moves on to its
// next source.
std::expected<ax::Value, AXGeometryError> take_geometry(ax::Copied copied) {
  switch (copied.error) {
    case AXError::Success:
      break;
    case AXError::APIDisabled:
    case AXError::CannotComplete:
    case AXError::InvalidUIElement:
      return std::unexpected(AXGeometryError::ElementUnavailable);
    default:
      return std::unexpected(AXGeometryError::ValueUnavailable);
  }
  if (!copied.value) return std::unexpected(AXGeometryError::ValueUnavailable);
  return std::move(*copied.value);
}

// Takes the whole expected so that it can wrap `take_geometry` directly; TRY hands an earlier
// error on unchanged. There is no mismatch kind for geometry, so a value of another type counts as
// ValueUnavailable.
std::expected<ax::Rect, AXGeometryError> as_rect(std::expected<ax::Value, AXGeometryError> v) {
  auto value = TRY(std::move(v));
  if (auto* r = std::get_if<ax::Rect>(&value)) return *r;
  return std::unexpected(AXGeometryError::ValueUnavailable);
}

constexpr AXErrorKind kTypeMismatch{AXErrorKind::Kind::TypeMismatch};

}  // namespace

// The reference must not be null, since it is dereferenced at once. The result of setting the
// time-out is dropped, so construction does not report a failure; a dead element shows itself at
// the first read.
AXElement::AXElement(ax::AccessibilityApi& api, ax::ElementRef element)
    : api_(&api), element_(std::move(element)) {
  (void)api_->set_messaging_timeout(*element_, kMessagingTimeout);
}

AXElement AXElement::system_wide(ax::AccessibilityApi& api) {
  return AXElement(api, api.create_system_wide());
}

AXElement AXElement::application(ax::AccessibilityApi& api, std::int32_t pid) {
  return AXElement(api, api.create_application(pid));
}

AxResult<std::string> AXElement::string_attr(std::string_view name) const {
  auto v = TRY(take(api_->copy_attribute_value(*element_, name)));
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::unexpected(kTypeMismatch);
}

AxResult<std::int64_t> AXElement::int_attr(std::string_view name) const {
  auto v = TRY(take(api_->copy_attribute_value(*element_, name)));
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // A floating-point number counts only when it has an exact 64-bit integer form.
  if (auto* d = std::get_if<double>(&v)) {
    // 2^63 is exact as a double but the largest 64-bit integer is not, hence the strict upper
    // bound. 3.0 gives 3, 3.5 is a mismatch, -2^63 is accepted and 2^63 is refused, as its cast
    // would overflow.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -kLimit && *d < kLimit)
      return static_cast<std::int64_t>(*d);
  }
  return std::unexpected(kTypeMismatch);
}

AxResult<ax::Range> AXElement::range_attr(std::string_view name) const {
  auto v = TRY(take(api_->copy_attribute_value(*element_, name)));
  if (auto* r = std::get_if<ax::Range>(&v)) return *r;
  return std::unexpected(kTypeMismatch);
}

AxResult<AXElement> AXElement::element_attr(std::string_view name) const {
  auto v = TRY(take(api_->copy_attribute_value(*element_, name)));
  // A null reference is reported as a mismatch too, which keeps it away from the constructor.
  if (auto* e = std::get_if<ax::ElementRef>(&v); e && *e) return AXElement(*api_, std::move(*e));
  return std::unexpected(kTypeMismatch);
}

AxResult<std::vector<AXElement>> AXElement::children() const {
  // This case must be caught before `take`, which would turn it into a NoValue failure. A call
  // that itself fails with the NoValue code still comes back as an error.
  auto copied = api_->copy_attribute_value(*element_, "AXChildren");
  // An element without children may answer with no value at all.
  if (copied.error == AXError::Success && !copied.value) return std::vector<AXElement>{};
  auto v = TRY(take(std::move(copied)));
  auto* list = std::get_if<ax::ElementList>(&v);
  if (!list) return std::unexpected(kTypeMismatch);
  std::vector<AXElement> out;
  out.reserve(list->items.size());
  // Null entries are skipped, so the result may be shorter than the list and its indexes need not
  // match the tree's.
  for (auto& item : list->items)
    if (item) out.emplace_back(*api_, std::move(item));
  return out;
}

AxResult<std::vector<AXElement>> AXElement::children_with_role(std::string_view role) const {
  auto kids = TRY(children());
  std::vector<AXElement> out;
  for (auto& kid : kids) {
    // One more call for each child, each of which may last up to the messaging time-out: a long
    // list in a slow application is expensive.
    auto r = kid.string_attr("AXRole");
    if (r && *r == role) out.push_back(std::move(kid));
  }
  return out;
}

AxResult<std::string> AXElement::string_for_range(std::int64_t location, std::int64_t length) const {
  auto v = TRY(take(
      api_->copy_parameterized_attribute_value(*element_, "AXStringForRange", ax::Range{location, length})));
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::unexpected(kTypeMismatch);
}

AxResult<void> AXElement::set_bool_attr(std::string_view name, bool value) const {
  auto e = api_->set_attribute_value(*element_, name, ax::Value(value));
  if (e != AXError::Success) return std::unexpected(AXErrorKind::from_code(e));
  return {};
}

std::expected<ax::Rect, AXGeometryError> AXElement::bounds_for_range(std::int64_t location,
                                                                     std::int64_t length) const {
  return as_rect(take_geometry(
      api_->copy_parameterized_attribute_value(*element_, "AXBoundsForRange", ax::Range{location, length})));
}

std::expected<ax::Opaque, AXGeometryError> AXElement::selected_text_marker_range() const {
  // The marker range is opaque: it is not looked into here, only handed back to the API by
  // bounds_for_text_marker_range.
  auto v = TRY(take_geometry(api_->copy_attribute_value(*element_, "AXSelectedTextMarkerRange")));
  if (auto* o = std::get_if<ax::Opaque>(&v)) return *o;
  return std::unexpected(AXGeometryError::ValueUnavailable);
}

std::expected<ax::Rect, AXGeometryError> AXElement::bounds_for_text_marker_range(
    const ax::Opaque& marker_range) const {
  return as_rect(take_geometry(api_->copy_parameterized_attribute_value(
      *element_, "AXBoundsForTextMarkerRange", ax::Value(marker_range))));
}

std::expected<ax::Rect, AXGeometryError> AXElement::rect_attr(std::string_view name) const {
  return as_rect(take_geometry(api_->copy_attribute_value(*element_, name)));
}

AxResult<std::int32_t> AXElement::pid() const {
  auto p = api_->pid(*element_);
  if (!p) return std::unexpected(AXErrorKind::from_code(p.error()));
  return *p;
}

}  // namespace zarn::accessibility
