// The accessibility and permission commands through the dispatcher the pages use, on scripted
// desktop layers: what each answers, its refusals, and the observer's event to every window.

#include "lib/accessibility_wiring.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/workspace/simulated_workspace.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Sim = platform::accessibility::SimulatedAccessibility;

// The workspace and the accessibility tree are given the same pid, so the frontmost window and the
// focused application describe one program.
constexpr std::int32_t kPid = 42;

// Builds a scripted desktop with one editor whose text field has the focus, and puts the real
// assembly, registry and dispatcher on top. The simulations move into the assembly, and the
// fixture keeps raw pointers to them so that a test can change the desktop between two calls.
class AccessibilityWiring : public ::testing::Test {
 protected:
  AccessibilityWiring() {
    DesktopLayers layers;
    // The simulated accessibility layer is constructed on this thread object, so it has to exist
    // first.
    layers.thread = std::make_unique<platform::accessibility::AccessibilityThread>();
    auto workspace = std::make_unique<platform::workspace::SimulatedWorkspace>();
    workspace_ = workspace.get();
    workspace_->add({kPid, "com.example.editor", "Editor app", "/usr/bin/editor"}, "Editor window");
    workspace_->set_frontmost(kPid);
    auto sim = std::make_unique<Sim>(*layers.thread);
    sim_ = sim.get();
    sim_->set_focused_application(kPid);
    auto app = sim_->application(kPid);
    // The title differs from the workspace's name, "Editor app", so the answers show which source
    // was used: the name comes from here and the bundle id from the workspace.
    sim_->set(app, "AXTitle", Sim::ok(std::string("Editor")));
    auto field = sim_->add_element(kPid);
    // The caret stands after five characters with nothing selected, which splits the text into
    // "hello" and " world".
    sim_->set_text(field, "hello world", {5, 0});
    sim_->set(field, "AXRole", Sim::ok(std::string("AXTextField")));
    sim_->set(app, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{field}));
    auto keys = std::make_unique<platform::keystrokes::SimulatedKeystrokes>();
    keys_ = keys.get();
    layers.workspace = std::move(workspace);
    layers.api = std::move(sim);
    layers.keystrokes = std::move(keys);
    auto pasteboard = std::make_unique<platform::pasteboard::SimulatedPasteboard>();
    pasteboard_ = pasteboard.get();
    layers.pasteboard = std::move(pasteboard);
    // Moving the layers passes on the owning pointers and not the objects, so the raw pointers
    // taken above stay valid until assembly_ is reset.
    assembly_ = std::make_unique<AccessibilityAssembly>(std::move(layers), app_.loop, app_,
                                                        runtime::system_clock(), [] { return false; });
    auto registry = std::make_shared<CommandRegistry>();
    register_accessibility_commands(*registry, *assembly_);
    dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext{&app_, nullptr});
  }
  // The commands were registered against the assembly, so the dispatcher that can reach them goes
  // first, and then the assembly, while app_ and its loop still exist.
  ~AccessibilityWiring() override {
    dispatcher_.reset();
    assembly_.reset();
  }

  // Gives the reply as one string, "resolve:" followed by JSON or "reject:" followed by the error
  // text, so a test can compare both in one step.
  std::string call(std::string command, std::string payload = "{}") {
    return testing::call_for_text(*dispatcher_, std::move(command), std::move(payload));
  }

  testing::FakeApp app_;
  platform::workspace::SimulatedWorkspace* workspace_ = nullptr;
  Sim* sim_ = nullptr;
  platform::keystrokes::SimulatedKeystrokes* keys_ = nullptr;
  platform::pasteboard::SimulatedPasteboard* pasteboard_ = nullptr;
  std::unique_ptr<AccessibilityAssembly> assembly_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// This is the context as it reads before anything was captured: time 0 and null for the other
// fields, which are present and not left out.
constexpr const char* kEmpty =
    R"({"capturedAt":0,"app":null,"textBeforeCursor":null,"textAfterCursor":null,"selectedText":null,)"
    R"("focusedText":null,"browserContext":null})";
constexpr const char* kEditor = R"({"name":"Editor","bundleId":"com.example.editor","pid":42})";

TEST_F(AccessibilityWiring, the_readers_answer_their_values_and_their_failures_as_texts) {
  EXPECT_EQ(call("ax_get_cached_context"), std::string("resolve:") + kEmpty);
  EXPECT_EQ(call("ax_get_frontmost_app"), std::string("resolve:") + kEditor);
  EXPECT_EQ(call("ax_get_cached_app_info"), std::string("resolve:") + kEditor);
  EXPECT_EQ(call("ax_get_text_before_cursor"), R"(resolve:"hello")");
  EXPECT_EQ(call("ax_get_text_after_cursor"), R"(resolve:" world")");
  // A caret without a selection answers an empty string, not null.
  EXPECT_EQ(call("ax_get_selected_text"), R"(resolve:"")");
  EXPECT_EQ(call("ax_get_focused_text"), R"(resolve:"hello world")");
  // Replaces the focused element with an error, to show that the reader rejects with the error's
  // text instead of resolving to null or to the earlier "hello world".
  sim_->set(sim_->application(kPid), "AXFocusedUIElement",
            Sim::error(platform::accessibility::AXError::NoValue));
  EXPECT_EQ(call("ax_get_focused_text"), "reject:Attribute has no value");
  EXPECT_EQ(call("ax_get_browser_context"), "reject:Attribute has no value");
}

