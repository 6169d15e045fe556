#pragma once

// The note editor's page as the end-to-end runs watch it while they type into it with real keys:
// its blocks' texts, where the caret is, and a script that must hold across drawn frames.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/app_page.hpp"

namespace zarn::testing {

// Keys reach the page in order but it may fall behind them, and the editor takes a caret moved by
// a key into its own model only once it drew what came before: the test looks, as the user does,
// before each key that moves the caret and before it types where the caret went, until the page
// shows what it expects across two drawn frames. The editor's top-level blocks hold text with an
// empty block's zero-width mark taken out.
inline constexpr const char* kBlocks = R"((() => {
  const editor = document.querySelector("[contenteditable=true]");
  const text = (e) => e.textContent.replaceAll("\uFEFF", "");
  const blocks = [...(editor?.querySelectorAll("[data-slate-node=element]") ?? [])]
      .filter((e) => !e.parentElement.closest("[data-slate-node=element]"));
  return { editor, blocks, text };
})())";

// Where the caret is: the block that holds it, that block's text and the part before the caret.
inline const std::string kCaret = std::string("(() => { const { editor, blocks, text } = ") + kBlocks + R"(;
  const caret = getSelection();
  const at = blocks.findIndex((b) => b.contains(caret.anchorNode));
  if (document.activeElement !== editor || at < 0) return { focused: document.activeElement?.tagName ?? null };
  const before = document.createRange();
  before.setStart(blocks[at], 0);
  before.setEnd(caret.anchorNode, caret.anchorOffset);
  return { block: at, text: text(blocks[at]), before: before.toString().replaceAll("\uFEFF", ""), collapsed: caret.isCollapsed };
})())";

// The editor has the keyboard, its caret at the end of the note's title.
inline const std::string kCaretEndsTitle =
    "(({ block, text, before, collapsed }) => block === 0 && collapsed && before === text)(" + kCaret + ")";

// The script true, and still true two frames later.
inline std::string settled(const std::string& script) {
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

// The caret in the note's block at `block`.
inline std::string caret_in_block(int block) {
  return "(({ block }) => block === " + std::to_string(block) + ")(" + kCaret + ")";
}

// The caret, collapsed, at the start of the note's block at `block`.
inline std::string caret_starts_block(int block) {
  return "(({ block, before, collapsed }) => block === " + std::to_string(block) +
         " && collapsed && before === \"\")(" + kCaret + ")";
}

// The caret at the start of the note's title.
inline const std::string kCaretStartsTitle = caret_starts_block(0);

// The non-empty texts of the blocks the page shows, in order.
inline const std::string kShown = std::string("(() => { const { blocks, text } = ") + kBlocks +
                                  "; return blocks.map(text).filter((t) => t); })()";
inline std::string shows(const std::vector<std::string>& texts) {
  return "JSON.stringify(" + kShown + ") === " + nlohmann::json(nlohmann::json(texts).dump()).dump();
}

// From the signed-in workspace home: a new note from the notes list, open in its editor. Empty
// once it is, else where the page is.
inline std::optional<std::string> open_new_note(AppPage& page) {
  if (page.until(click("a", "Notes Beta")) && page.until(click("button", "New note")) &&
      page.until(R"(/^\/w_ada\/notes\/n_1$/.test(location.pathname) &&
          document.querySelector("[contenteditable=true]") !== null)"))
    return std::nullopt;
  return page.value("location.pathname").value_or("no page").dump();
}

}  // namespace zarn::testing
