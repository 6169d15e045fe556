// The real binary under a private X server and session bus: the windows after start-up, a
// close of the application window, a move of it, and an orderly end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/sentry_receiver.hpp"
#include "fakes/test_ca.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/files.hpp"

namespace zarn::setup {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zarn::testing::read_file;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed =
        desktop_.start(fs::path(::testing::TempDir()) / ("zarn-e2e-lifecycle-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base();
    display_ = desktop_.display();
    env_ = desktop_.env();
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    app_.stop();
    if (x_) XCloseDisplay(x_);
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Reads the application's output until a line holds `text`.
  bool wait_for_line(const std::string& text, std::chrono::seconds within = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = app_.read_line(1s);
      if (!line) {
        if (app_.wait(0ms)) return false;
        continue;
      }
      log_ += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The top-level window with this exact title.
  std::optional<Window> find_window(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  std::optional<Window> find_window(const std::string& title, int width) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(x_, DefaultRootWindow(x_), &root_return, &parent, &children, &count);
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) && name) {
        XWindowAttributes a;
        if (title == name && XGetWindowAttributes(x_, children[i], &a) && a.width == width)
          found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
  }
  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x_, w, &a);
    return a;
  }
  // What the window manager's close button sends.
  void request_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
  }

  fs::path base_;
  std::string display_;
  std::vector<std::string> env_;
  e2e::PrivateDesktop desktop_;
  e2e::Child app_;
  Display* x_ = nullptr;
  std::string log_;
};

TEST_F(Lifecycle, the_app_window_opens_saves_its_bounds_on_move_and_only_hides_on_close) {
  ASSERT_TRUE(app_.start({ZARN_BINARY}, env_));
  ASSERT_TRUE(wait_for_line("Background initialization completed in ")) << log_;

  // The application window opens (no "--hidden").
  std::optional<Window> app;
  ASSERT_TRUE(eventually([&] { return (app = find_window("Zarn", 1120)) && viewable(*app); })) << log_;

  // The overlay exists and stays hidden. (GTK applies the placement of an unmapped window when
  // it is first shown, so its X geometry says nothing yet; the hook's placement is checked
  // in-process.)
  auto overlay = find_window("Zarn Overlay");
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(viewable(*overlay));

  // A move rewrites the bounds file.
  const auto bounds = base_ / "config" / "Zarn" / "app_window_state.json";
  XMoveWindow(x_, *app, 300, 200);
  XFlush(x_);
  ASSERT_TRUE(eventually([&] {
    return read_file(bounds).find(R"("x":300.0,"y":200.0)") != std::string::npos;
  })) << read_file(bounds);
  EXPECT_NE(read_file(bounds).find(R"("width":1120.0,"height":760.0)"), std::string::npos)
      << read_file(bounds);

  // Closing only hides it; the process lives on.
  request_close(*app);
  ASSERT_TRUE(eventually([&] { return !viewable(*app); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(app_.wait(0ms));
  EXPECT_TRUE(find_window("Zarn", 1120));
}

TEST_F(Lifecycle, background_initialisation_makes_a_finished_recording_left_by_a_crash_a_job) {
  const fs::path temp = base_ / "tmp" / "zarn";
  const std::string id = "meet_20260101_000000_000_1_0";
  fs::create_directories(temp / "meeting-recovery" / id);
  std::ofstream(temp / ("meeting_mic_" + id + ".opus")) << "mic";
  std::ofstream(temp / ("meeting_system_" + id + ".opus")) << "system";
  std::ofstream(temp / "meeting-recovery" / id / "metadata.json")
      << "{\"sessionId\":\"" << id
      << "\",\"status\":\"finalized\",\"startedAt\":\"2026-01-01T00:00:00+00:00\",\"micSampleRate\":48000,"
         "\"systemSampleRate\":48000,\"micAudioPath\":\""
      << (temp / ("meeting_mic_" + id + ".opus")).string() << "\",\"systemAudioPath\":\""
      << (temp / ("meeting_system_" + id + ".opus")).string() << "\"}";
  ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env_));
  EXPECT_TRUE(wait_for_line("Imported 1 recovery manifest(s) into meeting_jobs")) << log_;
  EXPECT_TRUE(wait_for_line("Background initialization completed in ")) << log_;
}

TEST_F(Lifecycle, a_hidden_start_skips_the_auto_open_and_the_exit_ends_the_process_promptly) {
  env_.push_back("ZARN_TEST_EXIT_AFTER_START=1");
  ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env_));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_line("Started with --hidden, skipping app window auto-open")) << log_;
  auto code = app_.wait(15s);
  ASSERT_TRUE(code) << "the process did not end";
  EXPECT_EQ(*code, 0) << log_;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(Lifecycle, a_failed_start_up_hook_ends_the_process_as_a_failed_build_does) {
  fakes::SentryReceiver receiver;
  env_.insert(env_.end(), {"ZARN_TEST_FAIL_STARTUP=1", "ZARN_ENV=production", "SENTRY_DSN=" + receiver.dsn(),
                           "ZARN_TEST_CA_FILE=" + fakes::TestCa::shared().ca_file().string()});
  ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env_));
  EXPECT_TRUE(wait_for_line("[ERROR] [zarn] start-up failed: the test refused the tray")) << log_;
  auto code = app_.wait(15s);
  ASSERT_TRUE(code) << "the process did not end";
  EXPECT_EQ(*code, 1) << log_;
  // Reported at fatal level, flushed before the process ended.
  ASSERT_TRUE(receiver.wait_for_envelopes(1, 5s));
  const auto event = receiver.envelopes().front().items.front().json();
  EXPECT_EQ(event.value("level", ""), "fatal");
  EXPECT_EQ(event["message"].value("formatted", ""), "start-up failed: the test refused the tray");
}

}  // namespace
}  // namespace zarn::setup
