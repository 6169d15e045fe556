// A note's edits in the real binary survive a hosted backend that went away and a restart: signed
// in from the sign-in page, a new note is typed into the WebKitGTK editor with XTest keys through
// the X server and reaches the fake hosted backend; the backend goes down, the note is edited
// again and that edit lands in the local cache "zarn.db"; the application is quit from its tray
// and started again while the backend is still down; once the backend is back with the same data,
// it receives the last edit without the note being opened, and the notes list shows it. And in
// the same editor, keys around a closed toggle keep the blocks it hides.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/note_editor_page.hpp"
#include "support/process.hpp"
#include "support/shell_sign_in.hpp"
#include "support/sni_watcher.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tray = testing::tray;
using nlohmann::json;
using testing::caret_in_block;
using testing::caret_starts_block;
using testing::eventually;
using testing::kCaret;
using testing::kCaretEndsTitle;
using testing::kCaretStartsTitle;
using testing::kShown;
using testing::settled;
using testing::shows;

// The non-empty text of each block of a note's content, in order.
std::vector<std::string> block_texts(const json& content) {
  std::vector<std::string> texts;
  const auto leaves = [](const auto& self, const json& node) -> std::string {
    if (node.contains("text") && node["text"].is_string()) return node["text"];
    std::string joined;
    if (node.contains("children") && node["children"].is_array())
      for (const auto& child : node["children"]) joined += self(self, child);
    return joined;
  };
  if (content.is_array())
    for (const auto& block : content)
      if (auto text = leaves(leaves, block); !text.empty()) texts.push_back(text);
  return texts;
}

// A note as one side holds it.
struct NoteCopy {
  std::string title;
  std::vector<std::string> blocks;
  bool synced = true;
};

std::ostream& operator<<(std::ostream& out, const std::optional<NoteCopy>& note) {
  if (!note) return out << "(none)";
  out << '"' << note->title << "\" [";
  for (const auto& b : note->blocks) out << '"' << b << "\" ";
  return out << "] " << (note->synced ? "synced" : "unsent");
}

class NotesOfflineEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed =
        desktop_.start(fs::path(::testing::TempDir()) / ("zarn-e2e-notes-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base();
    shell_.emplace(base_);
    const auto hosted = shell_->start();
    ASSERT_FALSE(hosted) << *hosted;
    watcher_.emplace(desktop_.bus_address());
    ASSERT_TRUE(watcher_->ready()) << "the stand-in tray host could not take its name";

    env_ = desktop_.env();
    for (auto& v : shell_->env()) env_.push_back(std::move(v));
    env_.push_back("ZARN_TEST_CONTROL_SOCKET=" + control().string());
  }

  // The application as a user starts it, its window shown; once its tray icon and its command
  // channel are up.
  bool start_app() {
    client_ = std::make_unique<testing::ControlClient>();
    const std::size_t icons = watcher_->registered.size();
    if (!app_.start_with_stderr_in_output({ZARN_BINARY}, env_)) return false;
    const bool registered = tray::pump_until([&] { return watcher_->registered.size() > icons; }, 60s);
    EXPECT_TRUE(registered) << "the tray icon never registered";
    const bool connected = client_->connect(control(), 60s);
    EXPECT_TRUE(connected) << "the application never opened its command channel";
    return registered && connected;
  }

  // Quit in the tray menu, as the user quits; the exit code.
  std::optional<int> quit_app() {
    if (auto failed = tray::click_menu_item(desktop_.bus_address(), watcher_->registered.back(), "Quit")) {
      ADD_FAILURE() << *failed;
      return std::nullopt;
    }
    const auto code = app_.wait(30s);
    while (auto line = app_.read_line(200ms)) output_ += *line + "\n";
    return code;
  }

  void TearDown() override {
    if (HasFailure()) {
      while (auto line = app_.read_line(200ms)) output_ += *line + "\n";
      std::cerr << output_ << "\n" << testing::read_file(testing::app_log_file(base_));
    }
    app_.stop();
    if (shell_) shell_->hosted.stop();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path control() const { return base_ / "run" / "control.sock"; }

  // The note as the fake hosted backend holds it.
  std::optional<NoteCopy> at_backend(const std::string& note_id) {
    const auto docs = shell_->hosted.table("notes");
    if (!docs) return std::nullopt;
    for (const auto& doc : *docs)
      if (doc.value("_id", "") == note_id)
        return NoteCopy{doc.value("title", ""), block_texts(doc["contentJson"]), true};
    return std::nullopt;
  }

  // "zarn.db" read beside the running application.
  std::optional<db::Connection> app_database() {
    auto conn = db::Connection::open(base_ / "data" / "ai.zarn.desktop" / "zarn.db", SQLITE_OPEN_READONLY);
    if (!conn || !conn->set_busy_timeout_ms(5000)) return std::nullopt;
    return std::move(*conn);
  }

  // The note's row in the front end's cache.
  std::optional<NoteCopy> in_cache(const std::string& note_id) {
    auto conn = app_database();
    if (!conn) return std::nullopt;
    auto stmt = conn->prepare("SELECT title, content_json, synced FROM note_cache WHERE note_id = ?1");
    if (!stmt || !stmt->bind(1, note_id) || !stmt->step().value_or(false)) return std::nullopt;
    const auto content = json::parse(stmt->text(1).value_or(""), nullptr, false);
    return NoteCopy{stmt->text(0).value_or(""), block_texts(content), stmt->int64(2).value_or(-1) != 0};
  }

  std::optional<tray::FakeWatcher> watcher_;
  e2e::PrivateDesktop desktop_;
  std::optional<testing::ShellSignIn> shell_;
  fs::path base_;
  std::vector<std::string> env_;
  e2e::Child app_;
  std::unique_ptr<testing::ControlClient> client_;
  std::string output_;
};

// What the note page's status pill says.
constexpr const char* kPill = R"((document.querySelector("[data-testid=note-status]")?.textContent ?? null))";

TEST_F(NotesOfflineEndToEnd,
       an_edit_made_while_the_backend_is_down_survives_a_restart_and_reaches_it_when_it_is_back) {
  ASSERT_TRUE(shell_->hand_out_session());
  ASSERT_TRUE(start_app());
  testing::AppPage page(*client_);
  const auto signed_in = shell_->sign_in(page, base_ / "data" / "ai.zarn.desktop");
  ASSERT_FALSE(signed_in) << *signed_in;
  // The session is renewed once the backend confirmed it; a restart must find the new pair.
  ASSERT_TRUE(testing::session_renewed(shell_->hosted, *client_, 0));

  // A new note from the notes list, typed into with real keys: a title, then a line of text.
  const auto note = testing::open_new_note(page);
  ASSERT_FALSE(note) << *note;
  testing::AppWindow window(desktop_.display(), desktop_.env());
  ASSERT_TRUE(window.focus());
  ASSERT_TRUE(page.until(settled(kCaretEndsTitle)))
      << "a new note did not open with the caret in its title: " << page.value(kCaret).value_or("").dump();
  window.type("Groceries");
  window.keys({"Return"});
  window.type("eggs and milk");
  ASSERT_TRUE(eventually(
      [&] {
        const auto note = at_backend("n_1");
        return note && note->title == "Groceries" &&
               note->blocks == std::vector<std::string>{"Groceries", "eggs and milk"};
      },
      30s))
      << at_backend("n_1");
  EXPECT_TRUE(page.until(std::string(kPill) + R"( === "Saved")")) << page.value(kPill).value_or("").dump();
  const auto updates = shell_->hosted.received();
  EXPECT_NE(std::find(updates.begin(), updates.end(), "notes:update"), updates.end());

  // The backend goes away; the note is edited again, at the end of its text and of its title.
  ASSERT_TRUE(shell_->hosted.go_down());
  window.type(" and bread");
  ASSERT_TRUE(page.until(settled(shows({"Groceries", "eggs and milk and bread"}))))
      << page.value(kShown).value_or("").dump();
  window.keys({"ctrl+Home"});
  ASSERT_TRUE(page.until(settled(kCaretStartsTitle))) << page.value(kCaret).value_or("").dump();
  window.keys({"End"});
  ASSERT_TRUE(page.until(settled(kCaretEndsTitle))) << page.value(kCaret).value_or("").dump();
  window.type(" for Sunday");
  const std::vector<std::string> last_edit = {"Groceries for Sunday", "eggs and milk and bread"};
  EXPECT_TRUE(eventually(
      [&] {
        const auto row = in_cache("n_1");
        return row && !row->synced && row->title == "Groceries for Sunday" && row->blocks == last_edit;
      },
      30s))
      << in_cache("n_1");
  // Nothing confirmed the edit: the page still says so.
  EXPECT_EQ(page.value(kPill), json("Saving"));

  // Quit, and start again while the backend is still down: the edit is still waiting in the cache.
  EXPECT_EQ(quit_app(), 0);
  ASSERT_TRUE(start_app());
  testing::AppPage restarted(*client_);
  ASSERT_TRUE(restarted.until(R"(location.pathname === "/w_ada/home")"))
      << restarted.value("location.pathname").value_or("no page").dump();
  EXPECT_EQ(at_backend("n_1").value_or(NoteCopy{}).title, "Groceries");
  EXPECT_FALSE(in_cache("n_1").value_or(NoteCopy{}).synced);

  // The backend comes back with the same data: the edit reaches it, confirmed in the cache,
  // without the note being opened; the list shows the note as it now stands.
  ASSERT_TRUE(shell_->hosted.resume());
  EXPECT_TRUE(eventually(
      [&] {
        const auto note = at_backend("n_1");
        return note && note->title == "Groceries for Sunday" && note->blocks == last_edit;
      },
      90s))
      << at_backend("n_1");
  EXPECT_TRUE(eventually([&] { return in_cache("n_1").value_or(NoteCopy{.synced = false}).synced; }, 30s))
      << in_cache("n_1");
  ASSERT_TRUE(restarted.until(testing::click("a", "Notes Beta")));
  EXPECT_TRUE(restarted.until(R"([...document.querySelectorAll("[data-note-row] .note-title")]
      .map((e) => e.textContent).join("|") === "Groceries for Sunday")"))
      << restarted.value(R"(document.querySelector("[role=table]")?.innerText ?? document.body.innerText)")
             .value_or("")
             .dump();
}

// Each top-level block as the user sees it: "toggle:" before a toggle's line (its button's glyph
// left out), " hidden" after a block a closed toggle hides.
const std::string kToggleView = std::string("(() => { const { blocks, text } = ") + testing::kBlocks + R"(;
  return JSON.stringify(blocks.map((b) => (b.querySelector(".note-toggle-button") ? "toggle:" : "") +
      text(b).replace(/[\u25B8\u25BE]/g, "") + (getComputedStyle(b).visibility === "hidden" ? " hidden" : "")));
})())";
std::string toggle_view_is(const std::vector<std::string>& blocks) {
  return kToggleView + " === " + json(json(blocks).dump()).dump();
}

