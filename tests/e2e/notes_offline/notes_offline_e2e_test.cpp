// A note's edits in the real binary survive a hosted backend that went away and a restart: signed
// in from the sign-in page, a new note is typed into the WebKitGTK editor with XTest keys through
// the X server and reaches the fake hosted backend; the backend goes down, the note is edited
// again and that edit lands in the local cache "zarn.db"; the application is quit from its tray
// and started again while the backend is still down; once the backend is back with the same data,
// it receives the last edit without the note being opened, and the notes list shows it.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite.hpp"
#include "base/net/transport.hpp"
#include "fakes/identity_provider.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "support/app_page.hpp"
#include "support/callback_port_lock.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/fake_browser.hpp"
#include "support/files.hpp"
#include "support/hosted_backend.hpp"
#include "support/process.hpp"
#include "support/sni_watcher.hpp"
#include "support/x_probe.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tray = testing::tray;
using nlohmann::json;

constexpr const char* kClientId = "E2eClient0123456789abcdefghijKLM";
constexpr const char* kRedirectUri = "http://127.0.0.1:41764/oauth/callback";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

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
    const auto hosted = hosted_.start();
    ASSERT_FALSE(hosted) << *hosted;
    base_ = desktop_.base();
    opener_.emplace(base_);
    watcher_.emplace(desktop_.bus_address());
    ASSERT_TRUE(watcher_->ready()) << "the stand-in tray host could not take its name";

    env_ = desktop_.env();
    env_.push_back(opener_->path_variable());
    env_.push_back("ZARN_TEST_CONTROL_SOCKET=" + control().string());
    env_.push_back("ZARN_TEST_BUILTIN_CENTRAL_ISSUER=" + idp_.issuer());
    env_.push_back(std::string("ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID=") + kClientId);
    env_.push_back("API_URL=" + api_.base_url());
    for (auto& v : hosted_.env()) env_.push_back(std::move(v));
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
      std::cerr << output_ << "\n" << testing::read_file(base_ / "state" / "ai.zarn.desktop" / "zarn.log");
    }
    app_.stop();
    hosted_.stop();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path control() const { return base_ / "run" / "control.sock"; }

  // Keys through XTest into the window with the keyboard: `type` for text, `keys` for key names.
  void xtest(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    e2e::Child xdotool;
    ASSERT_TRUE(xdotool.start_with_stderr_in_output(argv, desktop_.env()));
    std::string said;
    while (auto line = xdotool.read_line(30s)) said += *line + "\n";
    EXPECT_EQ(xdotool.wait(30s), 0) << argv[1] << ": " << said;
  }
  void type(const std::string& text) { xtest({"type", "--delay", "60", text}); }
  void keys(std::vector<std::string> names) {
    names.insert(names.begin(), {"key", "--delay", "60"});
    xtest(std::move(names));
  }

  // The application window (the managed one of its two top-levels titled "Zarn"), given the
  // keyboard.
  bool focus_app_window() {
    auto probe = testing::XProbe::open(desktop_.display());
    if (!probe) return false;
    std::istringstream ids(
        e2e::capture({"xdotool", "search", "--onlyvisible", "--name", "^Zarn$"}, desktop_.env()));
    for (unsigned long id; ids >> id;) {
      if (probe->override_redirect(id)) continue;
      probe->set_input_focus(id);
      return eventually([&] { return probe->input_focus() == id; }, 10s);
    }
    return false;
  }

  // The note as the fake hosted backend holds it.
  std::optional<NoteCopy> at_backend(const std::string& note_id) {
    const auto docs = hosted_.table("notes");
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

  // Whether the pages brought the database to their last schema version.
  bool schema_complete() {
    auto conn = app_database();
    if (!conn) return false;
    auto stmt = conn->prepare("PRAGMA user_version");
    return stmt && stmt->step().value_or(false) && stmt->int64(0).value_or(0) == 9;
  }

  testing::CallbackPortLock port_;
  testing::HostedBackend hosted_;
  std::optional<testing::RecordingOpener> opener_;
  std::optional<tray::FakeWatcher> watcher_;
  fakes::FakeIdentityProvider idp_{kClientId, kRedirectUri};
  fakes::FakeProductApi api_;
  net::CurlTransport https_{fakes::TestCa::shared().ca_file()};
  e2e::PrivateDesktop desktop_;
  fs::path base_;
  std::vector<std::string> env_;
  e2e::Child app_;
  std::unique_ptr<testing::ControlClient> client_;
  std::string output_;
};

// What the note page's status pill says.
constexpr const char* kPill = R"((document.querySelector("[data-testid=note-status]")?.textContent ?? null))";

// Keys reach the page in order but it may fall behind them, and the editor takes a caret moved by
// a key into its own model only once it drew what came before: the test looks, as the user does,
// before each key that moves the caret and before it types where the caret went, until the page
// shows what it expects across two drawn frames. The editor's top-level blocks hold text with an
// empty block's zero-width mark taken out.
constexpr const char* kBlocks = R"((() => {
  const editor = document.querySelector("[contenteditable=true]");
  const text = (e) => e.textContent.replaceAll("\uFEFF", "");
  const blocks = [...(editor?.querySelectorAll("[data-slate-node=element]") ?? [])]
      .filter((e) => !e.parentElement.closest("[data-slate-node=element]"));
  return { editor, blocks, text };
})())";

