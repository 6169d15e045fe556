// The caret dot of the real binary on a private accessibility desktop with xfwm4 (windows keep
// the place they are put), seen from outside: the X probe finds the caret window, the test types
// through XTest into a GTK entry and a WebKit input and reads the caret's extents over the
// accessibility bus itself (as the application reports it, unscaled: a target at GDK_SCALE=2 reports
// half the screen's pixels). The dot sits 10 pixels right of the caret, level with its middle; it
// hides on a password entry, when the target stops answering and when it is switched off; at the
// display's right edge it stays on the screen. The desktop has no compositing manager: the
// window shows only its dot, and the text beneath the rest of its square stays in sight.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/ax_element.hpp"
#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"
#include "support/x_probe.hpp"

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::accessibility::Rect;
using zarn::testing::XRect;

constexpr int kScreenWidth = 1280;

// The workspace of this desktop without its window frames: the test's own view of the bus then
// reads every application's geometry as it reports it, unscaled.
class UnscaledWorkspace final : public platform::workspace::Workspace {
 public:
  explicit UnscaledWorkspace(platform::workspace::Workspace& inner) : inner_(inner) {}
  std::optional<platform::workspace::RunningApplication> frontmost_application() override {
    return inner_.frontmost_application();
  }
  std::optional<platform::workspace::RunningApplication> running_application(std::int32_t pid) override {
    return inner_.running_application(pid);
  }
  std::optional<platform::workspace::FrontmostWindow> frontmost_window() override {
    return inner_.frontmost_window();
  }
  std::vector<platform::workspace::WindowFrame> window_frames(std::int32_t) override { return {}; }
  platform::workspace::WindowAccess window_access() override { return inner_.window_access(); }

 private:
  platform::workspace::Workspace& inner_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// One desktop, one Zarn with the dot on, and this process's own view of the accessibility bus.
class Rig {
 public:
  Rig() {
    if (auto failed = desktop_.start(zarn::testing::XSecurity::Off, zarn::testing::WindowManager::Xfwm4)) {
      error_ = *failed;
      return;
    }
    auto ws = platform::workspace::X11Workspace::open({::getpid(), "zarn.caret.test", "Caret test"});
    if (!ws) {
      error_ = ws.error();
      return;
    }
    workspace_ = std::move(*ws);
    unscaled_ = std::make_unique<UnscaledWorkspace>(*workspace_);
    thread_ = std::make_unique<platform::accessibility::AccessibilityThread>();
    api_ = std::make_unique<platform::accessibility::AtspiAccessibility>(*thread_, *unscaled_);
    probe_ = zarn::testing::XProbe::open(desktop_.display());
    if (!probe_) {
      error_ = "no X probe";
      return;
    }
    const fs::path base = desktop_.base() / "app";
    const fs::path control = base / "run" / "control.sock";
    const auto env = zarn::testing::app_environment(base, control);
    if (!app_.start({ZARN_BINARY, "--hidden"}, env)) {
      error_ = "zarn did not start";
      return;
    }
    zarn::testing::prefer(app_.pid());
    if (!client_.connect(control, 60s)) {
      error_ = "no command channel";
      return;
    }
    auto init = call("initialize_backend", {{"holdToRecord", false}});
    if (init["ok"] != true) error_ = "initialize_backend: " + init.dump();
  }
  ~Rig() {
    app_.stop();
    probe_.reset();
    if (thread_) thread_->stop();
    api_.reset();
    thread_.reset();
    unscaled_.reset();
    workspace_.reset();
    desktop_.stop();
  }

  const std::optional<std::string>& error() const { return error_; }
  zarn::testing::XProbe& probe() { return *probe_; }

  json call(const std::string& command, json args = json::object()) {
    auto reply = client_.call(command, args, 30s);
    return reply ? *reply : json{{"ok", false}, {"error", "no reply"}};
  }

  // The caret window once the application has made it.
  std::optional<unsigned long> caret_window() {
    if (!caret_) {
      eventually([&] { return (caret_ = probe_->find_window("Zarn Caret")).has_value(); }, 20s);
    }
    return caret_;
  }

