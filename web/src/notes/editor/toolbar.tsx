// The floating toolbar over a text selection: "Turn into", "Color" and the marks on its first row;
// the other marks, "Mark as equation" and "More" (the block menu) on its second.

import { useState, type ReactNode } from "react";
import { useEditorRef, useSelectionVersion } from "platejs/react";
import type { TRange } from "platejs";
import { ColorMenu, panelMaxHeight, TurnIntoMenu } from "./block-menu";
import { applyLink, linkAt, markAsEquation, spansWholeBlocks, turnInto } from "./commands";
import { applyColor } from "./palette";
import { linkAddress } from "./links";
import { Bold, Code, Italic, Strikethrough, Underline, type LucideIcon } from "lucide-react";
import { Button, IconButton } from "../../ui/button";
import { TextField } from "../../ui/field";
import { kMenuPanel } from "../../ui/menu-panel";

type Mark = { label: string; mark: string; keys: string; icon: LucideIcon };
const kFirstRowMarks: Mark[] = [
  { label: "Bold", mark: "bold", keys: "Ctrl+B", icon: Bold },
  { label: "Italic", mark: "italic", keys: "Ctrl+I", icon: Italic },
  { label: "Underline", mark: "underline", keys: "Ctrl+U", icon: Underline },
];
const kSecondRowMarks: Mark[] = [
  { label: "Strikethrough", mark: "strikethrough", keys: "Ctrl+Shift+X", icon: Strikethrough },
  { label: "Code", mark: "code", keys: "Ctrl+E", icon: Code },
];

const kRow = "flex items-center gap-0.5";
// How far above the selection the toolbar sits, and about how tall it is: its menus open below it.
const kAboveSelection = 76;
const kToolbarHeight = 72;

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
  const top = Math.max(0, (rect?.top ?? 0) - kAboveSelection);
  const drop = (content: ReactNode) => (
    <div className={`${kMenuPanel} absolute top-full left-0 mt-1 overflow-y-auto`} tabIndex={0} style={{ maxHeight: panelMaxHeight(top + kToolbarHeight) }}>
      {content}
    </div>
  );
  const open = (m: NonNullable<typeof menu>) => setMenu(menu === m ? null : m);
  // The mark's name and its keys as the native tooltip, so the editor needs no tooltip provider.
  const markButton = (m: Mark) => (
    <IconButton key={m.mark} label={m.label} title={`${m.label} (${m.keys})`} icon={<m.icon aria-hidden size={16} />} size="sm" tooltip={false} onClick={() => editor.tf.toggleMark(m.mark)} />
  );
  return (
    <div
      className={`note-toolbar ${kMenuPanel} min-w-0 gap-0.5`}
      role="toolbar"
      aria-label="Formatting"
      style={{ position: "fixed", left: rect?.left ?? 0, top }}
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
      <div className={`note-toolbar-row ${kRow}`}>
        <Button variant="ghost" size="sm" aria-haspopup="menu" aria-expanded={menu === "turn"} onClick={() => open("turn")}>
          Turn into
        </Button>
        <Button variant="ghost" size="sm" aria-haspopup="menu" aria-expanded={menu === "color"} onClick={() => open("color")}>
          Color
        </Button>
        {kFirstRowMarks.map(markButton)}
      </div>
      <div className={`note-toolbar-row ${kRow}`}>
        <Button
          variant="ghost"
          size="sm"
          aria-haspopup="dialog"
          aria-expanded={menu === "link"}
          onClick={() => {
            setLinkRange(editor.selection);
            open("link");
          }}
        >
          Link
        </Button>
        {kSecondRowMarks.map(markButton)}
        <Button variant="ghost" size="sm" onClick={() => markAsEquation(editor)}>
          Mark as equation
        </Button>
        {!onMore || spansWholeBlocks(editor) ? null : (
          <Button
            variant="ghost"
            size="sm"
            aria-haspopup="menu"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu(null);
              onMore({ left: r.left, top: r.bottom + 4 });
            }}
          >
            More
          </Button>
        )}
      </div>
      {menu === "turn"
        ? drop(
            <TurnIntoMenu
              onPick={(kind) => {
                turnInto(editor, kind);
                setMenu(null);
              }}
            />,
          )
        : null}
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
      {menu === "color"
        ? drop(
            <ColorMenu
              onPick={(key, c) => {
                applyColor(editor, key, c);
                setMenu(null);
              }}
            />,
          )
        : null}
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
      className={`note-toolbar-menu note-link-form ${kMenuPanel} absolute top-full left-0 mt-1 w-80 gap-2 p-2`}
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
      <div className="flex items-center gap-2">
        <TextField
          className="min-w-0 flex-1"
          label="Link address"
          hideLabel
          autoFocus
          placeholder="Paste or type a link"
          value={text}
          aria-invalid={error ? true : undefined}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
        />
        <Button type="submit" variant="primary" size="sm">
          Apply
        </Button>
      </div>
      {error ? (
        <div role="alert" className="text-caption text-danger">
          {error}
        </div>
      ) : null}
    </form>
  );
}