// Where the caret is: the block that holds it, that block's text and the part before the caret.
const std::string kCaret = std::string("(() => { const { editor, blocks, text } = ") + kBlocks + R"(;
  const caret = getSelection();
  const at = blocks.findIndex((b) => b.contains(caret.anchorNode));
  if (document.activeElement !== editor || at < 0) return { focused: document.activeElement?.tagName ?? null };
  const before = document.createRange();
  before.setStart(blocks[at], 0);
  before.setEnd(caret.anchorNode, caret.anchorOffset);
  return { block: at, text: text(blocks[at]), before: before.toString().replaceAll("\uFEFF", ""), collapsed: caret.isCollapsed };
})())";

// The editor has the keyboard, its caret at the end of the note's title.
const std::string kCaretEndsTitle =
    "(({ block, text, before, collapsed }) => block === 0 && collapsed && before === text)(" + kCaret + ")";

// The script true, and still true two frames later.
std::string settled(const std::string& script) {
  return "(() => { const holds = () => (" + script + R"() === true;
  if (!holds()) { delete window.zarnFrames; return false; }
  if (window.zarnFrames === undefined) {
    window.zarnFrames = false;
    requestAnimationFrame(() => requestAnimationFrame(() => { if (window.zarnFrames === false) window.zarnFrames = true; }));
    return false;
  }
  if (!window.zarnFrames) return false;
  delete window.zarnFrames;
  return holds();
})())";
}

// The caret at the start of the note's title.
const std::string kCaretStartsTitle =
    "(({ block, before, collapsed }) => block === 0 && collapsed && before === \"\")(" + kCaret + ")";

// The non-empty texts of the blocks the page shows, in order, as `block_texts` reads a note.
const std::string kShown = std::string("(() => { const { blocks, text } = ") + kBlocks +
                           "; return blocks.map(text).filter((t) => t); })()";
std::string shows(const std::vector<std::string>& texts) {
  return "JSON.stringify(" + kShown + ") === " + json(json(texts).dump()).dump();
}

TEST_F(NotesOfflineEndToEnd,
       an_edit_made_while_the_backend_is_down_survives_a_restart_and_reaches_it_when_it_is_back) {
  const auto session = hosted_.session("u_ada");
  ASSERT_TRUE(session);
  api_.hand_out(session->token, session->refresh_token);
  ASSERT_TRUE(start_app());
  testing::AppPage page(*client_);
  ASSERT_TRUE(page.until(testing::kSignInShown)) << "the sign-in page never showed";
  // The reload that follows must not cut into the pages' first migration of "zarn.db": the shell
  // gives the outgoing document's last calls the new document's connection, where the two
  // migrations' transactions would undo each other.
  ASSERT_TRUE(eventually([&] { return schema_complete(); }, 60s));
  ASSERT_TRUE(page.mark_onboarded());
  testing::FakeBrowser browser(https_);
  ASSERT_TRUE(testing::sign_in_from_page(page, *opener_, browser)) << browser.trouble();
  // The session is renewed once the backend confirmed it; a restart must find the new pair.
  ASSERT_TRUE(testing::session_renewed(hosted_, *client_, 0));

  // A new note from the notes list, typed into with real keys: a title, then a line of text.
  ASSERT_TRUE(page.until(testing::click("a", "Notes")));
  ASSERT_TRUE(page.until(testing::click("button", "New note")));
  ASSERT_TRUE(page.until(R"(/^\/w_ada\/notes\/n_1$/.test(location.pathname) &&
      document.querySelector("[contenteditable=true]") !== null)"))
      << page.value("location.pathname").value_or("no page").dump();
  ASSERT_TRUE(focus_app_window());
  ASSERT_TRUE(page.until(settled(kCaretEndsTitle)))
      << "a new note did not open with the caret in its title: " << page.value(kCaret).value_or("").dump();
  type("Groceries");
  keys({"Return"});
  type("eggs and milk");
  ASSERT_TRUE(eventually(
      [&] {
        const auto note = at_backend("n_1");
        return note && note->title == "Groceries" &&
               note->blocks == std::vector<std::string>{"Groceries", "eggs and milk"};
      },
      30s))
      << at_backend("n_1");
  EXPECT_TRUE(page.until(std::string(kPill) + R"( === "Saved")")) << page.value(kPill).value_or("").dump();
  const auto updates = hosted_.received();
  EXPECT_NE(std::find(updates.begin(), updates.end(), "notes:update"), updates.end());

  // The backend goes away; the note is edited again, at the end of its text and of its title.
  ASSERT_TRUE(hosted_.go_down());
  type(" and bread");
  ASSERT_TRUE(page.until(settled(shows({"Groceries", "eggs and milk and bread"}))))
      << page.value(kShown).value_or("").dump();
  keys({"ctrl+Home"});
  ASSERT_TRUE(page.until(settled(kCaretStartsTitle))) << page.value(kCaret).value_or("").dump();
  keys({"End"});
  ASSERT_TRUE(page.until(settled(kCaretEndsTitle))) << page.value(kCaret).value_or("").dump();
  type(" for Sunday");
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
  ASSERT_TRUE(hosted_.resume());
  EXPECT_TRUE(eventually(
      [&] {
        const auto note = at_backend("n_1");
        return note && note->title == "Groceries for Sunday" && note->blocks == last_edit;
      },
      90s))
      << at_backend("n_1");
  EXPECT_TRUE(eventually([&] { return in_cache("n_1").value_or(NoteCopy{.synced = false}).synced; }, 30s))
      << in_cache("n_1");
  ASSERT_TRUE(restarted.until(testing::click("a", "Notes")));
  EXPECT_TRUE(restarted.until(R"([...document.querySelectorAll("[data-note-row] .note-title")]
      .map((e) => e.textContent).join("|") === "Groceries for Sunday")"))
      << restarted.value(R"(document.querySelector("[role=table]")?.innerText ?? document.body.innerText)")
             .value_or("")
             .dump();
}

}  // namespace
}  // namespace zarn
