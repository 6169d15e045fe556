/*
 * Checks how menu choices, tray clicks, closed windows and deep links turn into effects on the
 * application. Most tests pass a handler a fake application and a show callback that only counts,
 * then look at the emitted events, the exit code, the count and the captured log. Showing runs as
 * a task apart from the handler, so its count is read after a wait, while events and exit codes
 * can be read as soon as the handler returns. The menu models, the link filter and the handler
 * file are checked without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/shell/deep_link.hpp"
#include "setup/deep_links.hpp"
#include "setup/menu.hpp"
#include "setup/startup.hpp"
#include "setup/tray.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"

namespace zarn::setup {
namespace {

using testing::FakeApp;

class ShowCounting : public ::testing::Test {
 protected:
  // The show task runs on the shared runtime; wait briefly for it.
  int shown_after_settle() {
    // Waits at most 200 times 5 ms, one second, for the first show, then 20 ms more so that an
    // unwanted second one can still be counted. A test that expects no show spends the whole
    // second here. If the count is already above zero, only the 20 ms remain.
    for (int i = 0; i < 200 && shown_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return shown_;
  }
  // Shared with the show tasks, which may land after the test that started them.
  std::shared_ptr<std::atomic<int>> shows_ = std::make_shared<std::atomic<int>>(0);
  // Has to be declared after shows_: members are initialised in the order they are declared, and
  // this one binds to what that pointer holds.
  std::atomic<int>& shown_ = *shows_;
  // The coroutine reads its captured pointer from the lambda object, not from its own frame, so
  // whoever runs the task must keep a copy of the callable alive until it is done.
  ShowAppWindow show_ = [shows = shows_](shell::AppHandle&) -> boost::asio::awaitable<Result<void>> {
    ++*shows;
    co_return Result<void>{};
  };
  FakeApp app_;
  testing::LogCapture log_;
};

TEST(AppMenu, has_the_three_submenus_and_the_open_app_item) {
  auto model = app_menu_model();
  // An ASSERT, because the lines below index the three submenus directly.
  ASSERT_EQ(model.size(), 3u);
  EXPECT_EQ(model[0].title, "Zarn");
  EXPECT_EQ(model[1].title, "Edit");
  EXPECT_EQ(model[2].title, "Window");
  std::vector<std::string> customs;
  for (const auto& sub : model)
    for (const auto& item : sub.items)
      if (item.kind == MenuItemKind::Custom) customs.push_back(item.id + "/" + item.text);
  // The list gathers custom items from all the submenus, so this also shows that there is no
  // second one.
  EXPECT_EQ(customs, std::vector<std::string>{"open_app/Open Zarn"});
  EXPECT_EQ(model[0].items.front().id, "about");
  EXPECT_EQ(model[0].items.back().id, "quit");
}

TEST_F(ShowCounting, style_ids_send_select_persona_style_to_app_only) {
  on_menu_event(app_, "style_persona-7", show_);
  on_menu_event(app_, "style_", show_);
  on_menu_event(app_, "something_else", show_);
  auto sent = app_.emitted();
  // What follows style_ is the persona id, and the bare prefix still sends an event with an empty
  // id. The third id lacks the prefix and sends nothing, so three calls give two events.
  ASSERT_EQ(sent.size(), 2u);
  // The JSON library reads a braced list of pairs that begin with a string as an object, so the
  // payload here is an object with the one key personaId.
  EXPECT_EQ(sent[0], (FakeApp::Emission{"app", "select-persona-style", {{"personaId", "persona-7"}}}));
  EXPECT_EQ(sent[1], (FakeApp::Emission{"app", "select-persona-style", {{"personaId", ""}}}));
  EXPECT_EQ(shown_after_settle(), 0);
}

TEST_F(ShowCounting, open_app_shows_the_application_window) {
  on_menu_event(app_, "open_app", show_);
  EXPECT_EQ(shown_after_settle(), 1);
  EXPECT_TRUE(app_.emitted().empty());
}

TEST(Tray, menu_offers_the_application_menus_own_items_then_settings_then_quit_all_enabled) {
  std::vector<std::string> rows;
  for (const auto& item : tray_menu_items()) {
    EXPECT_TRUE(item.enabled) << item.id;
    rows.push_back(item.id + "/" + item.text);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"open_app/Open Zarn", "settings/Settings", "quit/Quit"}));
}

TEST_F(ShowCounting, the_tray_hands_the_application_menus_items_to_its_handler) {
  on_tray_menu_event(app_, "open_app", show_);
  EXPECT_EQ(shown_after_settle(), 1);
  on_tray_menu_event(app_, "style_p1", show_);
  // Exactly one event, so the open_app call before it emitted none.
  EXPECT_EQ(app_.emitted(),
            (std::vector<FakeApp::Emission>{{"app", "select-persona-style", {{"personaId", "p1"}}}}));
  EXPECT_EQ(log_.matching("[zarn] Context menu style selected persona id: p1").size(), 1u);
}

TEST_F(ShowCounting, tray_lines_carry_their_own_prefix_alone) {
  on_tray_menu_event(app_, "settings", show_);
  on_tray_menu_event(app_, "quit", show_);
  // The bracket in front ties the match to a prefix that directly follows another bracketed field.
  // The last check makes sure that this field is not the application's own prefix.
  EXPECT_EQ(log_.matching("] [zarn-tray] Settings menu clicked").size(), 1u);
  EXPECT_EQ(log_.matching("] [zarn-tray] Quit menu clicked").size(), 1u);
  EXPECT_TRUE(log_.matching("[zarn] [zarn-tray]").empty());
}

TEST_F(ShowCounting, quit_exits_with_zero_through_the_application) {
  on_tray_menu_event(app_, "quit", show_);
  // Read without waiting, so the exit has to be requested before the handler returns.
  EXPECT_EQ(app_.exit_code, 0);
  EXPECT_EQ(shown_after_settle(), 0);
}

TEST_F(ShowCounting, settings_shows_and_unknown_ids_are_ignored) {
  // The unknown id goes first, so the total of one below belongs to settings alone.
  on_tray_menu_event(app_, "nope", show_);
  on_tray_menu_event(app_, "settings", show_);
  EXPECT_EQ(shown_after_settle(), 1);
  EXPECT_EQ(app_.exit_code, -1);
}

// A stand-in for the icon, with or without a tray host.
class StubTray final : public shell::StatusNotifierItem {
 public:
  explicit StubTray(bool hosted) : hosted_(hosted) {}
  // Gives the same answer as hosted(), so the test holds whichever of the two the code asks.
  shell::TrayRegistration registration() const override {
    return hosted_ ? shell::TrayRegistration::WatcherPresent : shell::TrayRegistration::NoWatcher;
  }
  bool hosted() const override { return hosted_; }
  const std::string& bus_name() const override { return name_; }

 private:
  bool hosted_;
  std::string name_ = "org.kde.StatusNotifierItem-1-1";
};

TEST(Tray, the_windows_offer_the_tray_items_only_while_no_tray_is_shown) {
  const StubTray hosted(true), unhosted(false);
  EXPECT_TRUE(tray_items_for_windows(&hosted).empty());
  // The casts give both elements one type, which the braced list needs. A null pointer means there
  // is no icon object at all, and has to be treated like an icon without a host.
  for (const shell::StatusNotifierItem* none : {static_cast<const shell::StatusNotifierItem*>(&unhosted),
                                                static_cast<const shell::StatusNotifierItem*>(nullptr)}) {
    std::vector<std::string> rows;
    for (const auto& item : tray_items_for_windows(none)) rows.push_back(item.id + "/" + item.text);
    EXPECT_EQ(rows, (std::vector<std::string>{"open_app/Open Zarn", "settings/Settings", "quit/Quit"}));
  }
}

TEST_F(ShowCounting, a_window_runs_a_tray_item_as_the_tray_does_and_refuses_others) {
  ASSERT_TRUE(activate_tray_item(app_, "quit", show_));
  EXPECT_EQ(app_.exit_code, 0);
  EXPECT_EQ(log_.matching("] [zarn-tray] Quit menu clicked").size(), 1u);
  // The application menu's own handler takes ids like this one, but the tray offers none of them.
  const auto refused = activate_tray_item(app_, "style_p1", show_);
  // The tray's own event handler does emit for this id, as an earlier test shows. Here the call
  // must return an error and leave the list of events empty.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unknown tray item: style_p1");
  EXPECT_TRUE(app_.emitted().empty());
}

TEST(ClosedWindow, the_notice_comes_once_a_run_and_only_with_no_tray_shown) {
  // The number told is the total after all the closes of a case. In the third case the first close
  // is silent because a tray is shown, the second tells the user, and the third is silent because
  // that has been done: one in all.
  struct Case {
    std::vector<bool> shown_at_each_close;
    int told;
  };
  const Case cases[] = {
      {{true, true}, 0},
      {{false, false, false}, 1},
      {{true, false, false}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> said;
    // Made anew for each case, so each case counts as a run of its own. It refers to the list
    // above, which is declared first and so outlives it.
    ClosedWindowNotice notice([&](std::string_view summary, std::string_view body) {
      said.push_back(std::string(summary) + ": " + std::string(body));
    });
    for (bool shown : c.shown_at_each_close) notice.on_app_window_closed(shown);
    // Has to stop the test on a mismatch, since the checks below read the first element.
    ASSERT_EQ(said.size(), static_cast<std::size_t>(c.told));
    if (c.told) {
      EXPECT_NE(said[0].find("Start Zarn again"), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("choose Quit"), std::string::npos) << said[0];
    }
  }
}

TEST_F(ShowCounting, only_a_left_button_release_shows_the_window) {
  // Each row differs from the one accepted event, a click with the left button going up, in a
  // single field.
  const TrayIconEvent ignored[] = {
      {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down},
      {TrayEventKind::Click, TrayButton::Right, TrayButtonState::Up},
      {TrayEventKind::Click, TrayButton::Middle, TrayButtonState::Up},
      {TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up},
      {TrayEventKind::Enter, TrayButton::Left, TrayButtonState::Up},
      {TrayEventKind::Move, TrayButton::Left, TrayButtonState::Up},
      {TrayEventKind::Leave, TrayButton::Left, TrayButtonState::Up},
  };
  for (const auto& e : ignored) on_tray_icon_event(app_, e, show_);
  EXPECT_EQ(shown_after_settle(), 0);
  on_tray_icon_event(app_, {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up}, show_);
  EXPECT_EQ(shown_after_settle(), 1);
}

TEST_F(ShowCounting, deep_links_of_this_launch_and_of_later_ones_are_emitted_unparsed_and_show_the_app) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  auto data = std::filesystem::temp_directory_path() / ("zarn-dl-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("PATH", "/nonexistent", 1);  // no xdg-mime: the handler file alone, failure logged
  shell::deep_link::DeepLinks links(
      shell::deep_link::links_in(std::vector<std::string>{"/bin/zarn", "zarn://start", "-v"}));
  setup_listener(app_, links, show_);
  // The launch's own link follows from the loop, once the listener is in place.
  EXPECT_TRUE(app_.emitted().empty());
  // The quit is queued behind the work that setup_listener posted, so the link is handled first
  // and then run() returns.
  app_.loop.post([this] { app_.loop.quit(); });
  app_.loop.run();
  ASSERT_EQ(app_.emitted().size(), 1u);
  // This constructor does not parse its argument: the payload is a JSON string whose text is an
  // array of links. The star stands for every window.
  EXPECT_EQ(app_.emitted()[0], (FakeApp::Emission{"*", "deep-link", nlohmann::json("[\"zarn://start\"]")}));
  EXPECT_EQ(shown_after_settle(), 1);
  EXPECT_EQ(log_.matching("[zarn] Deep link received (payload_len=16)").size(), 1u);

  // A link a later launch hands over, the same way.
  links.dispatch(app_, {"zarn://x"});
  // The loop is not run again here, so dispatch itself has to emit.
  ASSERT_EQ(app_.emitted().size(), 2u);
  EXPECT_EQ(app_.emitted()[1], (FakeApp::Emission{"*", "deep-link", nlohmann::json("[\"zarn://x\"]")}));
  // The count is already 1, so shown_after_settle would not wait for the second show; this loop
  // waits for two.
  for (int i = 0; i < 200 && shown_ < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(shown_, 2);
  EXPECT_TRUE(log_.matching("zarn://").empty()) << "a link is never logged";
  // The handler file may appear after setup_listener has returned, so allow it up to a second.
  for (int i = 0; i < 200 && !std::filesystem::exists(data / "applications/zarn-url-handler.desktop"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(data / "applications/zarn-url-handler.desktop"));
  std::filesystem::remove_all(data);
}

TEST(DeepLinks, only_arguments_of_the_zarn_scheme_are_links) {
  // The bare zarn: has nothing after the colon and is no link, and zarnx is a different scheme.
  // The slashes are not required, so zarn:b counts.
  std::vector<std::string> args{"/bin/zarn", "zarn://a", "zarn:", "zarnx://b", "--hidden", "zarn:b"};
  EXPECT_EQ(shell::deep_link::links_in(args), (std::vector<std::string>{"zarn://a", "zarn:b"}));
}

TEST(DeepLinks, the_handler_file_names_the_scheme_and_quotes_the_executable) {
  auto dir = std::filesystem::temp_directory_path() / ("zarn-handler-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the file read below comes
  // from this call.
  std::filesystem::remove_all(dir);
  // Without xdg-mime on PATH the file is still written and the failure is said.
  const char* old = std::getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The path holds a space and two quotes. Quoting wraps it and puts a backslash before each inner
  // quote, then the key-file step doubles those backslashes. The %u that stands for the link stays
  // outside the quotes.
  auto r = register_scheme_handler(dir / "applications", "/opt/my \"zarn\"/zarn");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(r.has_value());
  std::ifstream in(dir / "applications" / "zarn-url-handler.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("MimeType=x-scheme-handler/zarn;\n"), std::string::npos);
  // Quoted for the Exec splitter, then escaped as a key-file string (the backslash doubled).
  EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"zarn\\\\\"/zarn\" %u\n"), std::string::npos) << text;
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir / "applications" / "zarn-url-handler.desktop.tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarn::setup