  // The focused field's caret as the bus reports it: in the application's own pixels.
  std::optional<Rect> caret_extents() {
    std::optional<Rect> out;
    thread_->run_and_wait([&] {
      auto focused = accessibility::AXElement::system_wide(*api_).element_attr("AXFocusedUIElement");
      if (!focused) return;
      auto range = focused->range_attr("AXSelectedTextRange");
      if (!range) return;
      auto bounds = focused->bounds_for_range(range->location, 0);
      if (bounds) out = *bounds;
    });
    return out;
  }

  // Types through XTest into whatever has the keyboard.
  static void type(const std::string& text) {
    Child xdotool;
    ASSERT_TRUE(xdotool.start({"xdotool", "type", "--delay", "30", text}, {}, false));
    EXPECT_EQ(xdotool.wait(20s), 0);
  }

 private:
  zarn::testing::AxDesktop desktop_;
  std::unique_ptr<platform::workspace::X11Workspace> workspace_;
  std::unique_ptr<UnscaledWorkspace> unscaled_;
  std::unique_ptr<platform::accessibility::AccessibilityThread> thread_;
  std::unique_ptr<platform::accessibility::AtspiAccessibility> api_;
  std::unique_ptr<zarn::testing::XProbe> probe_;
  Child app_;
  zarn::testing::ControlClient client_;
  std::optional<unsigned long> caret_;
  std::optional<std::string> error_;
};

class CaretDot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig(); }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(rig_->error()) << *rig_->error();
    ASSERT_TRUE(rig_->caret_window()) << "no caret window";
    auto on = rig_->call("set_caret_dot_enabled", {{"enabled", true}});
    ASSERT_EQ(on["ok"], true) << on.dump();
  }

  // Whether the caret window is shown with its centre 10 px right of the caret's right edge and
  // level with its middle, the caret read over the bus now; the target draws `scale` screen
  // pixels for each of its own.
  ::testing::AssertionResult beside_the_caret(int scale = 1) {
    std::string last = "nothing read";
    const bool ok = eventually(
        [&] {
          auto caret = rig_->caret_extents();
          auto window = *rig_->caret_window();
          auto g = rig_->probe().geometry(window);
          if (!caret || !g) return false;
          const double cx = g->x + g->width / 2.0, cy = g->y + g->height / 2.0;
          const double want_x = (caret->x + caret->width) * scale + 10,
                       want_y = (caret->y + caret->height / 2) * scale;
          last = "window (" + std::to_string(g->x) + "," + std::to_string(g->y) + " " +
                 std::to_string(g->width) + "x" + std::to_string(g->height) +
                 ") viewable=" + std::to_string(rig_->probe().viewable(window)) + ", caret (" +
                 std::to_string(caret->x) + "," + std::to_string(caret->y) + " " +
                 std::to_string(caret->width) + "x" + std::to_string(caret->height) + ")";
          return rig_->probe().viewable(window) && g->width == 56 && std::abs(cx - want_x) <= 1 &&
                 std::abs(cy - want_y) <= 1;
        },
        3s);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last;
  }

  // A GTK target with `text` typed into its entry and the dot beside the caret.
  void type_into_entry(zarn::testing::TargetApp& target, const std::string& text) {
    ASSERT_EQ(zarn::testing::start_in_front([&] { return target.start("zarn_target", "Caret target"); },
                                            "Caret target"),
              std::nullopt);
    ASSERT_EQ(target.command("focus entry"), "ok");
    Rig::type(text);
    ASSERT_TRUE(beside_the_caret());
  }

  bool hidden_within(std::chrono::milliseconds within) {
    return eventually([&] { return !rig_->probe().viewable(*rig_->caret_window()); }, within);
  }

  static Rig* rig_;
};

Rig* CaretDot::rig_ = nullptr;

TEST_F(CaretDot, follows_the_caret_of_a_gtk_entry_after_each_pause_in_typing) {
  zarn::testing::TargetApp target;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return target.start("zarn_target", "Caret target"); },
                                          "Caret target"),
            std::nullopt);
  ASSERT_EQ(target.command("move 100 120"), "ok");
  ASSERT_EQ(target.command("focus entry"), "ok");
  for (const char* word : {"hello", " caret", " dot"}) {
    Rig::type(word);
    EXPECT_TRUE(beside_the_caret()) << "after typing '" << word << "'";
  }
  // Back to the start of the text: the dot follows the caret there too.
  ASSERT_EQ(target.command("select entry 0 0"), "ok");
  EXPECT_TRUE(beside_the_caret());
  target.stop();
}

