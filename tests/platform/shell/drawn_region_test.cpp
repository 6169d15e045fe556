/*
 * Checks the conversion of rounded rectangles into whole-pixel rectangles and the reading of such
 * shapes from JSON. For the geometry, the result of drawn_pixels is expanded into a set of points
 * and compared with expected_pixels, a slow point-by-point calculation that shares no code with
 * it. Simple shapes are compared with literal rectangles instead. The report test runs JSON
 * through drawn_shapes_of and matches the refusals word for word.
 */
#include "platform/shell/drawn_region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "base/json/parse.hpp"

namespace zarn::shell::detail {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// Expands rectangles into the pixels they cover, leaving out the right and bottom edges. An empty
// rectangle adds nothing, and a pixel covered twice is held once.
Pixels pixels_of(const std::vector<LogicalRect>& rects) {
  Pixels out;
  for (const auto& r : rects)
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) out.emplace(x, y);
  return out;
}

// The pixels whose centres lie in the rounded rectangle, found point by point: inside the box
// and, in a corner's square, within its radius of the corner's centre.
Pixels expected_pixels(const RoundedRect& s, std::array<double, 4> radii) {
  Pixels out;
  // Starts a pixel early and ends up to a pixel late so that fractional edges are covered; the
  // centre test drops the surplus. For x = 10.3 and width 41.2 the scan runs from 9 to 52, while
  // the box spans 10.3 to 51.5.
  for (int y = static_cast<int>(std::floor(s.y)) - 1; y <= s.y + s.height + 1; ++y)
    for (int x = static_cast<int>(std::floor(s.x)) - 1; x <= s.x + s.width + 1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // A centre on the left or top edge is inside and one on the right or bottom edge is outside,
      // so two boxes that touch do not share a pixel.
      if (px < s.x || px >= s.x + s.width || py < s.y || py >= s.y + s.height) continue;
      // Clockwise from the top left, the same order as the radii.
      const std::array<std::pair<double, double>, 4> centres{
          {{s.x + radii[0], s.y + radii[0]},
           {s.x + s.width - radii[1], s.y + radii[1]},
           {s.x + s.width - radii[2], s.y + s.height - radii[2]},
           {s.x + radii[3], s.y + s.height - radii[3]}}};
      bool inside = true;
      for (int c = 0; c < 4; ++c) {
        const auto [cx, cy] = centres[c];
        const bool left = c == 0 || c == 3, top = c < 2;
        // A pixel is in a corner's square when it lies beyond that corner's centre on both axes.
        // With a radius of 0 the centre is the corner of the box itself, so no pixel inside the
        // box qualifies and the corner stays square.
        const bool in_corner = (left ? px < cx : px > cx) && (top ? py < cy : py > cy);
        if (in_corner && std::hypot(px - cx, py - cy) > radii[c]) inside = false;
      }
      if (inside) out.emplace(x, y);
    }
  return out;
}

