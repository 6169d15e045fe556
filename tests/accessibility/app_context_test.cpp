// The frontmost application and the browser context over the scripted layer: the workspace
// fallback, the bundle-id cache, waking trees once, the address searches and the page text.

#include "accessibility/app_context.hpp"

#include <gtest/gtest.h>

#include "accessibility/sim_fixture.hpp"
#include "support/log_capture.hpp"

namespace zarn::accessibility {
namespace {

using platform::accessibility::AXError;
using testing::kPid;
using testing::Sim;
using FrontmostApp = testing::SimDesktop;

// The name "Editor" can only come from the tree, because the workspace calls the same application
// "Editor app"; the bundle id comes from the workspace. The call made outside the accessibility
// thread must give the same answer as the one made on it.
TEST_F(FrontmostApp, the_tree_names_the_application_and_the_workspace_its_identity) {
  on_thread([&] {
    EXPECT_EQ(apps_.get_frontmost_app_impl(), (AppInfo{"Editor", "com.example.editor", kPid}));
    return 0;
  });
  EXPECT_EQ(apps_.get_frontmost_app(), (AppInfo{"Editor", "com.example.editor", kPid}));
}

TEST_F(FrontmostApp, an_unreadable_tree_falls_back_to_the_workspace_and_its_name) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"no focused application",
       [&] { sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::error(AXError::CannotComplete)); }},
      {"no pid", [&] { sim_.set_pid_error(app_, AXError::InvalidUIElement); }},
  };
  for (const auto& c : cases) {
    c.fault();
    on_thread([&] {
      EXPECT_EQ(apps_.get_frontmost_app_impl(), (AppInfo{"Editor app", "com.example.editor", kPid}))
          << c.name;
      return 0;
    });
  }
  // The title alone unreadable leaves the name empty and keeps the tree's pid.
  sim_.set(app_, "AXTitle", Sim::error(AXError::CannotComplete));
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::ok(Sim::NodeRef{app_}));
  sim_.set_pid_error(app_, AXError::Success);
  // The tree answers again except for its title. The workspace gets a different name here, so an
  // empty name in the result proves that the workspace's name is not borrowed once the tree has
  // given a pid.
  workspace_.add({kPid, "com.example.editor", "Workspace name", ""});
  on_thread([&] {
    EXPECT_EQ(apps_.get_frontmost_app_impl(), (AppInfo{"", "com.example.editor", kPid}));
    return 0;
  });
}

// With no application from the tree and none from the workspace, the caller gets the error's text
// rather than an empty record.
TEST_F(FrontmostApp, without_any_frontmost_application_the_answer_is_no_value) {
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::error(AXError::NoValue));
  workspace_.set_frontmost(0);
  EXPECT_EQ(apps_.get_frontmost_app(), std::unexpected(std::string("Attribute has no value")));
}

TEST_F(FrontmostApp, bundle_ids_are_asked_once_per_pid_while_the_cache_holds_them) {
  // The first read stores the bundle id for kPid; its result does not matter here.
  on_thread([&] { return apps_.get_frontmost_app_impl(); });
  // The workspace changes its mind; the cached identity stays.
  workspace_.add({kPid, "com.example.renamed", "Editor", ""});
  on_thread([&] {
    EXPECT_EQ(apps_.get_frontmost_app_impl()->bundle_id, "com.example.editor");
    return 0;
  });
  // A hundred other pids empty the cache before the next insertion.
  for (int pid = 1000; pid < 1100; ++pid) {
    workspace_.add({pid, "com.example.app" + std::to_string(pid), "App", ""});
    sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::ok(Sim::NodeRef{sim_.application(pid)}));
    on_thread([&] { return apps_.get_frontmost_app_impl(); });
  }
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::ok(Sim::NodeRef{app_}));
  // The new id shows that the entry for kPid was dropped and the workspace asked again.
  on_thread([&] {
    EXPECT_EQ(apps_.get_frontmost_app_impl()->bundle_id, "com.example.renamed");
    return 0;
  });
}

// A longer id such as the canary one matches, an id one byte short of the prefix does not, and
// upper case fails because no case folding takes place.
TEST(ChromiumFamily, is_a_byte_wise_prefix_test) {
  EXPECT_TRUE(is_chromium_family("com.google.Chrome"));
  EXPECT_TRUE(is_chromium_family("com.google.Chrome.canary"));
  EXPECT_FALSE(is_chromium_family("com.google.Chrom"));
  EXPECT_TRUE(is_chromium_family("company.thebrowser.Browser"));
  EXPECT_FALSE(is_chromium_family("org.mozilla.firefox"));
  EXPECT_FALSE(is_chromium_family("COM.GOOGLE.CHROME"));
}