TEST_F(NotesOfflineEndToEnd,
       in_the_webkit_editor_a_closed_toggle_keeps_what_it_hides_and_its_line_takes_the_caret) {
  ASSERT_TRUE(shell_->hand_out_session());
  ASSERT_TRUE(start_app());
  testing::AppPage page(*client_);
  const auto signed_in = shell_->sign_in(page, base_ / "data" / "ai.zarn.desktop");
  ASSERT_FALSE(signed_in) << *signed_in;
  const auto note = testing::open_new_note(page);
  ASSERT_FALSE(note) << *note;
  testing::AppWindow window(desktop_.display(), desktop_.env());
  ASSERT_TRUE(window.focus());
  ASSERT_TRUE(page.until(settled(kCaretEndsTitle))) << page.value(kCaret).value_or("").dump();

  // A line, a block indented under it and one after them (the note keeps an empty block at its
  // end); then "> " at the line's start makes it a toggle, closed, which hides the indented block.
  window.type("Plans");
  window.keys({"Return"});
  window.type("Details");
  window.keys({"Return"});
  window.type("inside");
  window.keys({"Tab", "Return", "shift+Tab"});
  window.type("after");
  ASSERT_TRUE(page.until(settled(toggle_view_is({"Plans", "Details", "inside", "after", ""}))))
      << page.value(kToggleView).value_or("").dump();
  window.keys({"Up", "Up", "Home"});
  ASSERT_TRUE(page.until(settled(caret_starts_block(1)))) << page.value(kCaret).value_or("").dump();
  window.type("> ");
  ASSERT_TRUE(page.until(settled(toggle_view_is({"Plans", "toggle:Details", "inside hidden", "after", ""}))))
      << page.value(kToggleView).value_or("").dump();

  // Backspace at the start of the block after it joins that block to the toggle's line; the
  // hidden block stays where it was.
  // One key at a time, each once the caret stands where the one before put it.
  window.keys({"ctrl+End"});
  ASSERT_TRUE(page.until(settled(caret_in_block(4)))) << page.value(kCaret).value_or("").dump();
  window.keys({"Up"});
  ASSERT_TRUE(page.until(settled(caret_in_block(3)))) << page.value(kCaret).value_or("").dump();
  window.keys({"Home"});
  ASSERT_TRUE(page.until(settled(caret_starts_block(3)))) << page.value(kCaret).value_or("").dump();
  window.keys({"BackSpace"});
  ASSERT_TRUE(page.until(settled(toggle_view_is({"Plans", "toggle:Detailsafter", "inside hidden", ""}))))
      << page.value(kToggleView).value_or("").dump();

  // Home on the toggle's line puts the caret in its text, not in the button: what is typed there
  // goes into the line.
  window.keys({"Home"});
  window.type("My ");
  EXPECT_TRUE(page.until(settled(toggle_view_is({"Plans", "toggle:My Detailsafter", "inside hidden", ""}))))
      << page.value(kToggleView).value_or("").dump();
}

}  // namespace
}  // namespace zarn
