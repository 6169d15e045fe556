// The block menu, opened by a right click on a block or by the toolbar's "More": what can be done
// to a whole text block or media block. The "Turn into" and colour lists are shared with the
// floating toolbar.

import { useEffect, useRef, useState } from "react";
import type { PlateEditor } from "platejs/react";
import type { TElement } from "platejs";
import { deleteBlock, duplicateBlock, endOf, kTurnInto, startOf, turnInto } from "./commands";
import { kMediaTypes } from "./media";
import { applyColor, kBackgroundColors, kTextColors, readLastUsedColor, type ColorMark, type PaletteColor } from "./palette";
import { cn } from "../../ui/cn";
import { TextField } from "../../ui/field";
import { kMenuItem, kMenuPanel, kMenuSeparator } from "../../ui/menu-panel";

// The editor's menus keep their own items (divs the editor keys), drawn as the dropdown's: hovered
// or keyed items lit alike. A list longer than the window scrolls inside its panel.
export const kNoteMenuItem = cn(kMenuItem, "hover:bg-surface-hover aria-selected:bg-surface-hover");
export const kNoteMenuGroup = "px-2 pt-2 pb-1 text-caption font-medium text-fg-faint select-none";
const kSubmenu = "flex flex-col";

/** The panel's height where it opens at `top`: no lower than the window's bottom edge. */
export function panelMaxHeight(top: number, most = 360): string {
  return `min(${most}px, calc(100vh - ${Math.round(top)}px - 8px))`;
}

const kTextBlocks = ["p", "h1", "h2", "h3", "h4", "blockquote", "callout", "toggle", "code_block"];
const kAligns: Array<{ label: string; value: string }> = [
  { label: "Left", value: "left" },
  { label: "Center", value: "center" },
  { label: "Right", value: "right" },
];

export type BlockMenuKind = "text" | "media";

/** Which menu a top-level block gets, if any: never the title, nor blocks with their own rules. */
export function blockMenuKind(block: TElement | undefined): BlockMenuKind | null {
  if (!block || block.type === "title") return null;
  if (kTextBlocks.includes(block.type)) return "text";
  return kMediaTypes.includes(block.type) ? "media" : null;
}

/** The caption of a media block as text: stored as inline nodes, older notes hold a string. */
export function captionText(block: TElement): string {
  const c = block.caption as unknown;
  if (typeof c === "string") return c;
  return Array.isArray(c) ? c.map((n) => (typeof (n as { text?: unknown }).text === "string" ? (n as { text: string }).text : "")).join("") : "";
}

export function TurnIntoMenu({ onPick }: { onPick(kind: (typeof kTurnInto)[number]["kind"]): void }) {
  return (
    <div role="menu" aria-label="Turn into" className={cn("note-toolbar-menu", kSubmenu)}>
      {kTurnInto.map((t) => (
        <div key={t.kind} role="menuitem" className={kNoteMenuItem} onClick={() => onPick(t.kind)}>
          {t.label}
        </div>
      ))}
    </div>
  );
}

export function ColorMenu({ onPick }: { onPick(key: ColorMark, color: PaletteColor): void }) {
  const last = readLastUsedColor(localStorage);
  return (
    <div role="menu" aria-label="Color" className={cn("note-toolbar-menu", kSubmenu)}>
      {last ? (
        <div role="menuitem" className={kNoteMenuItem} onClick={() => onPick(last.key, last)}>
          Last used: {last.label}
        </div>
      ) : null}
      <div className={cn("note-toolbar-group", kNoteMenuGroup)}>Text color</div>
      {kTextColors.map((c) => (
        <div key={c.label} role="menuitem" className={kNoteMenuItem} onClick={() => onPick("color", c)}>
          {c.label}
        </div>
      ))}
      <div className={cn("note-toolbar-group", kNoteMenuGroup)}>Background color</div>
      {kBackgroundColors.map((c) => (
        <div key={c.label} role="menuitem" className={kNoteMenuItem} onClick={() => onPick("backgroundColor", c)}>
          {c.label}
        </div>
      ))}
    </div>
  );
}

/** Puts the selection over the whole block (a void block is selected as a node), for the commands
 * that act on the block holding the selection. */