// Keeps the radii asked for apart from the radii drawn. The pill asks for 9999 at each corner,
// which is 19998 along a height of 20, so it is drawn with 9999 × 20 / 19998 = 10.
struct ShapeCase {
  const char* name;
  RoundedRect shape;
  std::array<double, 4> drawn_radii;  // the radii as drawn, after any shrinking
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of its raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class DrawnPixels : public testing::TestWithParam<ShapeCase> {};

TEST_P(DrawnPixels, are_the_pixels_whose_centres_lie_inside_the_shape) {
  const auto& c = GetParam();
  const RoundedRect shapes[] = {c.shape};
  const auto rects = drawn_pixels(shapes);
  const Pixels got = pixels_of(rects);
  EXPECT_EQ(got, expected_pixels(c.shape, c.drawn_radii));
  // Two empty sets would also compare equal, so the shape must have drawn something.
  EXPECT_FALSE(got.empty());
  // Rows with the same span are joined: a shape gives one rectangle per change of span.
  std::set<int> tops;
  // insert reports false for a row already seen, which means that two rectangles begin on the same
  // row.
  for (const auto& r : rects) EXPECT_TRUE(tops.insert(r.y).second) << "two rectangles start at row " << r.y;
}

// The last argument turns the case names into test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DrawnPixels,
    testing::Values(
        // The bar's pill: radii of 9999 shrink to half its height.
        ShapeCase{"pill", {154, 3, 72, 20, {9999, 9999, 9999, 9999}}, {10, 10, 10, 10}},
        // The caret's dot with its outset.
        ShapeCase{"disc", {21, 21, 14, 14, {7, 7, 7, 7}}, {7, 7, 7, 7}},
        ShapeCase{"band", {45, 0, 290, 32, {0, 0, 16, 16}}, {0, 0, 16, 16}},
        ShapeCase{"rail", {450, 0, 260, 32, {0, 0, 16, 0}}, {0, 0, 16, 0}},
        ShapeCase{"menu_panel", {1080, 38, 400, 283.5, {18, 18, 18, 18}}, {18, 18, 18, 18}},
        ShapeCase{"off_the_grid", {10.3, 4.7, 41.2, 17.9, {6.5, 0, 3, 9}}, {6.5, 0, 3, 9}},
        // Two radii per side past its length: all four shrink by one factor (10 / 60).
        ShapeCase{"overlarge", {0, 0, 40, 10, {30, 30, 30, 30}}, {5, 5, 5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrawnRegion, square_corners_give_the_box_itself_and_edges_off_the_grid_round_to_pixel_centres) {
  const RoundedRect square[] = {{12, 7, 30, 4, {}}};
  EXPECT_EQ(drawn_pixels(square), (std::vector<LogicalRect>{{12, 7, 30, 4}}));
  // Centres 0.5 … 9.5 lie in [0.4, 10.4); rows 3.5 … 7.5 in [2.6, 7.6).
  const RoundedRect shifted[] = {{0.4, 2.6, 10, 5, {}}};
  EXPECT_EQ(drawn_pixels(shifted), (std::vector<LogicalRect>{{0, 3, 10, 5}}));
  // Several shapes: each keeps its pixels; nothing drawn for an empty one.
  const RoundedRect several[] = {{0, 0, 4, 4, {}}, {0, 0, 0, 9, {}}, {10, 10, 2, 2, {}}};
  EXPECT_EQ(drawn_pixels(several), (std::vector<LogicalRect>{{0, 0, 4, 4}, {10, 10, 2, 2}}));
  EXPECT_TRUE(drawn_pixels({}).empty());
}

TEST(DrawnRegion, a_report_reads_each_shape_and_refuses_a_bad_one_whole_with_the_reason) {
  // The parse result is dereferenced unchecked, so the texts below must be valid JSON. Their
  // refusals then come from the shape reader and not from the parser.
  const auto read = [](std::string_view text) { return drawn_shapes_of(*json::parse_payload(text)); };
  auto good = read(R"([{"x":1,"y":2.5,"width":3,"height":4,"radii":[1,2,3,4]},)"
                   R"({"x":0,"y":0,"width":5,"height":5},{"x":0,"y":0,"width":5,"height":5,"radii":null}])");
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 3u);
  EXPECT_EQ((*good)[0].y, 2.5);
  EXPECT_EQ((*good)[0].radii, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_EQ((*good)[1].radii, (std::array<double, 4>{}));
  EXPECT_EQ((*good)[2].radii, (std::array<double, 4>{}));
  // An empty list is a valid report: nothing is drawn.
  EXPECT_TRUE(read("[]"));

  // Counting up to and including the limit makes one shape too many. The last comma is then
  // overwritten by the closing bracket, which keeps the text valid JSON.
  std::string many = "[";
  for (std::size_t i = 0; i <= kMaxDrawnShapes; ++i) many += R"({"x":0,"y":0,"width":1,"height":1},)";
  many.back() = ']';
  // Shapes are counted from zero, so the 7 after one good shape is "drawn shape 1", and the good
  // one before it does not save the list. A missing field and one of the wrong type get the same
  // message.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"x":0})", "drawn shapes are not a list"},
      {"null", "drawn shapes are not a list"},
      {many, "more than 64 drawn shapes"},
      {R"([{"x":0,"y":0,"width":1,"height":1},7])", "drawn shape 1: not an object"},
      {R"([{"x":0,"y":0,"width":1}])", "drawn shape 0: height is not a number within the screen"},
      {R"([{"x":"0","y":0,"width":1,"height":1}])", "drawn shape 0: x is not a number within the screen"},
      {R"([{"x":1e6,"y":0,"width":1,"height":1}])", "drawn shape 0: x is not a number within the screen"},
      {R"([{"x":0,"y":0,"width":-1,"height":1}])", "drawn shape 0: a negative size"},
      {R"([{"x":0,"y":0,"width":1,"height":1,"radii":[1,2,3]}])",
       "drawn shape 0: radii are not four numbers"},
      {R"([{"x":0,"y":0,"width":1,"height":1,"radii":[1,2,3,-4]}])",
       "drawn shape 0: radii are not four numbers"},
      {R"([{"x":0,"y":0,"width":1,"height":1,"radii":"round"}])",
       "drawn shape 0: radii are not four numbers"},
  };
  for (const auto& [text, why] : bad) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

}  // namespace
}  // namespace zarn::shell::detail