TEST_F(AccessibilityWiring, a_fresh_capture_fills_the_cache_without_an_event) {
  auto fresh = call("ax_capture_fresh_context");
  ASSERT_TRUE(fresh.starts_with("resolve:")) << fresh;
  EXPECT_NE(fresh.find(R"("app":{"name":"Editor")"), std::string::npos);
  EXPECT_NE(fresh.find(R"("textBeforeCursor":"hello")"), std::string::npos);
  // The cached answer equals the fresh one in full, capturedAt included, so the command stored the
  // very capture it returned.
  EXPECT_EQ(call("ax_get_cached_context"), fresh);
  EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(AccessibilityWiring, the_started_observer_sends_context_changed_to_every_window_until_switched_off) {
  assembly_->observer().init_app_focus_observer();
  // The observer reports in its own time, so the test polls for up to a second and goes on at the
  // first event.
  for (int i = 0; i < 100 && app_.emitted().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto sent = app_.emitted();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].to, "*");
  EXPECT_EQ(sent[0].event, "context-changed");
  EXPECT_EQ(sent[0].payload["textBeforeCursor"], "hello");
  EXPECT_EQ(call("ax_set_context_capture_enabled", R"({"enabled":false})"), "resolve:null");
  EXPECT_FALSE(assembly_->observer().observer_enabled());
  // A call without the flag has to be refused, not read as some default; the check after it shows
  // that the setting stayed off.
  EXPECT_TRUE(call("ax_set_context_capture_enabled", "{}").starts_with("reject:"));
  EXPECT_FALSE(assembly_->observer().observer_enabled());
}

TEST_F(AccessibilityWiring, the_permission_checks_answer_true_or_false_and_need_their_prompt) {
  EXPECT_EQ(call("check_accessibility_permission", R"({"prompt":false})"), "resolve:true");
  EXPECT_EQ(call("check_automation_permission", R"({"prompt":true})"), "resolve:true");
  // Accessibility is now reported as missing because no keystroke source can be created, although
  // the same check answered true a moment ago.
  keys_->fail_at(platform::keystrokes::SimulatedKeystrokes::Step::CreateSource);
  EXPECT_EQ(call("check_accessibility_permission", R"({"prompt":true})"), "resolve:false");
  // The prompt argument reaches the system layer unchanged and in call order. The automation check
  // between the two calls adds no entry.
  EXPECT_EQ(sim_->trust_prompts(), (std::vector<bool>{false, true}));
  workspace_->set_window_access(platform::workspace::WindowAccess::NoDisplay);
  EXPECT_EQ(call("check_automation_permission", R"({"prompt":false})"), "resolve:false");
  // The text "yes" is not a boolean, so the arguments are refused and no permission answer is
  // given.
  EXPECT_TRUE(call("check_accessibility_permission", R"({"prompt":"yes"})").starts_with("reject:"));
}

TEST_F(AccessibilityWiring, the_paste_commands_answer_through_the_dispatcher) {
  // The keystrokes run on the windows' loop.
  std::thread windows([this] { app_.loop.run(); });
  // Quits the loop and joins its thread when the test leaves, also when an ASSERT returns early;
  // destroying a thread that is still joinable would end the whole process. It is declared after
  // the thread and so is destroyed before it.
  struct Stop {
    std::thread& windows;
    runtime::PlainMainLoop& loop;
    ~Stop() {
      loop.quit();
      windows.join();
    }
  } stop{windows, app_.loop};
  // An empty clipboard still gets the paste keystroke.
  EXPECT_EQ(call("paste_clipboard"), "resolve:null");
  // One paste posts two key events. The same count at the end of the test shows that the later
  // calls posted none.
  ASSERT_EQ(keys_->posted().size(), 2u);
  EXPECT_EQ(keys_->posted()[0].key, platform::keystrokes::VirtualKey::V);

  // A text of blanks and line breaks counts as empty even though its length is not zero.
  EXPECT_EQ(call("paste_remote_text", R"({"text":" \n","autoPaste":true,"enterMode":false})"),
            "reject:Zarn Connect text is empty");
  // With autoPaste off the text goes to the clipboard and no key is pressed, not even for
  // enterMode, which is on here.
  EXPECT_EQ(call("paste_remote_text", R"({"text":"kept","autoPaste":false,"enterMode":true})"),
            R"(resolve:{"status":"CLIPBOARD_ONLY"})");
  EXPECT_EQ(pasteboard_->content(), platform::pasteboard::Content(std::string("kept")));
  EXPECT_EQ(keys_->posted().size(), 2u);
}

}  // namespace
}  // namespace zarn
