/*
 * Checks how an event finds its listeners, how a page's target and event name are read, and how
 * posted work runs on the GTK loop. The routing tests share one registry with listeners in four
 * windows and ask recipients who would hear an event, so nothing is delivered. The loop test turns
 * GLib's default context by hand instead of running the loop.
 */
#include "platform/shell/events.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/json/parse.hpp"
#include "platform/shell/gtk_main_loop.hpp"

namespace zarn::shell {
namespace {

// Sorted because the order of recipients is not under test. Repeats stay, so "main" twice means
// two listeners in that window.
std::vector<std::string> windows_of(const std::vector<Listener>& ls) {
  std::vector<std::string> out;
  for (const auto& l : ls) out.push_back(l.window);
  std::sort(out.begin(), out.end());
  return out;
}

class EventRouting : public testing::Test {
 protected:
  void SetUp() override {
    // Each window listens for its own label; "main" also takes any target.
    for (const char* w : {"app", "main", "overlay", "caret"}) registry.listen(w, "ping", ListenTarget{w}, 1);
    // The id is kept because unlisten needs both the window and the id it was given.
    any_ = registry.listen("main", "ping", ListenTarget{}, 2);
    // A listener of another name must stay out of the "ping" results, and it shows later that
    // forgetting one window leaves another's listeners alone.
    registry.listen("app", "other", ListenTarget{}, 3);
  }
  EventRegistry registry;
  std::uint64_t any_ = 0;
};

TEST_F(EventRouting, an_event_to_every_window_reaches_every_listener_of_its_name) {
  EXPECT_EQ(windows_of(registry.recipients("ping", std::nullopt)),
            (std::vector<std::string>{"app", "caret", "main", "main", "overlay"}));
}

TEST_F(EventRouting, an_event_to_one_label_reaches_that_label_and_listeners_of_any_target) {
  EXPECT_EQ(windows_of(registry.recipients("ping", std::string("app"))),
            (std::vector<std::string>{"app", "main"}));
  // No window has this label, so what remains is the listener in "main" that takes any target.
  EXPECT_EQ(windows_of(registry.recipients("ping", std::string("nobody"))),
            (std::vector<std::string>{"main"}));
  EXPECT_TRUE(registry.recipients("pong", std::nullopt).empty());
}

TEST_F(EventRouting, unlisten_and_a_reloaded_page_remove_only_their_own_listeners) {
  registry.unlisten("app", any_);  // another window's id: nothing happens
  // Two are left: the caret's own listener and the one in "main" for any target.
  EXPECT_EQ(registry.recipients("ping", std::string("caret")).size(), 2u);
  registry.unlisten("main", any_);
  EXPECT_EQ(windows_of(registry.recipients("ping", std::string("caret"))),
            (std::vector<std::string>{"caret"}));
  registry.forget_window("caret");
  EXPECT_TRUE(registry.recipients("ping", std::string("caret")).empty());
  EXPECT_EQ(registry.recipients("other", std::nullopt).size(), 1u);
}

TEST(ListenTarget, reads_the_pages_target_forms) {
  auto target = [](std::string_view text) {
    return ListenTarget::from_json(json::parse_payload(text).value());
  };
  // An absent label stands for any target, and a plain null reads the same way.
  EXPECT_EQ(target(R"({"kind":"Any"})")->label, std::nullopt);
  EXPECT_EQ(target("null")->label, std::nullopt);
  EXPECT_EQ(target(R"({"kind":"WebviewWindow","label":"app"})")->label, "app");
  EXPECT_EQ(target(R"("overlay")")->label, "overlay");
  // A kind that means one window is refused without a label. Reading it as any target would widen
  // what the page hears.
  EXPECT_FALSE(target(R"({"kind":"Window"})"));
  EXPECT_FALSE(target(R"({"kind":3})"));
  EXPECT_FALSE(target("42"));
}

TEST(EventNames, admit_letters_digits_and_the_separators_only) {
  for (std::string_view ok : {"log://log", "recording-state-update", "app_focus", "a1"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  // Besides spaces, quotes and code punctuation, this refuses "é": letters outside ASCII do not
  // count as letters here.
  for (std::string_view bad : {"", "a b", "x\"y", "ev;alert(1)", "é"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// The loop needs GLib only, not a display.
TEST(GtkMainLoop, runs_posted_work_later_in_order_on_its_own_thread) {
  // The thread that builds the loop becomes its main thread, as the two is_main_thread checks
  // show.
  GtkMainLoop loop;
  EXPECT_TRUE(loop.is_main_thread());
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()) << "post must never run inline";

  std::thread::id ran_on;
  bool other_is_main = true;
  std::thread t([&] {
    other_is_main = loop.is_main_thread();
    loop.post([&] {
      ran_on = std::this_thread::get_id();
      ran.push_back(3);
    });
  });
  // Joined before other_is_main is read, so the two threads do not race on it. By then the third
  // task is queued behind the first two.
  t.join();
  EXPECT_FALSE(other_is_main);
  // FALSE keeps an iteration from blocking and the count limits the tries, so a lost task fails
  // the test instead of hanging it.
  for (int i = 0; i < 100 && ran.size() < 3; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace zarn::shell
