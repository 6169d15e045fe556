// The GTK clipboard on a private desktop: round trips of text, images and file lists, another
// application's content, an owner that stopped answering, and clearing.

#include "platform/pasteboard/gtk_pasteboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/ax_stack.hpp"

namespace zarn::platform::pasteboard {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

// Each test builds its own GtkPasteboard on the GTK loop of the AxStack that AxStack::get() hands
// out. The tests write through the pasteboard and then read either through it or from a separate
// process.
class GtkClipboard : public ::testing::Test {
 protected:
  void SetUp() override { ZARN_REQUIRE_AX_STACK(stack_); }

  // What another X client reads from the clipboard, as that target.
  std::string read_elsewhere(const std::string& target) {
    // xclip runs as a process of its own, so what it prints has crossed the X server and cannot
    // come from anything kept inside pasteboard_.
    return e2e::capture({"xclip", "-o", "-selection", "clipboard", "-t", target}, {});
  }

  AxStack& stack_ = AxStack::get();
  // Must stay below stack_: members are initialised in declaration order, and this initialiser
  // already uses the reference.
  GtkPasteboard pasteboard_{stack_.gtk()};
};

TEST_F(GtkClipboard, text_round_trips_and_other_applications_read_it) {
  ASSERT_TRUE(pasteboard_.write_text("héllo 🎤").has_value());
  EXPECT_EQ(pasteboard_.read_text(), "héllo 🎤");
  // The expected text ends in a newline that write_text was not given, so compare with that in
  // mind when adding targets.
  EXPECT_EQ(read_elsewhere("UTF8_STRING"), "héllo 🎤\n");
  // Empty text is text too.
  ASSERT_TRUE(pasteboard_.write_text("").has_value());
  // A failed read would not compare equal to a string, so this also tells empty text from
  // NoContent.
  EXPECT_EQ(pasteboard_.read_text(), "");
}

TEST_F(GtkClipboard, another_applications_copy_is_read_and_a_write_takes_the_clipboard_back) {
  TargetApp other;
  ASSERT_EQ(other.start("zarn_other", "Other"), std::nullopt);
  ASSERT_EQ(other.command("copy from the other app"), "ok");
  EXPECT_EQ(pasteboard_.read_text(), "from the other app");
  // The other application offers text only, and asking for an image must not turn that into a
  // result of another kind.
  EXPECT_EQ(pasteboard_.read_image().error().failure, ReadFailure::NoContent);
  ASSERT_TRUE(pasteboard_.write_text("ours again").has_value());
  EXPECT_EQ(pasteboard_.read_text(), "ours again");
  // An owner that exits takes its content with it: nothing is left to read.
  ASSERT_EQ(other.command("copy gone soon"), "ok");
  other.stop();
  EXPECT_EQ(pasteboard_.read_text().error().failure, ReadFailure::NoContent);
}

TEST_F(GtkClipboard, an_owner_that_stopped_answering_times_out_instead_of_holding_the_reader) {
  TargetApp other;
  ASSERT_EQ(other.start("zarn_other", "Other"), std::nullopt);
  ASSERT_EQ(other.command("copy frozen"), "ok");
  ::kill(other.pid(), SIGSTOP);
  // The clock starts once the owner is already stopped, so the measured time is the read alone.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pasteboard_.read_text().error().failure, ReadFailure::TimedOut);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the read waited its full time instead of failing early; the upper
  // one leaves 500 ms for scheduling.
  EXPECT_GE(elapsed, kReadTimeout);
  EXPECT_LT(elapsed, kReadTimeout + 500ms);
  // The windows' loop went on meanwhile, so a write still goes through.
  EXPECT_TRUE(pasteboard_.write_text("after the freeze").has_value());
  EXPECT_EQ(pasteboard_.read_text(), "after the freeze");
  ::kill(other.pid(), SIGCONT);
  // The owner is resumed first, because a stopped process answers no command and handles no
  // catchable signal.
  other.stop();
}

TEST_F(GtkClipboard, an_image_round_trips_pixel_for_pixel) {
  // The gradients stay within a byte: x * 4 reaches 252 at x = 63 and y * 8 reaches 248 at y = 31.
  // The right half has alpha 128, so a lost or premultiplied alpha channel would show in the
  // comparison.
  Image image{{}, 64, 32};
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      image.rgba.insert(image.rgba.end(),
                        {std::uint8_t(x * 4), std::uint8_t(y * 8), 200, std::uint8_t(x < 32 ? 255 : 128)});
  ASSERT_TRUE(pasteboard_.write_image(image).has_value());
  EXPECT_EQ(pasteboard_.read_image(), image);
  EXPECT_EQ(pasteboard_.read_text().error().failure, ReadFailure::NoContent);
  // A PNG stream starts with one non-ASCII byte followed by these three letters, hence the offset
  // of 1.
  EXPECT_EQ(read_elsewhere("image/png").substr(1, 3), "PNG");
  // Three bytes cannot fill 4 × 4 RGBA pixels, which take 64, so the write is refused.
  EXPECT_FALSE(pasteboard_.write_image(Image{{1, 2, 3}, 4, 4}).has_value());
}

TEST_F(GtkClipboard, a_file_list_round_trips_and_file_managers_see_it) {
  // The space in the first name makes the escaping to %20 visible in both formats below.
  std::vector<std::string> paths{"/tmp/zarn one.txt", "/tmp/zarn-two.opus"};
  ASSERT_TRUE(pasteboard_.write_files(paths).has_value());
  EXPECT_EQ(pasteboard_.read_files(), paths);
  // The two formats differ in more than their header: the URI list ends its lines with CR LF, the
  // other one opens with the verb "copy" and uses LF alone.
  EXPECT_EQ(read_elsewhere("text/uri-list"), "file:///tmp/zarn%20one.txt\r\nfile:///tmp/zarn-two.opus\r\n");
  EXPECT_EQ(read_elsewhere("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/zarn%20one.txt\nfile:///tmp/zarn-two.opus\n");
  EXPECT_FALSE(pasteboard_.write_files({}).has_value());
  EXPECT_FALSE(pasteboard_.write_files({"relative/path"}).has_value());
}

TEST_F(GtkClipboard, clearing_leaves_nothing_of_any_kind) {
  ASSERT_TRUE(pasteboard_.write_text("to be cleared").has_value());
  ASSERT_TRUE(pasteboard_.clear().has_value());
  EXPECT_EQ(pasteboard_.read_text().error().failure, ReadFailure::NoContent);
  EXPECT_EQ(pasteboard_.read_files().error().failure, ReadFailure::NoContent);
  EXPECT_EQ(pasteboard_.read_image().error().failure, ReadFailure::NoContent);
}

TEST_F(GtkClipboard, a_blocking_read_on_the_main_thread_is_refused_and_the_async_one_answers_there) {
  std::optional<ReadResult<std::string>> blocking;
  stack_.gtk().run_and_wait([&] { blocking = pasteboard_.read_text(); });
  // Failed rather than TimedOut: the call is turned away on this thread, not waited out.
  EXPECT_EQ(blocking->error().failure, ReadFailure::Failed);
  ASSERT_TRUE(pasteboard_.write_text("async").has_value());
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ReadResult<std::string>> async;
  bool on_main = false;
  pasteboard_.read_text_async([&](ReadResult<std::string> r) {
    std::lock_guard lock(mu);
    async = std::move(r);
    on_main = stack_.gtk().is_main_thread();
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  // The callback may have run before this lock is taken. The predicate is checked before sleeping,
  // so a notification that came early is not lost, and the mutex makes both values visible here.
  ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return async.has_value(); }));
  EXPECT_EQ(*async, "async");
  EXPECT_TRUE(on_main);
}

}  // namespace
}  // namespace zarn::platform::pasteboard