TEST_F(CaretDot, follows_the_caret_of_a_webkit_input) {
  zarn::testing::TargetApp page;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return page.start_web(); }, "Web target"), std::nullopt);
  Rig::type("x");
  EXPECT_TRUE(beside_the_caret());
  Rig::type("yz");
  EXPECT_TRUE(beside_the_caret());
  page.stop();
}

// Content laid out anew above the field moves its caret down the screen without a change to its
// text: the dot follows it there.
TEST_F(CaretDot, when_a_page_puts_content_above_the_web_input_the_dot_follows_its_caret_down) {
  zarn::testing::TargetApp page;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return page.start_web(); }, "Web target"), std::nullopt);
  Rig::type("x");
  ASSERT_TRUE(beside_the_caret());
  const auto before = rig_->caret_extents();
  ASSERT_TRUE(before);
  ASSERT_EQ(page.command("prepend A line that appeared above"), "ok");
  EXPECT_TRUE(eventually(
      [&] {
        auto now = rig_->caret_extents();
        return now && now->y > before->y + 8;
      },
      3s))
      << "the caret did not move down";
  EXPECT_TRUE(beside_the_caret());
  page.stop();
}

TEST_F(CaretDot, the_window_shows_only_its_dot_and_the_text_beneath_the_rest_stays_in_sight) {
  zarn::testing::TargetApp target;
  ASSERT_NO_FATAL_FAILURE(type_into_entry(target, "shaped"));
  auto& probe = rig_->probe();
  const auto window = *rig_->caret_window();
  // The 10-pixel dot at the window's centre, a pixel more for its breath: a disc.
  const XRect disc{22, 22, 12, 12};
  std::optional<XRect> shown;
  std::size_t pixels = 0;
  EXPECT_TRUE(eventually(
      [&] {
        const auto shape = probe.bounding_shape(window);
        shown = zarn::testing::extent(shape);
        pixels = 0;
        for (const auto& r : shape) pixels += static_cast<std::size_t>(r.width) * r.height;
        return shown == disc;
      },
      3s))
      << "the window shows "
      << (shown ? std::to_string(shown->width) + "x" + std::to_string(shown->height) : "all");
  // A disc of radius 6 holds about 113 pixels; its square 144.
  EXPECT_GT(pixels, 100u);
  EXPECT_LT(pixels, 125u);

  const auto g = probe.geometry(window);
  const auto caret = rig_->caret_extents();
  ASSERT_TRUE(g && caret);
  const auto with_dot = probe.capture_root();
  ASSERT_EQ(rig_->call("set_caret_dot_enabled", {{"enabled", false}})["ok"], true);
  ASSERT_TRUE(hidden_within(1s));
  // The entry repaints what the window uncovered.
  std::this_thread::sleep_for(300ms);
  const auto beneath = probe.capture_root();
  int differing = 0, dot = 0;
  for (int y = g->y; y < g->y + g->height; ++y)
    for (int x = g->x; x < g->x + g->width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * with_dot.width + x;
      if (with_dot.pixels[i] == beneath.pixels[i]) continue;
      const int wx = x - g->x, wy = y - g->y;
      const bool in_disc =
          wx >= disc.x && wx < disc.x + disc.width && wy >= disc.y && wy < disc.y + disc.height;
      // The text caret blinks meanwhile, in its own column.
      const bool caret_column = x >= caret->x - 2 && x <= caret->x + caret->width + 2;
      if (in_disc)
        ++dot;
      else if (!caret_column)
        ++differing;
    }
  EXPECT_EQ(differing, 0) << "pixels of the window's square beside the dot covered what lies beneath";
  EXPECT_GT(dot, 50) << "the dot did not show";
  target.stop();
}

