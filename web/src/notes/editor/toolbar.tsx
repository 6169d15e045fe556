// The floating toolbar over a text selection: "Turn into", "Color" and the marks on its first row;
// the other marks, "Mark as equation" and "More" (the block menu) on its second.

import { useState } from "react";
import { useEditorRef, useSelectionVersion } from "platejs/react";
import type { TRange } from "platejs";
import { ColorMenu, TurnIntoMenu } from "./block-menu";
import { applyLink, linkAt, markAsEquation, spansWholeBlocks, turnInto } from "./commands";
import { applyColor } from "./palette";
import { linkAddress } from "./links";

type Mark = { label: string; mark: string; keys: string };
const kFirstRowMarks: Mark[] = [
  { label: "Bold", mark: "bold", keys: "Ctrl+B" },
  { label: "Italic", mark: "italic", keys: "Ctrl+I" },
  { label: "Underline", mark: "underline", keys: "Ctrl+U" },
];
const kSecondRowMarks: Mark[] = [
  { label: "Strikethrough", mark: "strikethrough", keys: "Ctrl+Shift+X" },
  { label: "Code", mark: "code", keys: "Ctrl+E" },
];

/** Where the document's selection is drawn, for the menus that float by it. */
export function selectionRect(): DOMRect | null {
  const selection = window.getSelection();
  return selection && selection.rangeCount > 0 ? selection.getRangeAt(0).getBoundingClientRect() : null;
}

/** Without `onMore` (an editor with no block menu) the toolbar offers no "More". */
export function FloatingToolbar({ hidden = false, onMore }: { hidden?: boolean; onMore?: (at: { left: number; top: number }) => void }) {
  const editor = useEditorRef();
  const focused = editor.api.isFocused();
  useSelectionVersion();
  const selection = editor.selection;
  const expanded = !!selection && editor.api.isExpanded() && selection.anchor.path[0] !== 0 && selection.focus.path[0] !== 0;
  const [menu, setMenu] = useState<"turn" | "color" | "link" | null>(null);
  // The text the link form acts on, taken when the form opens: the form's field has the focus
  // while the address is typed.
  const [linkRange, setLinkRange] = useState<TRange | null>(null);
  if (hidden || !expanded || (!focused && !menu)) return null;
  const rect = selectionRect();
  const open = (m: NonNullable<typeof menu>) => setMenu(menu === m ? null : m);
  const markButton = (m: Mark) => (
    <button key={m.mark} type="button" aria-label={m.label} title={`${m.label} (${m.keys})`} onClick={() => editor.tf.toggleMark(m.mark)}>
      {m.label[0]}
    </button>
  );
  return (
    <div
      className="note-toolbar"
      role="toolbar"
      aria-label="Formatting"
      style={{ position: "fixed", left: rect?.left ?? 0, top: Math.max(0, (rect?.top ?? 0) - 76) }}
      onMouseDown={(e) => {
        // The editor keeps its focus and selection; a command acts on the selection the page
        // shows, which the editor may not have read yet. The link form's field takes presses.
        if ((e.target as Element).closest("form")) return;
        e.preventDefault();
        const dom = window.getSelection();
        const range = dom && dom.rangeCount > 0 ? editor.api.toSlateRange(dom, { exactMatch: false, suppressThrow: true }) : null;
        if (range) editor.tf.select(range);
      }}
    >
      <div className="note-toolbar-row">
        <button type="button" aria-haspopup="menu" onClick={() => open("turn")}>
          Turn into
        </button>
        <button type="button" aria-haspopup="menu" onClick={() => open("color")}>
          Color
        </button>
        {kFirstRowMarks.map(markButton)}
      </div>
      <div className="note-toolbar-row">
        <button
          type="button"
          aria-haspopup="dialog"
          onClick={() => {
            setLinkRange(editor.selection);
            open("link");
          }}
        >
          Link
        </button>
        {kSecondRowMarks.map(markButton)}
        <button type="button" onClick={() => markAsEquation(editor)}>
          Mark as equation
        </button>
        {!onMore || spansWholeBlocks(editor) ? null : (
          <button
            type="button"
            aria-haspopup="menu"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu(null);
              onMore({ left: r.left, top: r.bottom + 4 });
            }}
          >
            More
          </button>
        )}
      </div>
      {menu === "turn" ? (
        <TurnIntoMenu
          onPick={(kind) => {
            turnInto(editor, kind);
            setMenu(null);
          }}
        />
      ) : null}
      {menu === "link" && linkRange ? (
        <LinkForm
          initial={linkAt(editor, linkRange) ?? ""}
          onSubmit={(url) => {
            applyLink(editor, linkRange, url);
            setMenu(null);
          }}
          onCancel={() => {
            editor.tf.select(linkRange);
            editor.tf.focus();
            setMenu(null);
          }}
        />
      ) : null}
      {menu === "color" ? (
        <ColorMenu
          onPick={(key, c) => {
            applyColor(editor, key, c);
            setMenu(null);
          }}
        />
      ) : null}
    </div>
  );
}

const kBadLink = "Enter a web address or an e-mail address.";

/** The address of a link: a web or mail address, checked before it enters the note. */
function LinkForm({ initial, onSubmit, onCancel }: { initial: string; onSubmit(url: string): void; onCancel(): void }) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  return (
    <form
      aria-label="Link"
      className="note-toolbar-menu note-link-form"
      onSubmit={(e) => {
        e.preventDefault();
        const url = linkAddress(text);
        if (url) onSubmit(url);
        else setError(kBadLink);
      }}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.preventDefault();
        onCancel();
      }}
    >
      <input
        autoFocus
        aria-label="Link address"
        placeholder="Paste or type a link"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
      />
      <button type="submit">Apply</button>
      {error ? <div role="alert">{error}</div> : null}
    </form>
  );
}
