// The focus observer on a private desktop: the first capture of the application in front, a
// change of its field reported by the bus and refreshed once, and the poll following another
// application that comes to the front.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "accessibility/focus_observer.hpp"
#include "base/json/write.hpp"
#include "support/ax_stack.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

// The caret dot is off here.
class NoCaretDot final : public CaretUpdates {
 public:
  bool enabled() const override { return false; }
  void schedule_update(std::chrono::milliseconds, std::uint32_t) override {}
};

class Recorded final : public ContextEvents {
 public:
  Result<void> emit_context_changed(json::EventMessage event) override {
    std::lock_guard lock(mu_);
    sent_.push_back(json::dump(event.payload()));
    cv_.notify_all();
    return {};
  }
  // Waits for an event holding every one of `parts`; false after `limit`.
  bool wait_for(const std::vector<std::string>& parts, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& s : sent_) {
        bool all = true;
        for (const auto& p : parts) all = all && s.find(p) != std::string::npos;
        if (all) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> sent_;
};

TEST(DesktopFocusObserver, follows_the_field_and_the_application_in_front) {
  auto& stack = AxStack::get();
  ZARN_REQUIRE_AX_STACK(stack);
  TargetApp app, other;
  ASSERT_EQ(app.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(app.command("set entry héllo 🎤 wörld"), "ok");
  ASSERT_EQ(app.command("focus entry"), "ok");
  ASSERT_EQ(app.command("select entry 6 6"), "ok");

  AppContextReader apps{stack.api(), stack.workspace()};
  TextContextReader text{apps};
  PasteWindow paste{runtime::system_clock()};
  Recorded events;
  {
    NoCaretDot caret;
    FocusObserver observer(apps, text, paste, events, caret, runtime::system_clock(), ::getpid());
    observer.init_app_focus_observer();
    EXPECT_TRUE(events.wait_for({R"("bundleId":"Zarn_target")", R"("textBeforeCursor":"héllo ")"}));
    // The application changes its own field: the bus reports it and the refresh follows.
    ASSERT_EQ(app.command("set entry typed on"), "ok");
    EXPECT_TRUE(events.wait_for({R"("focusedText":"typed on")", R"("bundleId":"Zarn_target")"}));
    // Another application comes to the front: the poll sees it.
    ASSERT_EQ(other.start("zarn_other", "Other window"), std::nullopt);
    EXPECT_TRUE(events.wait_for({R"("bundleId":"Zarn_other")"}));
  }
  other.stop();
  app.stop();
}

}  // namespace
}  // namespace zarn::accessibility
