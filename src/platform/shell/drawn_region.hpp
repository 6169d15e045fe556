#pragma once

// What a transparent window's page draws, as the pixels of its bounding shape: a page reports
// rounded rectangles (a band with rounded lower corners, a pill, a disc), the X server takes
// rows of pixels.

#include <span>
#include <vector>

#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::shell::detail {

// More than any page draws at once; a report past it is refused whole.
inline constexpr std::size_t kMaxDrawnShapes = 64;

// The shapes of a page's report: an array of {x, y, width, height, radii?} with radii four
// numbers, none for square corners. Anything else, or a number past the X server's coordinates,
// is refused whole with the reason.
Result<std::vector<RoundedRect>> drawn_shapes_of(const json::Value& shapes);

// The pixels whose centres lie inside at least one shape, as rectangles (a shape's rows with the
// same span joined); they may overlap across shapes.
std::vector<LogicalRect> drawn_pixels(std::span<const RoundedRect> shapes);

}  // namespace zarn::shell::detail
