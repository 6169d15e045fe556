/*
 * Checks how a cached accessibility snapshot becomes the context sent along with a transcription,
 * and how file names are picked out of loose text. Most tests fill a CachedContext, convert it and
 * compare the resulting members, where absent and empty count as different. The active file, the
 * project and the visible files are derived from the page's url and title, and the text around the
 * caret can add further visible files. Two tests call the token helpers directly to pin their
 * trimming, recognition and limits.
 */
#include "dictation/take_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::dictation {
namespace {

using Files = std::vector<std::string>;

// Only the page is filled in, so any file or project found later can have come only from the url
// or the title, unless a test adds text itself.
accessibility::CachedContext page(std::string url, std::string title) {
  accessibility::CachedContext c;
  c.browser_context = accessibility::BrowserContext{std::move(url), std::move(title), {}};
  return c;
}

TEST(TakeContext, an_empty_cache_gives_a_context_with_every_member_absent) {
  EXPECT_EQ(build_transcription_context_from_cached_context({}), llm::TranscriptionContext{});
}

TEST(TakeContext, the_app_and_the_text_around_the_caret_are_copied_unchanged) {
  accessibility::CachedContext c;
  c.app = accessibility::AppInfo{"Editor", "org.example.editor", 42};
  c.text_before_cursor = "before ";
  c.text_after_cursor = " after";
  c.selected_text = "picked";
  // Set on purpose, so that the check on pageContent and screenText would fail if this text leaked
  // into either of them.
  c.focused_text = "not used";
  const auto context = build_transcription_context_from_cached_context(c);
  EXPECT_EQ(context.appName, "Editor");
  EXPECT_EQ(context.appBundleId, "org.example.editor");
  EXPECT_EQ(context.textBeforeCursor, "before ");
  EXPECT_EQ(context.textAfterCursor, " after");
  EXPECT_EQ(context.selectedText, "picked");
  // Each member is an optional, so one that is present fails the check. visibleFiles has to be
  // absent, not an empty list, when no file token was found.
  EXPECT_FALSE(context.windowTitle || context.pageUrl || context.activeFile || context.visibleFiles);
  EXPECT_FALSE(context.pageContent || context.screenText);
}

TEST(TakeContext, the_active_file_project_and_visible_files_come_from_the_page) {
  struct Case {
    std::string url, title;
    std::optional<std::string> active_file, project;
    std::optional<Files> visible;
  };
  // The title is split at " - " and the project is the part before the last: myproject in the
  // first titles, c in the four-part one. A first part that is no recognised file name, such as a,
  // gives no active file. A file url needs no known extension to be active, so the .txt path is
  // active but not listed.
  const std::vector<Case> cases = {
      // A file url: cut before the query, not decoded, listed when its extension is known.
      {"file:///Users/me/notes/plan.md?x=1#top", "", "/Users/me/notes/plan.md", std::nullopt,
       Files{"/Users/me/notes/plan.md"}},
      {"file:///tmp/a%20b.txt", "", "/tmp/a%20b.txt", std::nullopt, std::nullopt},
      // Only the exact lower-case scheme counts; then the title names the file.
      {"FILE:///tmp/x.md", "main.rs - myproject - Editor", "main.rs", "myproject", Files{"main.rs"}},
      {"https://example.org", "main.rs - myproject - Editor", "main.rs", "myproject", Files{"main.rs"}},
      {"", "Inbox", std::nullopt, std::nullopt, std::nullopt},
      {"", " - a - ", std::nullopt, std::nullopt, std::nullopt},
      {"", "a - b - c - d", std::nullopt, "c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " | " + c.title);
    const auto context = build_transcription_context_from_cached_context(page(c.url, c.title));
    EXPECT_EQ(context.activeFile, c.active_file);
    EXPECT_EQ(context.activeProject, c.project);
    EXPECT_EQ(context.visibleFiles, c.visible);
    // Url and title are passed on as they are, so an empty one arrives as a present empty string.
    EXPECT_EQ(context.windowTitle, c.title);
    EXPECT_EQ(context.pageUrl, c.url);
  }
}

TEST(TakeContext, file_tokens_are_trimmed_recognised_and_listed_once) {
  struct Case {
    std::string text;
    Files expected;
  };
  // Duplicates are matched without regard to case, and the first spelling stays. Names such as
  // Makefile or .envrc count without an extension, while notes.txt does not count. Guillemets are
  // not trimmed, so «x.vue» is lost. The list stops at eight names, and a token may have 160
  // characters: 157 plus ".rs" fits, 158 plus ".rs" does not.
  const std::vector<Case> cases = {
      // Brackets and commas go; a trailing full stop stays and leaves no extension.
      {"see (README.md), [deps.lock] and package.json.", {"README.md", "deps.lock"}},
      {"readme.md README.MD", {"readme.md"}},
      {"Makefile Dockerfile .env.local .envrc .gitignore notes.txt config",
       {"Makefile", "Dockerfile", ".env.local", ".envrc", ".gitignore"}},
      {"\u00a0app.tsx\u3000«x.vue» `a.go`", {"app.tsx", "a.go"}},
      {"a.ts b.ts c.ts d.ts e.ts f.ts g.ts h.ts i.ts",
       {"a.ts", "b.ts", "c.ts", "d.ts", "e.ts", "f.ts", "g.ts", "h.ts"}},
      {std::string(157, 'x') + ".rs " + std::string(158, 'y') + ".rs", {std::string(157, 'x') + ".rs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Files files;
    collect_visible_file_tokens_from_text(files, c.text);
    EXPECT_EQ(files, c.expected);
  }
  // A token made up of nothing but trimmed characters gives no value, not an empty string. Dashes,
  // dots and slashes are kept, even at the ends.
  EXPECT_EQ(trim_file_token(" ([{`'\"<>;:,}])\t"), std::nullopt);
  EXPECT_EQ(trim_file_token("-./a.b/-."), "-./a.b/-.");
}

// The title's seven names leave one place, which goes to the text before the caret. The names
// after the caret and in the selection no longer fit.
TEST(TakeContext, the_title_wins_the_eight_places_before_the_text_around_the_caret) {
  auto c = page("", "1.md 2.md 3.md 4.md 5.md 6.md 7.md - proj - App");
  c.text_before_cursor = "before.py";
  c.text_after_cursor = "after.py";
  c.selected_text = "sel.py";
  const auto context = build_transcription_context_from_cached_context(c);
  EXPECT_EQ(context.activeFile, "1.md");
  EXPECT_EQ(context.visibleFiles,
            (Files{"1.md", "2.md", "3.md", "4.md", "5.md", "6.md", "7.md", "before.py"}));
}

}  // namespace
}  // namespace zarn::dictation