// Toolkits that scale their windows report the caret in their own pixels, half the screen's at
// GDK_SCALE=2: the dot is still beside the caret on the screen.
TEST_F(CaretDot, follows_the_caret_of_a_gtk_entry_at_gdk_scale_2) {
  const std::vector<std::string> scaled{"GDK_SCALE=2"};
  zarn::testing::TargetApp target;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return target.start("zarn_target", "Caret target", scaled); },
                                          "Caret target"),
            std::nullopt);
  ASSERT_EQ(target.command("move 10 40"), "ok");
  ASSERT_EQ(target.command("focus entry"), "ok");
  Rig::type("scaled");
  EXPECT_TRUE(beside_the_caret(2));
  target.stop();
}

// Web content answers from a process of its own, which shows no window: it takes the factor of
// the window it is drawn in.
TEST_F(CaretDot, follows_the_caret_of_a_webkit_input_at_gdk_scale_2) {
  zarn::testing::TargetApp page;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return page.start_web({"GDK_SCALE=2"}); }, "Web target"),
            std::nullopt);
  Rig::type("scaled");
  EXPECT_TRUE(beside_the_caret(2));
  page.stop();
}

TEST_F(CaretDot, a_password_entry_hides_the_dot) {
  zarn::testing::TargetApp target;
  ASSERT_NO_FATAL_FAILURE(type_into_entry(target, "ab"));
  ASSERT_EQ(target.command("focus password"), "ok");
  Rig::type("secret");
  EXPECT_TRUE(hidden_within(2s));
  target.stop();
}

TEST_F(CaretDot, at_the_right_edge_of_the_display_the_dot_stays_on_it) {
  zarn::testing::TargetApp target;
  ASSERT_EQ(zarn::testing::start_in_front([&] { return target.start("zarn_target", "Caret target"); },
                                          "Caret target"),
            std::nullopt);
  // The 600-pixel window against the right edge; the text runs up to the entry's end.
  ASSERT_EQ(target.command("move " + std::to_string(kScreenWidth - 600) + " 100"), "ok");
  ASSERT_EQ(target.command("focus entry"), "ok");
  ASSERT_EQ(target.command("set entry " + std::string(60, 'm')), "ok");
  ASSERT_EQ(target.command("select entry 60 60"), "ok");
  auto caret = rig_->caret_extents();
  ASSERT_TRUE(caret);
  ASSERT_GT(caret->x + caret->width + 10 + 28, kScreenWidth) << "the caret is not near the edge";
  const auto window = *rig_->caret_window();
  EXPECT_TRUE(eventually(
      [&] {
        auto g = rig_->probe().geometry(window);
        return rig_->probe().viewable(window) && g && g->x + g->width == kScreenWidth;
      },
      3s));
  target.stop();
}

TEST_F(CaretDot, a_stopped_target_hides_the_dot_and_zarn_still_answers) {
  zarn::testing::TargetApp target;
  ASSERT_NO_FATAL_FAILURE(type_into_entry(target, "abc"));
  // The context refresh after typing has run: the target stops between two reads, not inside one.
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
  // Asking again makes an attempt on the stopped target.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(rig_->call("set_caret_dot_enabled", {{"enabled", true}})["ok"], true);
  auto answered = rig_->call("get_caret_dot_enabled");
  EXPECT_EQ(answered["value"], true) << answered.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the command waited on the stopped target";
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      1500ms - (std::chrono::steady_clock::now() - start));
  EXPECT_TRUE(hidden_within(left));
  ::kill(target.pid(), SIGCONT);
  target.stop();
}

TEST_F(CaretDot, switched_off_the_dot_hides_at_once_and_stays_hidden_while_typing) {
  zarn::testing::TargetApp target;
  ASSERT_NO_FATAL_FAILURE(type_into_entry(target, "on"));
  auto off = rig_->call("set_caret_dot_enabled", {{"enabled", false}});
  ASSERT_EQ(off["ok"], true) << off.dump();
  EXPECT_TRUE(hidden_within(300ms));
  EXPECT_EQ(rig_->call("get_caret_dot_enabled")["value"], false);
  const auto window = *rig_->caret_window();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    Rig::type("x");
    EXPECT_FALSE(rig_->probe().viewable(window));
  }
  target.stop();
}

}  // namespace
}  // namespace zarn::e2e
