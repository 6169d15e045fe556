#include "platform/shell/drawn_region.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::shell::detail {

namespace {

// X11 coordinates are 16-bit; a page has no reason to report anything near them.
constexpr double kLimit = 16384;

std::optional<double> number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.number_as_f64();
  if (!std::isfinite(d) || std::abs(d) > kLimit) return std::nullopt;
  return d;
}

Result<RoundedRect> shape_of(const json::Value& v, std::size_t index) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected("drawn shape " + std::to_string(index) + ": " + std::string(why));
  };
  if (!v.is_object()) return refuse("not an object");
  RoundedRect r;
  const std::pair<std::string_view, double*> fields[] = {
      {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
  for (const auto& [key, out] : fields) {
    const json::Value* member = v.find(key);
    const auto n = member ? number(*member) : std::nullopt;
    if (!n) return refuse(std::string(key) + " is not a number within the screen");
    *out = *n;
  }
  if (r.width < 0 || r.height < 0) return refuse("a negative size");
  if (const json::Value* radii = v.find("radii"); radii && !radii->is_null()) {
    if (!radii->is_array() || radii->as_array().size() != 4) return refuse("radii are not four numbers");
    for (std::size_t i = 0; i < 4; ++i) {
      const auto n = number(radii->as_array()[i]);
      if (!n || *n < 0) return refuse("radii are not four numbers");
      r.radii[i] = *n;
    }
  }
  return r;
}

// Radii whose sums pass a side shrink by one factor, as CSS draws them.
std::array<double, 4> fitted_radii(const RoundedRect& r) {
  auto [tl, tr, br, bl] = r.radii;
  double f = 1;
  const auto fit = [&f](double side, double a, double b) {
    if (a + b > side) f = std::min(f, side / (a + b));
  };
  fit(r.width, tl, tr);
  fit(r.width, bl, br);
  fit(r.height, tl, bl);
  fit(r.height, tr, br);
  return {tl * f, tr * f, br * f, bl * f};
}

// How far a corner of radius `radius` cuts into a row whose centre is `depth` from the corner's
// own edge (the top edge for an upper corner), measured in along the row.
double corner_inset(double radius, double depth) {
  if (depth >= radius) return 0;
  const double dy = radius - depth;
  return radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
}

}  // namespace

Result<std::vector<RoundedRect>> drawn_shapes_of(const json::Value& shapes) {
  if (!shapes.is_array()) return std::unexpected(std::string("drawn shapes are not a list"));
  if (shapes.as_array().size() > kMaxDrawnShapes)
    return std::unexpected("more than " + std::to_string(kMaxDrawnShapes) + " drawn shapes");
  std::vector<RoundedRect> out;
  for (std::size_t i = 0; i < shapes.as_array().size(); ++i)
    out.push_back(TRY(shape_of(shapes.as_array()[i], i)));
  return out;
}

std::vector<LogicalRect> drawn_pixels(std::span<const RoundedRect> shapes) {
  std::vector<LogicalRect> out;
  for (const RoundedRect& s : shapes) {
    if (s.width <= 0 || s.height <= 0) continue;
    const auto [tl, tr, br, bl] = fitted_radii(s);
    const std::size_t first = out.size();
    // A pixel is drawn when its centre is inside: rows and columns from the first centre at or
    // past the near edge up to the last one before the far edge.
    const int top = static_cast<int>(std::ceil(s.y - 0.5)),
              bottom = static_cast<int>(std::ceil(s.y + s.height - 0.5));
    for (int row = top; row < bottom; ++row) {
      const double from_top = row + 0.5 - s.y, from_bottom = s.y + s.height - (row + 0.5);
      const double left = s.x + std::max(corner_inset(tl, from_top), corner_inset(bl, from_bottom));
      const double right =
          s.x + s.width - std::max(corner_inset(tr, from_top), corner_inset(br, from_bottom));
      const int x0 = static_cast<int>(std::ceil(left - 0.5)), x1 = static_cast<int>(std::ceil(right - 0.5));
      if (x1 <= x0) continue;
      if (out.size() > first) {
        LogicalRect& last = out.back();
        if (last.x == x0 && last.width == x1 - x0 && last.y + last.height == row) {
          ++last.height;
          continue;
        }
      }
      out.push_back({x0, row, x1 - x0, 1});
    }
  }
  return out;
}

}  // namespace zarn::shell::detail