// The return value tells whether this call woke the tree. A Chromium-family application gets both
// attributes written, another one only AXManualAccessibility, and a repeated call writes and logs
// nothing more.
TEST_F(FrontmostApp, a_tree_is_woken_once_per_pid_until_128_others_were_woken) {
  zarn::testing::LogCapture log;
  auto writes_for = [&](Sim::NodeId node) {
    std::vector<std::string> out;
    for (const auto& w : sim_.writes())
      if (w.node == node && w.value) out.push_back(w.attribute);
    return out;
  };
  on_thread([&] {
    EXPECT_TRUE(apps_.wake_ax_tree_for_app(kPid, "com.google.Chrome.beta"));
    EXPECT_FALSE(apps_.wake_ax_tree_for_app(kPid, "com.google.Chrome.beta"));
    EXPECT_TRUE(apps_.wake_ax_tree_for_app(7, "org.mozilla.firefox"));
    return 0;
  });
  EXPECT_EQ(writes_for(app_), (std::vector<std::string>{"AXManualAccessibility", "AXEnhancedUserInterface"}));
  EXPECT_EQ(writes_for(sim_.application(7)), (std::vector<std::string>{"AXManualAccessibility"}));
  EXPECT_EQ(
      log.matching("[accessibility] woke the accessibility tree for com.google.Chrome.beta (pid 42)").size(),
      1u);
  on_thread([&] {
    // Pids 2000 to 2125 are 126 entries, which with 42 and 7 make exactly 128. The call for kPid
    // is then still refused although its bundle id differs from the first call, so the memory goes
    // by pid alone. Pid 3000 empties the set.
    for (int pid = 2000; pid < 2126; ++pid) apps_.wake_ax_tree_for_app(pid, "x");
    EXPECT_FALSE(apps_.wake_ax_tree_for_app(kPid, "again"));
    // The set is full at 128: the next one empties it, after which the first may wake again.
    EXPECT_TRUE(apps_.wake_ax_tree_for_app(3000, "x"));
    EXPECT_TRUE(apps_.wake_ax_tree_for_app(kPid, "again"));
    return 0;
  });
}

// A browser window: window → toolbar (address field) and web area → page elements.
class BrowserWindow : public testing::SimDesktop {
 protected:
  // The address field and the web area carry different addresses, typed.example and page.example,
  // so a test can tell from the result which of the two searches answered.
  BrowserWindow() {
    window_ = node("AXWindow");
    sim_.set(window_, "AXTitle", Sim::ok(std::string("Page – Browser")));
    sim_.set(app_, "AXFocusedWindow", Sim::ok(Sim::NodeRef{window_}));
    toolbar_ = node("AXToolbar");
    address_ = node("AXComboBox");
    sim_.set(address_, "AXRoleDescription", Sim::ok(std::string("Address and Search Bar")));
    sim_.set(address_, "AXValue", Sim::ok(std::string("https://typed.example/")));
    web_ = node("AXWebArea");
    sim_.set(web_, "AXURL", Sim::ok(std::string("https://page.example/")));
    sim_.set_children(window_, {toolbar_, web_});
    sim_.set_children(toolbar_, {address_});
  }

  // The new element is not part of the tree until a set_children call lists it under a parent.
  Sim::NodeId node(const std::string& role) {
    auto n = sim_.add_element(kPid);
    sim_.set(n, "AXRole", Sim::ok(role));
    return n;
  }

  AxResult<BrowserContext> read(PageText page_text = PageText::Without) {
    return on_thread([&] { return apps_.get_browser_context_impl_with_page_text(page_text); });
  }

  Sim::NodeId window_, toolbar_, address_, web_;
};

TEST_F(BrowserWindow, the_address_field_wins_over_the_web_areas_own_address) {
  EXPECT_EQ(read(), (BrowserContext{"https://typed.example/", "Page – Browser", {}}));
}

// The search does not look below a matching field, even when that field has no value, but it goes
// on with the field's siblings. The role and description are changed as well, so a plain text
// field described as "URL" is covered besides the combo box.
TEST_F(BrowserWindow, an_address_field_without_a_value_ends_its_branch_but_not_its_siblings) {
  sim_.set(address_, "AXRole", Sim::ok(std::string("AXTextField")));
  sim_.set(address_, "AXRoleDescription", Sim::ok(std::string("URL")));
  sim_.set(address_, "AXValue", Sim::error(AXError::NoValue));
  // A child of the field that looks like an address is never reached; a sibling is.
  auto inner = node("AXTextField");
  sim_.set(inner, "AXRoleDescription", Sim::ok(std::string("address")));
  sim_.set(inner, "AXValue", Sim::ok(std::string("https://inner.example/")));
  sim_.set_children(address_, {inner});
  auto sibling = node("AXTextField");
  sim_.set(sibling, "AXRoleDescription", Sim::ok(std::string("search")));
  sim_.set(sibling, "AXValue", Sim::ok(std::string("https://sibling.example/")));
  sim_.set_children(toolbar_, {address_, sibling});
  EXPECT_EQ(read()->url, "https://sibling.example/");
  // Without the sibling no address field gives a value, so the web area's AXURL answers.
  sim_.set_children(toolbar_, {address_});
  EXPECT_EQ(read()->url, "https://page.example/");
}