function selectBlock(editor: PlateEditor, index: number): void {
  const block = editor.children[index] as TElement | undefined;
  if (!block) return;
  if (blockMenuKind(block) === "media") editor.tf.select([index]);
  else editor.tf.select({ anchor: startOf(editor, [index]), focus: endOf(editor, [index]) });
}

export interface BlockMenuTarget {
  index: number;
  left: number;
  top: number;
}

export function BlockMenu({ editor, target, onClose }: { editor: PlateEditor; target: BlockMenuTarget; onClose(): void }) {
  const block = editor.children[target.index] as TElement | undefined;
  const kind = blockMenuKind(block);
  const [sub, setSub] = useState<"turn" | "color" | "align" | "caption" | null>(null);
  const [caption, setCaption] = useState(() => (block ? captionText(block) : ""));
  const root = useRef<HTMLDivElement>(null);
  // The block the menu was opened on, found again when an item runs: the note may have changed.
  const [opened] = useState(block);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);

  if (!block || !kind) return null;
  const run = (fn: (at: number[]) => void) => {
    const index = opened ? editor.children.indexOf(opened) : -1;
    onClose();
    if (index < 0) return;
    editor.tf.withoutNormalizing(() => {
      selectBlock(editor, index);
      fn([index]);
    });
    editor.tf.focus();
  };
  const saveCaption = () =>
    run((at) => {
      const text = caption.trim();
      if (text) editor.tf.setNodes({ caption: [{ text }] }, { at });
      else editor.tf.unsetNodes("caption", { at });
    });
  const toggle = (s: NonNullable<typeof sub>) => setSub(sub === s ? null : s);

  return (
    <div
      ref={root}
      className={cn("note-block-menu", kMenuPanel, "overflow-y-auto")}
      role="menu"
      aria-label="Block menu"
      tabIndex={0}
      style={{ position: "fixed", left: target.left, top: target.top, maxHeight: panelMaxHeight(target.top, 480) }}
      onMouseDown={(e) => {
        if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
      }}
    >
      {kind === "media" ? (
        <>
          <div role="menuitem" className={kNoteMenuItem} aria-expanded={sub === "caption"} aria-haspopup="dialog" onClick={() => toggle("caption")}>
            Caption
          </div>
          <div role="menuitem" className={kNoteMenuItem} aria-expanded={sub === "align"} aria-haspopup="menu" onClick={() => toggle("align")}>
            Align
          </div>
        </>
      ) : null}
      <div role="menuitem" className={kNoteMenuItem} onClick={() => run(() => duplicateBlock(editor))}>
        Duplicate
      </div>
      <div role="menuitem" className={kNoteMenuItem} onClick={() => run(() => deleteBlock(editor))}>
        Delete
      </div>
      {kind === "text" ? (
        <>
          <div role="menuitem" className={kNoteMenuItem} aria-expanded={sub === "turn"} aria-haspopup="menu" onClick={() => toggle("turn")}>
            Turn into
          </div>
          <div role="menuitem" className={kNoteMenuItem} aria-expanded={sub === "color"} aria-haspopup="menu" onClick={() => toggle("color")}>
            Color
          </div>
        </>
      ) : null}
      {sub ? <div role="separator" className={kMenuSeparator} /> : null}
      {sub === "turn" ? <TurnIntoMenu onPick={(k) => run(() => turnInto(editor, k))} /> : null}
      {sub === "color" ? <ColorMenu onPick={(key, c) => run(() => applyColor(editor, key, c))} /> : null}
      {sub === "align" ? (
        <div role="menu" aria-label="Align" className={cn("note-toolbar-menu", kSubmenu)}>
          {kAligns.map((a) => (
            <div key={a.value} role="menuitem" className={kNoteMenuItem} onClick={() => run((at) => editor.tf.setNodes({ align: a.value }, { at }))}>
              {a.label}
            </div>
          ))}
        </div>
      ) : null}
      {sub === "caption" ? (
        <div role="dialog" aria-label="Caption" className={cn("note-toolbar-menu", "p-1")}>
          <TextField
            label="Caption"
            hideLabel
            autoFocus
            value={caption}
            onChange={(e) => setCaption(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                saveCaption();
              }
            }}
          />
        </div>
      ) : null}
    </div>
  );
}