TEST_F(BrowserWindow, a_window_without_web_content_gives_its_title_or_no_record) {
  // The toolbar and its filled address field stay in the window, yet the expected address is
  // empty: without a web area the field's value is not reported. The title alone still makes a
  // record; once it is empty too, the call fails.
  sim_.set_children(window_, {toolbar_});
  EXPECT_EQ(read(), (BrowserContext{"", "Page – Browser", {}}));
  sim_.set(window_, "AXTitle", Sim::ok(std::string()));
  EXPECT_EQ(read().error().text(), "Attribute not supported by this element");
  EXPECT_EQ(apps_.get_browser_context(),
            std::unexpected(std::string("Attribute not supported by this element")));
}

TEST_F(BrowserWindow, without_a_focused_window_the_first_window_child_of_the_application_is_read) {
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::error(AXError::CannotComplete));
  sim_.set(app_, "AXFocusedWindow", Sim::error(AXError::NoValue));
  auto menu = node("AXMenuBar");
  // The menu bar stands first, so the window must be picked by its role and not by its position.
  sim_.set_children(app_, {menu, window_});
  EXPECT_EQ(read()->title, "Page – Browser");
  sim_.set_children(app_, {menu});
  EXPECT_EQ(read().error(), AXErrorKind::Kind::NoValue);
}

TEST_F(BrowserWindow, an_element_cycle_is_entered_once) {
  // The web area lists the window among its children.
  sim_.set_children(web_, {window_});
  // The toolbar is its own child, and the web area leads back to the window. The neutral role
  // description set next keeps the address search from ending early, and asking for page text
  // sends the text walk through the same loops. A walk that entered elements again would not come
  // to an end.
  sim_.set_children(toolbar_, {address_, toolbar_});
  sim_.set(address_, "AXRoleDescription", Sim::ok(std::string("combo box")));
  auto r = read(PageText::With);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->url, "https://page.example/");
}

TEST_F(BrowserWindow, page_text_keeps_the_first_200_texts_in_document_order) {
  std::vector<Sim::NodeId> paragraphs;
  // 350 paragraphs exceed the limit of 200, so the result must stop at "paragraph 199". The last
  // check reads the same tree without asking for text and gets none.
  for (int i = 0; i < 350; ++i) {
    auto p = node("AXParagraph");
    sim_.set(p, "AXValue", Sim::ok("paragraph " + std::to_string(i)));
    paragraphs.push_back(p);
  }
  sim_.set_children(web_, paragraphs);
  auto r = read(PageText::With);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->page_text.size(), 200u);
  EXPECT_EQ(r->page_text.front(), "paragraph 0");
  EXPECT_EQ(r->page_text.back(), "paragraph 199");
  EXPECT_TRUE(read(PageText::Without)->page_text.empty());
}

TEST_F(BrowserWindow, page_text_follows_the_rules_of_each_role) {
  struct Case {
    const char* role;
    std::optional<std::string> value;
    std::optional<std::string> title;
    bool collected;
  };
  // Length is judged without the surrounding white space, but the text is kept with it: " a "
  // counts as one character and is too short for static text, while " ab " passes and keeps its
  // blanks. A group needs three characters, a text field is content with one, and buttons and
  // links give no text of their own. A heading's title stands in only when the value is missing,
  // not when it is blank.
  const Case cases[] = {
      {"AXStaticText", " a ", {}, false},
      {"AXStaticText", " ab ", {}, true},
      {"AXGroup", "...", {}, true},
      {"AXGroup", "\n\n\n", {}, false},
      {"AXGroup", "ab", {}, false},
      {"AXButton", "Press me", {}, false},
      {"AXLink", "A link", {}, false},
      {"AXTextField", " x ", {}, true},
      {"AXHeading", std::nullopt, "Title of heading", true},
      {"AXHeading", "  ", "Not used", false},
  };
  std::vector<Sim::NodeId> kids;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    auto n = node(c.role);
    // A missing value is scripted as an error and not as an empty string, because the heading rows
    // depend on that difference.
    sim_.set(n, "AXValue", c.value ? Sim::ok(*c.value) : Sim::error(AXError::NoValue));
    if (c.title) sim_.set(n, "AXTitle", Sim::ok(*c.title));
    if (c.collected) expected.push_back(c.value ? *c.value : *c.title);
    kids.push_back(n);
  }
  // A control's own text is left out, its children's are not.
  auto label = node("AXStaticText");
  sim_.set(label, "AXValue", Sim::ok(std::string("inside the button")));
  sim_.set_children(kids[5], {label});
  // kids[5] is the button. The texts collected before it are " ab " and "...", so the label inside
  // it belongs at index 2, ahead of the text field's " x ".
  expected.insert(expected.begin() + 2, "inside the button");
  sim_.set_children(web_, kids);
  EXPECT_EQ(read(PageText::With)->page_text, expected);
}

}  // namespace
}  // namespace zarn::accessibility
